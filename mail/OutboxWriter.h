#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A composed message saved into "outbox\" of the working directory, as the
// compose view and the command line's --send both save one.
namespace outbox_writer {

// The largest message, counted as its recipient stores it (every line
// followed by CR LF): what a Zaravu recipient accepts at most, so that a
// larger one is refused before it is written instead of at every pass
// while it holds the mail queue.
inline constexpr qsizetype kMaxMessage = qsizetype(64) << 20;

extern const QString kTooBig;  // a message over kMaxMessage

// The size of the message as its recipient stores it.
qsizetype storedSize(const QByteArray& address, const QByteArray& subject, const QByteArray& body);

// A message ready for the outbox: the composer's three parts.
struct Mail {
    QByteArray address;
    QByteArray subject;
    QByteArray body;  // lines joined by "\n"
};

// Saves a message into "outbox\\" of the working directory as the compose
// view does: the composer's bytes, under a name from `now` that replaces
// no message still waiting. The name is taken by an exclusive create, so
// that programs saving at the same millisecond (scripts while no instance
// runs) each take the next free name instead of failing or replacing one
// another. Returns the system path ("outbox\\<name>").
// Throws std::runtime_error with the file layer's message, the outbox's
// folder and what to do; nothing is left behind then.
QByteArray saveToOutbox(const Mail& mail, const QDateTime& now);

}  // namespace outbox_writer
