#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

#include "mail/AddressBook.h"

// What a script hands over, checked before anything is written: text that
// came in UTF-8 becomes Windows-1252 bytes, as the compose view makes them
// (a character the code page lacks as its reference, "&#128512;"), except
// that half a character is refused rather than turned into "?", since nobody
// sees the result before it goes out.
namespace outgoing {

// Exit code of a refusal: nothing was written or sent.
inline constexpr int kRefused = 2;

// The largest message, counted as its recipient stores it (every line
// followed by CR LF): what a Zaravu recipient accepts at most, so that a
// larger one is refused here, before it is written, instead of at every
// pass while it holds the mail queue.
inline constexpr qsizetype kMaxMessage = qsizetype(64) << 20;

extern const QString kNotUtf8;  // a body that is not UTF-8
extern const QString kTooBig;   // a message over kMaxMessage

// The bytes of `device` up to kMaxMessage and one byte more, so that a
// body past the bound is seen without reading it all (a device may never
// end). nullopt with `error` set when it cannot be read.
std::optional<QByteArray> readBounded(QIODevice& device, QString* error);

// The size of the message as its recipient stores it.
qsizetype storedSize(const QByteArray& address, const QByteArray& subject, const QByteArray& body);

// Bytes that came from a file or standard input, as UTF-8 text; nullopt
// when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// The text in Windows-1252, with references; nullopt when it holds half a
// character (a lone surrogate).
std::optional<QByteArray> toWin1252(const QString& text);

// The first character of `text` that cannot be carried, for the message
// that refuses it ("U+D83D «?»").
QString firstUncarried(const QString& text);

// The entry `who` names: the first whose display name is `who`, else the
// first whose address is `who`. -1 when none.
int findEntry(const std::vector<address_book::Entry>& entries, const QByteArray& who);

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

// The error a save to the outbox throws when writing failed: the file
// layer's message, then what to do: `checks` ("%1" the working folder) where
// the outbox is there, how to make it where it is not.
std::runtime_error notSaved(const std::runtime_error& error, const QString& checks);

// A refusal (Spanish, for the user) or the message.
struct MailCheck {
    std::optional<Mail> mail;
    QString refusal;
};
MailCheck checkMail(const std::vector<address_book::Entry>& entries, const QString& to,
                    const QString& subject, const QString& body);

// A chat line and the address-book positions it goes to, in list order.
struct ChatCheck {
    QByteArray line;
    std::vector<int> recipients;
    QString refusal;
};
// `to` holds names or addresses separated by commas.
ChatCheck checkChat(const std::vector<address_book::Entry>& entries, const QString& to,
                    const QString& text);

}  // namespace outgoing
