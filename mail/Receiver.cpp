#include "mail/Receiver.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mail/MessageFile.h"

namespace receiver {
namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

ReceiveBuffers::ReceiveBuffers(Limits limits) : m_limits(limits) {}

Outcome ReceiveBuffers::receivePair(const QByteArray& from, const QByteArray& text,
                                    const QByteArray& peer, const QByteArray& inbox,
                                    const QDateTime& now, qint64 steadyMs) {
    forgetIdle(steadyMs);
    const bool opening = from == kBeginMessage;
    const bool closing = from == kEndMessage;
    const QByteArray sender = opening && !peer.isEmpty() ? peer : text;
    auto found = m_messages.find(peer);

    if (closing) {
        // 2. End of message: this peer's, whatever the others hold.
        Outcome outcome;
        QByteArray bytes;
        if (found != m_messages.end()) {
            const bool dropped = found->second.dropped;
            m_totalBytes -= found->second.bytes.size();
            bytes = std::exchange(found->second.bytes, QByteArray());
            erase(found);
            if (dropped) {
                outcome.kind = Outcome::Dropped;
                return outcome;
            }
        }
        try {
            const QByteArray name =
                message_file::freeName(inbox, message_file::storedName(text, now), bytes, true);
            message_file::writeAtomically(inbox + name, bytes);
            outcome.kind = Outcome::Stored;
            outcome.name = name;
        } catch (const std::runtime_error&) {
            // Reported to nobody but the sender, which gets no "OK".
            outcome.kind = Outcome::StoreFailed;
        }
        return outcome;
    }

    Message& message = messageOf(peer, steadyMs);
    if (message.dropped) {
        // A dropped message's lines are lost already: its closing pair fails
        // and its sender sends it again whole, from an opening pair that
        // starts afresh.
        if (!opening) return {Outcome::Discarded, {}};
        if (m_open >= m_limits.openMessages) evictOldestOpen();
        message.dropped = false;
        --m_dropped;
        ++m_open;
    }
    const bool started = !message.bytes.isEmpty();
    if (!started && !opening && !peer.isEmpty()) {
        // Lines with no message open: line 0 is the peer itself, so that a
        // message cannot claim another sender by leaving out its opening pair.
        if (!add(message, peer, false)) return {Outcome::Discarded, {}};
    }
    // 1. Collision: an opening pair while this peer's message is held.
    if (opening && started) {
        if (!add(message, sender, true) || !add(message, kCollisionBanner, false))
            return {Outcome::Discarded, {}};
    }
    // 3. Any other pair, the opening one included.
    if (!add(message, sender, false)) return {Outcome::Discarded, {}};
    return {};
}

QByteArray ReceiveBuffers::bytesOf(const QByteArray& peer) const {
    const auto found = m_messages.find(peer);
    return found == m_messages.end() ? QByteArray() : found->second.bytes;
}

ReceiveBuffers::Message& ReceiveBuffers::messageOf(const QByteArray& peer, qint64 steadyMs) {
    auto found = m_messages.find(peer);
    if (found == m_messages.end()) {
        if (m_open >= m_limits.openMessages) evictOldestOpen();
        found = m_messages.emplace(peer, Message{}).first;
        ++m_open;
    }
    found->second.lastMs = steadyMs;
    return found->second;
}

void ReceiveBuffers::forgetIdle(qint64 steadyMs) {
    // Once a second is often enough for a bound of minutes.
    if (steadyMs - m_lastSweepMs < 1000 && steadyMs >= m_lastSweepMs) return;
    m_lastSweepMs = steadyMs;
    for (auto at = m_messages.begin(); at != m_messages.end();) {
        const auto next = std::next(at);
        if (steadyMs - at->second.lastMs > m_limits.idleMs) erase(at);
        at = next;
    }
}

void ReceiveBuffers::evictOldestOpen() {
    auto oldest = m_messages.end();
    for (auto at = m_messages.begin(); at != m_messages.end(); ++at) {
        if (!at->second.dropped &&
            (oldest == m_messages.end() || at->second.lastMs < oldest->second.lastMs))
            oldest = at;
    }
    // Its peer is remembered, so that the rest of its message is not taken
    // for a new one and acknowledged short.
    if (oldest != m_messages.end()) drop(oldest->second);
}

void ReceiveBuffers::dropOldestDropped() {
    auto oldest = m_messages.end();
    for (auto at = m_messages.begin(); at != m_messages.end(); ++at) {
        if (at->second.dropped &&
            (oldest == m_messages.end() || at->second.lastMs < oldest->second.lastMs))
            oldest = at;
    }
    if (oldest != m_messages.end()) erase(oldest);
}

void ReceiveBuffers::drop(Message& message) {
    if (message.dropped) return;
    if (m_dropped >= m_limits.droppedMessages) dropOldestDropped();
    m_totalBytes -= message.bytes.size();
    message.bytes = QByteArray();  // frees it
    message.dropped = true;
    --m_open;
    ++m_dropped;
}

bool ReceiveBuffers::add(Message& message, const QByteArray& entry, bool atFront) {
    const qsizetype size = entry.size() + 2;
    if (message.bytes.size() + size > m_limits.messageBytes ||
        m_totalBytes + size > m_limits.totalBytes) {
        drop(message);
        return false;
    }
    if (atFront)
        message.bytes.prepend(entry + kCrLf);
    else
        message.bytes.append(entry).append(kCrLf);
    m_totalBytes += size;
    return true;
}

void ReceiveBuffers::erase(std::map<QByteArray, Message>::iterator at) {
    if (at->second.dropped)
        --m_dropped;
    else
        --m_open;
    m_totalBytes -= at->second.bytes.size();
    m_messages.erase(at);
}

}  // namespace receiver
