#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

namespace chat {

// What a desktop notification of chat lines says: one per sender, replaced
// (by its tag) while the sender's lines come in a burst.
struct ChatNotice {
    QString tag;
    QString title;
    QString body;
};

// Gathers the chat lines that arrive while the chat view is not on screen.
// Lines from one sender less than kBurstMs apart are one burst, shown as one
// notification of its last kLinesShown lines ("NAME: line", each cut to
// kLineChars characters).
class ChatNotices {
public:
    static constexpr qint64 kBurstMs = 30000;
    static constexpr int kLinesShown = 4;
    static constexpr int kLineChars = 120;

    // A line from `address`, shown under `name` (both Windows-1252 bytes).
    ChatNotice add(const QByteArray& address, const QByteArray& name, const QByteArray& line,
                   const QDateTime& now);
    // The user has the chat view in front: the next line starts a new burst.
    void seen(const QByteArray& address);

private:
    struct Burst {
        QDateTime last;
        QStringList lines;
    };
    QHash<QByteArray, Burst> m_bursts;
};

// One line of a notification: control characters as blanks, at most `chars`
// characters, a cut marked by an ellipsis.
QString noticeLine(const QString& text, int chars);

}  // namespace chat
