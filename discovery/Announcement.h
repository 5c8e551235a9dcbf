#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "mail/AddressBook.h"

// What a workstation announces of itself on the network, what is taken from
// another's announcement, and the one write discovery makes: an entry
// appended to the working folder's address book.
namespace announcement {

inline constexpr char kServiceType[] = "_zaravu._tcp";
inline constexpr quint16 kPort = 6711;
// A DNS-SD instance name is at most 63 bytes of UTF-8.
inline constexpr int kMaxNameBytes = 63;
// What is kept of an announced version.
inline constexpr int kMaxVersionBytes = 16;
// The comment line of a users.cfg that turns announcing off.
inline constexpr char kOptOutLine[] = "#anunciar no";

// "Ana Alba en sala-norte": the account's full name (its first GECOS field),
// else the login, and the host name without its domain; cut to 63 bytes at
// a character's end.
QString instanceName(const QString& fullName, const QString& login, const QString& host);
// The same for this process's user and host.
QString ownInstanceName();

// The TXT records: "version=…" and, with a fingerprint, "huella=SHA256:…".
QByteArrayList txtRecords(const QByteArray& fingerprint);

// Whether any of the book files holds the comment line "#anunciar no".
bool optedOut(const QStringList& books);

// What is taken from another workstation's announcement, each piece checked
// and cut: outside input, shown and perhaps written to the book.
struct Peer {
    QByteArray address;      // dotted IPv4
    QString name;            // the instance name, printable, at most 63 bytes
    QByteArray version;      // printable ASCII, at most 16 bytes; empty when none
    QByteArray fingerprint;  // "SHA256:" and 64 lower-case hex digits; empty when none
};
// The printable part of an announced text, at most `maxBytes` of UTF-8.
QString printable(const QString& text, int maxBytes);
// Nothing when the address is not IPv4.
std::optional<Peer> peerOf(const QString& name, const QString& address, const QByteArrayList& txt);

// Why an entry for `address` cannot be added to `book`, in Spanish; empty
// when it can.
QString refusalToAdd(const std::vector<address_book::Entry>& book, const QByteArray& address);
// The line "ADDRESS NAME" as users.cfg takes it: the name in Windows-1252,
// without line ends, cut so that the whole line is read in one piece.
QByteArray bookLine(const QByteArray& address, const QString& name);
// Appends the line to the file at `path`, after a line end if its last line
// has none, with the line ends the file already uses. False with `error`.
bool appendToBook(const QString& path, const QByteArray& line, QString* error);

}  // namespace announcement
