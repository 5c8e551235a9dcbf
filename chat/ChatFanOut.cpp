#include "chat/ChatFanOut.h"

#include <QPointer>
#include <algorithm>

#include "chat/ChatPane.h"

namespace chat {

ChatFanOut::ChatFanOut(FanOutHooks hooks, qint32& chatIndex, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_chatIndex(chatIndex) {}

void ChatFanOut::Enter(const QByteArray& line) {
    Queue({line, std::nullopt});
}

void ChatFanOut::EnterFor(const QByteArray& line, std::vector<int> recipients) {
    Queue({line, std::move(recipients)});
}

void ChatFanOut::Queue(Line line) {
    m_queue.push_back(std::move(line));
    if (m_sending) return;  // the loop under way sends it after its own line

    // Posts wait in nested event loops, in which this object may be destroyed:
    // after every line, nothing of it is touched unless it still exists.
    const QPointer<ChatFanOut> self(this);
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
        const LineEnd end = SendLine(next);
        if (end == LineEnd::Gone) return;
        if (end == LineEnd::Unwound) {
            // The program is ending: what is still queued is not sent.
            m_queue.clear();
            return;
        }
    }
}

ChatFanOut::LineEnd ChatFanOut::SendLine(const Line& line) {
    const QPointer<ChatFanOut> self(this);
    m_hooks.appendLine(line.text);
    for (m_chatIndex = 0; m_chatIndex < m_hooks.itemCount(); ++m_chatIndex) {
        const bool chosen = line.recipients
                                ? std::find(line.recipients->cbegin(), line.recipients->cend(),
                                            m_chatIndex) != line.recipients->cend()
                                : m_hooks.isTicked(m_chatIndex);
        if (!chosen) continue;
        const PostOutcome outcome = m_hooks.post(m_chatIndex, line.text);
        if (!self) return LineEnd::Gone;
        if (outcome == PostOutcome::Unwound) return LineEnd::Unwound;
        // An item removed while the post waited has nobody left to untick.
        if (outcome == PostOutcome::Failed && m_chatIndex < m_hooks.itemCount()) {
            m_hooks.untick(m_chatIndex);
            m_hooks.appendLine(FailureNote(m_hooks.itemText(m_chatIndex)));
        }
    }
    return LineEnd::Done;
}

}  // namespace chat
