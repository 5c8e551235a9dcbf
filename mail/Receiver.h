#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>

// Rebuilding a message from the pairs the sender posts, one pair at a time.
namespace receiver {

inline constexpr char kBeginMessage[] = "BeginMessage";
inline constexpr char kEndMessage[] = "EndMessage";
// One entry of three lines joined by lone line feeds.
inline constexpr char kCollisionBanner[] =
    "-------------------------------\n"
    "Colision en la red detectada ]cabecera desordenada o mezclada[\n"
    "-------------------------------";

struct Outcome {
    enum Kind {
        Collected,    // the pair's text went into the buffer
        Stored,       // a closing pair: the message is in the inbox as `name`
        StoreFailed,  // a closing pair whose file could not be written
    };
    Kind kind = Collected;
    QByteArray name;  // the bare name the message was stored under
};

// Applies the three rules to one pair (from-name `from`, text `text`):
// collision, end of message, any other pair. `peer` is the connection's
// address; it stands for the sender wherever the rules use the address the
// sender claims in its opening pair (empty: the claim is kept). A closing
// pair writes the buffer atomically into `inbox` (a system path with its
// trailing backslash) under a safe, free name; the buffer is emptied whether
// the write succeeded or not, since a failed one is sent again whole.
Outcome receivePair(QByteArrayList& buffer, const QByteArray& from, const QByteArray& text,
                    const QByteArray& peer, const QByteArray& inbox, const QDateTime& now);

}  // namespace receiver
