#pragma once

#include <QByteArray>
#include <QHostAddress>

// What both channels put on the wire, the writing side of what PairParser
// reads: a pair's request (two fields, each its length in four digits and its
// bytes), the server's 16-byte reply, and the peer's address as the from of
// a received pair. The client and the server's worker both use these.
namespace transport {

// Writes `field` at `out` as its length in four digits and its bytes;
// returns the end. The field is at most 9999 bytes, checked before.
char* putField(char* out, const QByteArray& field);

// The request of one pair: the from-name's field, then the text's, in one
// buffer of its final size.
QByteArray requestOf(const QByteArray& fromName, const QByteArray& text);

// A reply as it goes out: blanks up to 16 bytes, or cut there.
QByteArray paddedReply(const QByteArray& text);

// "a.b.c.d"; "" for an address that is not IPv4 (an IPv4-mapped one is).
QByteArray dottedIPv4(const QHostAddress& address);
QByteArray dottedIPv4(quint32 hostOrderAddress);

}  // namespace transport
