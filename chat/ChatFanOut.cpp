#include "chat/ChatFanOut.h"

#include <QEventLoop>
#include <QPointer>
#include <algorithm>

#include "chat/ChatPane.h"

namespace chat {

ChatFanOut::ChatFanOut(FanOutHooks hooks, qint32& chatIndex, QObject* parent)
    : QObject(parent),
      m_hooks(std::make_shared<const FanOutHooks>(std::move(hooks))),
      m_chatIndex(chatIndex) {}

void ChatFanOut::enter(const QByteArray& line) {
    Queue({line, std::nullopt});
}

void ChatFanOut::enterFor(const QByteArray& line, std::vector<int> recipients) {
    Queue({line, std::move(recipients)});
}

void ChatFanOut::Queue(Line line) {
    m_queue.push_back(std::move(line));
    if (m_sending) return;  // the loop under way sends it after its own line

    // Posts wait in nested event loops, in which this object may be destroyed:
    // after every line, nothing of it is touched unless it still exists. The
    // hooks are held for the whole run, so the one running outlives it too.
    const QPointer<ChatFanOut> self(this);
    const std::shared_ptr<const FanOutHooks> hooks = m_hooks;
    // Let go after the reset below, so that what it releases finds the loop ended.
    const std::shared_ptr<void> held =
        hooks->holdWhileSending ? hooks->holdWhileSending() : nullptr;
    struct Reset {
        const QPointer<ChatFanOut>& self;
        ~Reset() {
            if (self) self->m_sending = false;
        }
    } reset{self};
    m_sending = true;
    while (!m_queue.empty()) {
        const Line next = std::move(m_queue.front());
        m_queue.pop_front();
        const LineEnd end = sendLine(*hooks, next);
        if (end == LineEnd::Gone) return;
        if (end == LineEnd::Unwound) {
            // The program is ending: what is still queued is not sent.
            m_queue.clear();
            return;
        }
    }
}

namespace {

// One line's posts, shared with their callbacks: a post may end after its
// line has stopped waiting for it (the program is ending).
struct LinePosts {
    struct Post {
        int index;
        std::optional<PostOutcome> outcome;
    };
    std::vector<Post> posts;  // in list order
    int running = 0;
    QEventLoop* wait = nullptr;
};

}  // namespace

ChatFanOut::LineEnd ChatFanOut::sendLine(const FanOutHooks& hooks, const Line& line) {
    const QPointer<ChatFanOut> self(this);
    (hooks.appendOwnLine ? hooks.appendOwnLine : hooks.appendLine)(line.text);
    // Every chosen user's post starts at once, so a silent user holds the
    // line for its own bound, not the others' too.
    const auto run = std::make_shared<LinePosts>();
    for (m_chatIndex = 0; m_chatIndex < hooks.itemCount(); ++m_chatIndex) {
        const bool chosen = line.recipients
                                ? std::find(line.recipients->cbegin(), line.recipients->cend(),
                                            m_chatIndex) != line.recipients->cend()
                                : hooks.isTicked(m_chatIndex);
        if (chosen) run->posts.push_back({m_chatIndex, std::nullopt});
    }
    // A typed line that goes to nobody says so; it is still shown as typed.
    if (run->posts.empty() && !line.recipients) {
        hooks.appendLine(nobodyTickedNote());
        return self ? LineEnd::Done : LineEnd::Gone;
    }
    run->running = static_cast<int>(run->posts.size());
    for (std::size_t at = 0; at < run->posts.size(); ++at) {
        m_chatIndex = run->posts[at].index;
        hooks.post(m_chatIndex, line.text, [run, at](PostOutcome outcome) {
            LinePosts::Post& post = run->posts[at];
            if (post.outcome) return;  // ended once already
            post.outcome = outcome;
            if (--run->running == 0 && run->wait != nullptr) run->wait->exit();
        });
        if (!self) return LineEnd::Gone;
    }
    if (run->running > 0) {
        QEventLoop wait;
        run->wait = &wait;
        connect(this, &QObject::destroyed, &wait, [&wait] { wait.exit(); });
        // Returns at once, or early, when the program has been told to end.
        wait.exec();
        run->wait = nullptr;
        if (!self) return LineEnd::Gone;
        if (run->running > 0) return LineEnd::Unwound;
    }
    for (const LinePosts::Post& post : run->posts)
        if (post.outcome == PostOutcome::Unwound) return LineEnd::Unwound;
    // The notes in list order, whatever order the failures came in.
    for (const LinePosts::Post& post : run->posts) {
        if (post.outcome != PostOutcome::Failed) continue;
        m_chatIndex = post.index;
        // An item removed while the posts waited has nobody left to untick.
        if (m_chatIndex >= hooks.itemCount()) continue;
        hooks.untick(m_chatIndex);
        hooks.appendLine(failureNote(hooks.itemText(m_chatIndex)));
        if (!self) return LineEnd::Gone;
    }
    m_chatIndex = hooks.itemCount();
    return LineEnd::Done;
}

}  // namespace chat
