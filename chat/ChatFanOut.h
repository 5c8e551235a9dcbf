#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The sending side of the chat: one line goes to every ticked user of the
// chat user list, to all of them at once; lines entered while one is going
// out wait their turn, so every user gets line n before line n+1.
namespace chat {

// The chat clients: list positions below 20 have a client of their own,
// every later position shares client 0.
inline constexpr int kSenderSlots = 20;
inline int senderSlot(int index) {
    Q_ASSERT(index >= 0);  // a list position
    return index < kSenderSlots ? index : 0;
}

// How one post ended. Unwound: the program is ending or the window went away
// while it waited; nothing is changed for it.
enum class PostOutcome { Sent, Failed, Unwound };

// Called once with how a post ended.
using PostDone = std::function<void(PostOutcome)>;

// What the loop needs from the window. The ticks and the count are read as
// a line starts; a tick changed while its posts wait counts from the next line.
struct FanOutHooks {
    std::function<int()> itemCount;
    std::function<bool(int)> isTicked;
    std::function<void(int)> untick;
    std::function<QByteArray(int)> itemText;  // the user's display name
    // Starts the post of `line` to the user at list position `index` and
    // returns at once; `done` is called once when the post has ended, from
    // the event loop, never inside this call.
    std::function<void(int index, const QByteArray& line, PostDone done)> post;
    std::function<void(const QByteArray& line)> appendLine;  // to the pane
    // Optional: how the user's own line goes to the pane; appendLine otherwise.
    std::function<void(const QByteArray& line)> appendOwnLine;
    // Optional: how a typed line that goes to nobody (no user ticked) goes
    // to the pane, so that the history can say it was not sent;
    // appendOwnLine otherwise. A line for named users never comes here.
    std::function<void(const QByteArray& line)> appendUnsentOwnLine;
    // Optional: taken as a line starts with none going out, let go as the
    // queue empties; what the window's other work must not start meanwhile
    // (a mail transmission).
    std::function<std::shared_ptr<void>()> holdWhileSending;
};

class ChatFanOut : public QObject {
    Q_OBJECT
public:
    // `chatIndex` is the window's running index, kept up to date by the loop.
    ChatFanOut(FanOutHooks hooks, qint32& chatIndex, QObject* parent = nullptr);
    // Posts still under way end without touching anything; the hold goes.
    ~ChatFanOut() override;
    ChatFanOut(const ChatFanOut&) = delete;
    ChatFanOut& operator=(const ChatFanOut&) = delete;

    // A line the user entered. Its posts start at once when no line is going
    // out; otherwise it is queued and starts when the lines before it have
    // ended everywhere. Returns at once: the line goes on from the event loop.
    void enter(const QByteArray& line);
    // A line for the users at `recipients` (list positions) instead of the
    // ticked ones, queued and sent like a typed line; a user it cannot
    // reach is unticked with the same note.
    void enterFor(const QByteArray& line, std::vector<int> recipients);

    // A line is going out, or waits its turn.
    bool Sending() const { return m_sending; }
    qsizetype queued() const { return static_cast<qsizetype>(m_queue.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Line {
        QByteArray text;
        std::optional<std::vector<int>> recipients;  // none: the ticked users
    };
    struct Posts;
    void Queue(Line line);
    void sendNext();
    bool startLine(const FanOutHooks& hooks, const Line& line);
    void lineEnded(const std::shared_ptr<Posts>& run);
    void unwind();
    void stop();

    // Kept by every call under way as well: a hook that destroys this
    // object while it runs is not freed under itself.
    std::shared_ptr<const FanOutHooks> m_hooks;
    qint32& m_chatIndex;
    std::deque<Line> m_queue;
    bool m_sending = false;
    std::shared_ptr<void> m_held;    // holdWhileSending's, while lines go out
    std::shared_ptr<Posts> m_posts;  // the posts of the line going out
};

}  // namespace chat
