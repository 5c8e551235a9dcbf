#include "cli/Outgoing.h"

#include <QStringDecoder>
#include <algorithm>

#include "mail/LineLimit.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"

namespace outgoing {
namespace {

const QString kLongLine = win1252::toUnicode(line_limit::kRefusal);

QString uncarried(const QString& what, const QString& text) {
    return QStringLiteral(
               "%1 lleva el carácter %2, que Windows-1252 no admite: no se puede "
               "enviar. Cámbielo por otro.")
        .arg(what, firstUncarried(text));
}

QString unknown(const QString& who) {
    return QStringLiteral(
               "«%1» no está en la libreta de direcciones (users.cfg): no se puede "
               "enviar. Use el nombre o la dirección de una de sus líneas.")
        .arg(who);
}

}  // namespace

const QString kNotUtf8 = QStringLiteral("El cuerpo no es texto UTF-8 válido: no se puede enviar.");

std::optional<QByteArray> readBounded(QIODevice& device, QString* error) {
    constexpr qint64 kChunk = qint64(1) << 20;
    QByteArray bytes;
    for (;;) {
        const qint64 wanted =
            std::min<qint64>(kChunk, outbox_writer::kMaxMessage + 1 - bytes.size());
        if (wanted <= 0) break;
        const qsizetype at = bytes.size();
        bytes.resize(at + wanted);
        const qint64 n = device.read(bytes.data() + at, wanted);
        if (n < 0) {
            *error = device.errorString();
            return std::nullopt;
        }
        bytes.resize(at + n);
        if (n == 0) break;
    }
    return bytes;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would keep it
    // and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to the QString, so hasError() means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QByteArray> toWin1252(const QString& text) {
    QByteArray bytes = win1252::encodeText(text);
    // Every character has its bytes, so only half a character (which became
    // "?") changes on the way back.
    if (win1252::decodeText(bytes) != text) return std::nullopt;
    return bytes;
}

QString firstUncarried(const QString& text) {
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is one character and is tested and shown whole: D83D DE00 gives
        // 0x1F600, two units wide.
        const char32_t code = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                  : text.at(i).unicode();
        const qsizetype width = code > 0xFFFF ? 2 : 1;
        const QString character = text.mid(i, width);
        if (!toWin1252(character)) {
            const QString hex = QString::number(static_cast<uint>(code), 16).toUpper();
            return QStringLiteral("U+%1 «%2»")
                .arg(hex.rightJustified(4, QLatin1Char('0')), character);
        }
        i += width;
    }
    return {};
}

// Bytes are compared exactly, so case counts. The names are gone through to the end before the
// first address is looked at: if `who` is the address of entry 0 and the name of entry 3, the
// answer is 3.
int findEntry(const std::vector<address_book::Entry>& entries, const QByteArray& who) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == who) return static_cast<int>(i);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].address == who) return static_cast<int>(i);
    return -1;
}

MailCheck checkMail(const std::vector<address_book::Entry>& entries, const QString& to,
                    const QString& subject, const QString& body) {
    MailCheck check;
    const std::optional<QByteArray> who = toWin1252(to);
    const int entry = who ? findEntry(entries, *who) : -1;
    if (entry < 0) {
        check.refusal = unknown(to);
        return check;
    }
    const std::optional<QByteArray> subjectBytes = toWin1252(subject);
    if (!subjectBytes) {
        check.refusal = uncarried(QStringLiteral("El asunto"), subject);
        return check;
    }
    // Line ends as the body field holds them: "\n" between lines.
    QString lines = body;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const std::optional<QByteArray> bodyBytes = toWin1252(lines);
    if (!bodyBytes) {
        check.refusal = uncarried(QStringLiteral("El cuerpo"), lines);
        return check;
    }
    // A NUL is no text: nobody can type one, and it cuts a line short for
    // most readers.
    if (subjectBytes->contains('\0') || bodyBytes->contains('\0')) {
        check.refusal = QStringLiteral(
            "El asunto o el cuerpo lleva un byte NUL (U+0000), que no es texto: no se puede "
            "enviar.");
        return check;
    }
    // A subject with a line end would shift every line of the file.
    if (subjectBytes->contains('\n') || subjectBytes->contains('\r')) {
        check.refusal = QStringLiteral("El asunto no puede tener saltos de línea.");
        return check;
    }
    outbox_writer::Mail mail{entries[static_cast<std::size_t>(entry)].address, *subjectBytes,
                             *bodyBytes};
    if (outbox_writer::storedSize(mail.address, mail.subject, mail.body) >
        outbox_writer::kMaxMessage) {
        check.refusal = outbox_writer::kTooBig;
        return check;
    }
    if (line_limit::holdsOverlong(mail.address, mail.subject, mail.body)) {
        check.refusal = kLongLine;
        return check;
    }
    check.mail = std::move(mail);
    return check;
}

// `recipients` may already be filled when a later test refuses the text, so callers must look at
// `refusal` first.
ChatCheck checkChat(const std::vector<address_book::Entry>& entries, const QString& to,
                    const QString& text) {
    ChatCheck check;
    for (const QString& part : to.split(QLatin1Char(','))) {
        const QString who = part.trimmed();
        const std::optional<QByteArray> bytes = toWin1252(who);
        // split() keeps empty parts, so "Ana," ends in one; it is refused without a lookup, which
        // could match an entry with an empty name.
        const int entry = bytes && !who.isEmpty() ? findEntry(entries, *bytes) : -1;
        if (entry < 0) {
            check.refusal = unknown(who);
            return check;
        }
        if (std::find(check.recipients.cbegin(), check.recipients.cend(), entry) ==
            check.recipients.cend())
            check.recipients.push_back(entry);
    }
    // Positions end up in book order, whatever order was typed: entries 2, 0, 2 become 0, 2.
    std::sort(check.recipients.begin(), check.recipients.end());
    const std::optional<QByteArray> line = toWin1252(text);
    if (!line) {
        check.refusal = uncarried(QStringLiteral("La línea"), text);
        return check;
    }
    if (line->isEmpty()) {
        check.refusal = QStringLiteral("La línea de charla está vacía: no se envía nada.");
        return check;
    }
    if (line->contains('\n') || line->contains('\r')) {
        check.refusal = QStringLiteral(
            "Una línea de charla no puede tener saltos de línea: envíe cada una "
            "con su propio --chat.");
        return check;
    }
    // Counted in Windows-1252 bytes; a line of exactly kMaxLine passes.
    if (line->size() > message_file::kMaxLine) {
        check.refusal = kLongLine;
        return check;
    }
    check.line = *line;
    return check;
}

}  // namespace outgoing
