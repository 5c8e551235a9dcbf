#include "chat/ChatFanOut.h"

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

ChatFanOut::LineEnd ChatFanOut::sendLine(const FanOutHooks& hooks, const Line& line) {
    const QPointer<ChatFanOut> self(this);
    hooks.appendLine(line.text);
    for (m_chatIndex = 0; m_chatIndex < hooks.itemCount(); ++m_chatIndex) {
        const bool chosen = line.recipients
                                ? std::find(line.recipients->cbegin(), line.recipients->cend(),
                                            m_chatIndex) != line.recipients->cend()
                                : hooks.isTicked(m_chatIndex);
        if (!chosen) continue;
        const PostOutcome outcome = hooks.post(m_chatIndex, line.text);
        if (!self) return LineEnd::Gone;
        if (outcome == PostOutcome::Unwound) return LineEnd::Unwound;
        // An item removed while the post waited has nobody left to untick.
        if (outcome == PostOutcome::Failed && m_chatIndex < hooks.itemCount()) {
            hooks.untick(m_chatIndex);
            hooks.appendLine(failureNote(hooks.itemText(m_chatIndex)));
        }
    }
    return LineEnd::Done;
}

}  // namespace chat
