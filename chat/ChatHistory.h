#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/WorkerThread.h"

// The chat's history by day: where the working folder has a chat/ folder,
// every line the pane shows is appended to chat/AAAA-MM-DD.txt as
// "HH.MM.SS " and the line, Windows-1252 with CR LF. The files are only ever
// appended to; the program never makes the folder. chat/ itself may be a
// link the user made; a day's file that is a link is never read nor written,
// so no line goes out of the folder through one.
namespace chat_history {

// "2026-12-25.txt"
QString fileName(const QDate& day);
// "14.30.05 line\r\n"
QByteArray record(const QTime& time, const QByteArray& line);
// How an own line reads in the history: "yo> text".
QByteArray ownLine(const QByteArray& text);
// How an own line that went to nobody (no user ticked) reads in the
// history: "yo (no enviado)> text", so that the file itself says so.
inline constexpr char kUnsentOwnPrefix[] = "yo (no enviado)> ";
QByteArray unsentOwnLine(const QByteArray& text);
// Whether a line of a history file, as lastLines gives it ("14.30.05 " and
// the line), is an own line that was not sent.
bool isUnsentOwnRecord(const QByteArray& record);

// The days that have a history file in `folder`, oldest first. A day's
// file that is a link is not the history's and is not listed.
std::vector<QDate> days(const QString& folder);
// The last `count` lines of a history file, as written, without CR LF.
// Only a plain file that is no link is read, and only its last kTailBytes;
// a line longer than kLineBytes is cut there and ends in kCutMark.
QByteArrayList lastLines(const QString& path, int count);
inline constexpr qint64 kTailBytes = 4 * 1024 * 1024;
// The longest line a chat writes here: the time (9 bytes), a display name
// (the book is read 199 bytes at a time), "> " and the longest text a pair
// carries (9,999 bytes). A longer line was not written by a chat; shown
// whole, its layout alone would hold the window for seconds.
inline constexpr qsizetype kLineBytes = 9 + 199 + 2 + 9999;
// What ends a line that was cut (Windows-1252).
inline constexpr char kCutMark[] = "\x85 [l\xEDnea cortada]";

}  // namespace chat_history

// Appends history lines on a thread of its own, so that a slow disk never
// holds the user-interface thread. A failed append is reported once on
// standard error; the chat goes on as always.
class ChatHistory {
public:
    // History in `folder` (the working folder's chat/): none when it does
    // not exist; none, with one warning on standard error, when it is not a
    // folder or cannot be written to.
    static std::unique_ptr<ChatHistory> open(const QString& folder);

    explicit ChatHistory(QString folder);
    ~ChatHistory();  // writes what is queued, then ends its thread
    ChatHistory(const ChatHistory&) = delete;
    ChatHistory& operator=(const ChatHistory&) = delete;

    const QString& folder() const { return m_folder; }
    // Queues one line shown at `when`; returns at once.
    void append(const QDateTime& when, const QByteArray& line);
    // Waits until everything queued so far has been written (or failed).
    void settle();

private:
    struct Entry {
        QDate day;
        QByteArray bytes;
    };
    void run(const std::stop_token& token);
    void write(const QDate& day, const QByteArray& bytes);

    QString m_folder;
    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::deque<Entry> m_queue;
    bool m_writing = false;
    // The writer's own: the day's file kept open between lines.
    QDate m_openDay;
    int m_fd = -1;
    bool m_failureReported = false;
    WorkerThread m_thread;  // last: stopped and joined before the rest goes
};
