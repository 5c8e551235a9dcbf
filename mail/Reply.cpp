#include "mail/Reply.h"

#include <QRegularExpression>

namespace reply {
namespace {

QByteArray prefixed(const QByteArray& prefix, const QByteArray& subject) {
    // "Re: Re: " never stacks; a prefix without its blank counts too.
    const QByteArray bare = prefix.trimmed().toLower();
    // For "Re: " the test looks for "re:", so "RE:hola" comes back as it is, while "hola" becomes
    // "Re: hola".
    if (subject.toLower().startsWith(bare)) return subject;
    return prefix + subject;
}

QByteArray twoDigits(int value) {
    return QByteArray::number(value).rightJustified(2, '0');
}

}  // namespace

std::optional<QDateTime> dateOfName(const QByteArray& name) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) @ (\\d{2})\\.(\\d{2})'"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(name));
    if (!match.hasMatch()) return std::nullopt;
    // The pattern only counts digits, so "2002-13-40 @ 25.61'" matches it; the validity check
    // below is what turns such a name down.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

QByteArray wholeDateOfName(const QByteArray& name) {
    const std::optional<QDateTime> when = dateOfName(name);
    if (!when) return {};
    const QDate date = when->date();
    const QTime time = when->time();
    // quotedBody and forwardedBody rely on this layout: in "12/05/2002 14.30" the first ten
    // characters are the date, index 10 is the blank and the time starts at index 11. A change
    // here must be carried into their left(10) and mid(11).
    return twoDigits(date.day()) + '/' + twoDigits(date.month()) + '/' +
           QByteArray::number(date.year()) + ' ' + twoDigits(time.hour()) + '.' +
           twoDigits(time.minute());
}

QByteArray answerSubject(const QByteArray& subject) {
    return prefixed("Re: ", subject);
}

QByteArray forwardSubject(const QByteArray& subject) {
    return prefixed("Rv: ", subject);
}

QByteArray quotedBody(const QByteArray& messageName, const QByteArray& senderName,
                      const QByteArrayList& bodyLines) {
    const std::optional<QDateTime> when = dateOfName(messageName);
    // An empty line above the quote, for the answer: typed against the
    // quote, it would run into "El 04/01/2027…".
    QByteArray body = "\n";
    if (when) {
        const QByteArray whole = wholeDateOfName(messageName);
        body += "El " + whole.left(10) + " a las " + whole.mid(11) + ", ";
    }
    body += senderName + " escribi\xF3:";
    for (const QByteArray& line : bodyLines) body += "\n> " + line;
    return body;
}

QByteArray forwardedBody(const QByteArray& messageName, const QByteArray& senderName,
                         const QByteArray& subject, const QByteArrayList& bodyLines) {
    QByteArray body = "---- Mensaje reenviado ----\nDe: " + senderName + '\n';
    const QByteArray whole = wholeDateOfName(messageName);
    if (!whole.isEmpty()) body += "Fecha: " + whole.left(10) + " a las " + whole.mid(11) + '\n';
    body += "Asunto: " + subject + "\n";
    for (const QByteArray& line : bodyLines) body += '\n' + line;
    return body;
}

}  // namespace reply
