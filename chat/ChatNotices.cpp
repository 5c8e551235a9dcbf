#include "chat/ChatNotices.h"

#include "platform/Win1252.h"

namespace chat {

QString noticeLine(const QString& text, int chars) {
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    }
    line = line.trimmed();
    if (line.size() <= chars) return line;
    return line.left(chars - 1).trimmed() + QChar(0x2026);
}

ChatNotice ChatNotices::add(const QByteArray& address, const QByteArray& name,
                            const QByteArray& line, const QDateTime& now) {
    Burst& burst = m_bursts[address];
    if (burst.last.isValid() && burst.last.msecsTo(now) >= kBurstMs) burst.lines.clear();
    burst.last = now;
    burst.lines.append(noticeLine(
        win1252::decodeText(name) + QStringLiteral(": ") + win1252::decodeText(line), kLineChars));
    while (burst.lines.size() > kLinesShown) burst.lines.removeFirst();
    return ChatNotice{QStringLiteral("chat:") + QString::fromLatin1(address),
                      QStringLiteral("DizeZuzu"), burst.lines.join(QLatin1Char('\n'))};
}

void ChatNotices::seen(const QByteArray& address) {
    m_bursts.remove(address);
}

}  // namespace chat
