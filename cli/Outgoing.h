#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "mail/AddressBook.h"
#include "mail/OutboxWriter.h"

// What a script hands over, checked before anything is written: text that
// came in UTF-8 becomes Windows-1252 bytes, as the compose view makes them
// (a character the code page lacks as its reference, "&#128512;"), except
// that half a character is refused rather than turned into "?", since nobody
// sees the result before it goes out.
namespace outgoing {

// Exit code of a refusal: nothing was written or sent.
inline constexpr int kRefused = 2;

extern const QString kNotUtf8;  // a body that is not UTF-8

// The bytes of `device` up to outbox_writer::kMaxMessage and one byte
// more, so that a body past the bound is seen without reading it all (a
// device may never end). nullopt with `error` set when it cannot be read.
std::optional<QByteArray> readBounded(QIODevice& device, QString* error);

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

// A refusal (Spanish, for the user) or the message.
struct MailCheck {
    std::optional<outbox_writer::Mail> mail;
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
