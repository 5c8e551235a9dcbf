#include "chat/ChatFanOut.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "chat/ChatPane.h"

namespace chat {

// One line's posts, shared with their callbacks: a post may end after the
// fan-out has gone, or never.
struct ChatFanOut::Posts {
    struct Post {
        int index;
        std::optional<PostOutcome> outcome;
    };
    ChatFanOut* owner;        // cleared as the fan-out goes
    std::vector<Post> posts;  // in list order
    int running = 0;
};

ChatFanOut::ChatFanOut(FanOutHooks hooks, qint32& chatIndex, QObject* parent)
    : QObject(parent),
      m_hooks(std::make_shared<const FanOutHooks>(std::move(hooks))),
      m_chatIndex(chatIndex) {
    // The program told to end stops the line under way where it is: as it
    // is told (quit() sends the application a Quit event), or at the latest
    // as its loop returns.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        connect(app, &QCoreApplication::aboutToQuit, this, &ChatFanOut::unwind);
    }
}

bool ChatFanOut::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) unwind();
    return false;
}

ChatFanOut::~ChatFanOut() {
    if (m_posts) m_posts->owner = nullptr;
}

void ChatFanOut::enter(const QByteArray& line) {
    Queue({line, std::nullopt});
}

void ChatFanOut::enterFor(const QByteArray& line, std::vector<int> recipients) {
    Queue({line, std::move(recipients)});
}

void ChatFanOut::Queue(Line line) {
    m_queue.push_back(std::move(line));
    if (m_sending) return;  // starts when the lines before it have ended
    const QPointer<ChatFanOut> self(this);
    const std::shared_ptr<const FanOutHooks> hooks = m_hooks;
    std::shared_ptr<void> held = hooks->holdWhileSending ? hooks->holdWhileSending() : nullptr;
    if (!self) return;
    m_held = std::move(held);
    m_sending = true;
    sendNext();
}

// Starts the queued lines in turn until one waits for its posts; with none
// left, the sending ends.
void ChatFanOut::sendNext() {
    const QPointer<ChatFanOut> self(this);
    const std::shared_ptr<const FanOutHooks> hooks = m_hooks;
    while (!m_queue.empty()) {
        const Line next = std::move(m_queue.front());
        m_queue.pop_front();
        const bool waits = startLine(*hooks, next);
        if (!self) return;
        if (waits) return;  // lineEnded goes on
    }
    stop();
}

// Shows the line and starts its posts; true when they are under way.
bool ChatFanOut::startLine(const FanOutHooks& hooks, const Line& line) {
    const QPointer<ChatFanOut> self(this);
    // The users first, so that the line shows knowing whether it goes
    // anywhere; nothing waits between, so the pane's order is the same.
    auto run = std::make_shared<Posts>();
    run->owner = this;
    for (m_chatIndex = 0; m_chatIndex < hooks.itemCount(); ++m_chatIndex) {
        const bool chosen = line.recipients
                                ? std::find(line.recipients->cbegin(), line.recipients->cend(),
                                            m_chatIndex) != line.recipients->cend()
                                : hooks.isTicked(m_chatIndex);
        if (chosen) run->posts.push_back({m_chatIndex, std::nullopt});
    }
    const bool unsent = run->posts.empty() && !line.recipients;
    const auto& own = hooks.appendOwnLine ? hooks.appendOwnLine : hooks.appendLine;
    (unsent && hooks.appendUnsentOwnLine ? hooks.appendUnsentOwnLine : own)(line.text);
    if (!self) return false;
    // A typed line that goes to nobody says so; it is still shown as typed.
    if (run->posts.empty()) {
        if (unsent) hooks.appendLine(nobodyTickedNote());
        return false;
    }
    // Every chosen user's post starts at once, so a silent user holds the
    // line for its own bound, not the others' too.
    run->running = static_cast<int>(run->posts.size());
    m_posts = run;
    for (std::size_t at = 0; at < run->posts.size(); ++at) {
        m_chatIndex = run->posts[at].index;
        hooks.post(m_chatIndex, line.text, [run, at](PostOutcome outcome) {
            Posts::Post& post = run->posts[at];
            if (post.outcome) return;  // ended once already
            post.outcome = outcome;
            if (--run->running > 0 || run->owner == nullptr) return;
            // The line ends on a turn of the fan-out's own: a post may end
            // inside its client's destruction (the window going), where
            // nothing of the window may be touched, and the call is dropped
            // when the fan-out goes first.
            QMetaObject::invokeMethod(
                run->owner, [owner = run->owner, run] { owner->lineEnded(run); },
                Qt::QueuedConnection);
        });
        if (!self) return false;
    }
    return true;
}

void ChatFanOut::lineEnded(const std::shared_ptr<Posts>& run) {
    if (m_posts != run) return;
    m_posts.reset();
    for (const Posts::Post& post : run->posts) {
        if (post.outcome != PostOutcome::Unwound) continue;
        // The program is ending: what is still queued is not sent.
        m_queue.clear();
        stop();
        return;
    }
    const QPointer<ChatFanOut> self(this);
    const std::shared_ptr<const FanOutHooks> hooks = m_hooks;
    // The notes in list order, whatever order the failures came in.
    for (const Posts::Post& post : run->posts) {
        if (post.outcome != PostOutcome::Failed) continue;
        m_chatIndex = post.index;
        // An item removed while the posts waited has nobody left to untick.
        if (m_chatIndex >= hooks->itemCount()) continue;
        hooks->untick(m_chatIndex);
        hooks->appendLine(failureNote(hooks->itemText(m_chatIndex)));
        if (!self) return;
    }
    m_chatIndex = hooks->itemCount();
    sendNext();
}

// No untick, no note, and what is still queued is not sent; how the posts
// under way end no longer matters.
void ChatFanOut::unwind() {
    if (!m_sending) return;
    if (m_posts) m_posts->owner = nullptr;
    m_posts.reset();
    m_queue.clear();
    stop();
}

void ChatFanOut::stop() {
    m_sending = false;
    // Let go last: what the hold kept waiting finds the sending ended, and
    // may enter a line of its own.
    std::shared_ptr<void> held = std::exchange(m_held, nullptr);
    held.reset();
}

}  // namespace chat
