#include "mail/Receiver.h"

#include <sys/statvfs.h>

#include <QFile>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mail/MessageFile.h"
#include "platform/Paths.h"

namespace receiver {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr qsizetype kBannerEntry = sizeof kCollisionBanner - 1 + 2;
constexpr qint64 kMinuteMs = 60 * 1000;
// Peers whose stores of the last minute are remembered at once.
constexpr std::size_t kRatePeers = 4096;

}  // namespace

ReceiveBuffers::ReceiveBuffers(const Limits& limits) : m_limits(limits) {}

Outcome ReceiveBuffers::receivePair(const QByteArray& from, const QByteArray& text,
                                    const QByteArray& peer, const QByteArray& inbox,
                                    const QDateTime& now, qint64 steadyMs, Channel channel) {
    forgetIdle(steadyMs);
    const bool opening = from == kBeginMessage;
    const bool closing = from == kEndMessage;
    const QByteArray sender = opening && !peer.isEmpty() ? peer : text;
    const Stream stream{peer, channel};
    auto found = m_messages.find(stream);

    if (closing) {
        // 2. End of message: this peer's, whatever the others hold.
        Outcome outcome;
        QByteArray bytes;
        if (found != m_messages.end()) {
            const bool dropped = found->second.dropped;
            bytes = assembled(found->second);
            erase(found);
            if (dropped) {
                outcome.kind = Outcome::Dropped;
                return outcome;
            }
        }
        // The sender keeps a refused message and brings it again whole.
        if (refused(peer, steadyMs)) {
            outcome.kind = Outcome::Refused;
            return outcome;
        }
        if (!roomFor(inbox, bytes.size())) {
            outcome.kind = Outcome::NoRoom;
            return outcome;
        }
        try {
            const QByteArray name =
                message_file::freeName(inbox, message_file::storedName(text, now), bytes, true);
            message_file::writeAtomically(inbox + name, bytes);
            outcome.kind = Outcome::Stored;
            outcome.name = name;
            m_stores[peer].push_back(steadyMs);
        } catch (const std::runtime_error&) {
            // Reported to nobody but the sender, which gets no "OK".
            outcome.kind = Outcome::StoreFailed;
        }
        return outcome;
    }

    Message& message = messageOf(stream, steadyMs);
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
        if (!add(message, peer)) return {Outcome::Discarded, {}};
    }
    // 1. Collision: an opening pair while this peer's message is held. With
    // a buffer per peer that is its sender starting again, so what it broke
    // off is held aside until the closing pair shows whether the message
    // that completes is the same one (see assembled()).
    if (opening && started) {
        if (!grow(message, sender.size() + 2 + kBannerEntry)) return {Outcome::Discarded, {}};
        message.front.prepend(sender + kCrLf);
        message.aside.push_back(std::exchange(message.bytes, QByteArray()));
    }
    // 3. Any other pair, the opening one included.
    if (!add(message, sender)) return {Outcome::Discarded, {}};
    return {};
}

QByteArray ReceiveBuffers::assembled(const Message& message) {
    // Every attempt set aside is the start of the message that completed:
    // they were earlier tries of it, whose lines the message holds.
    const auto begunAgain = [&](const QByteArray& attempt) {
        return message.bytes.startsWith(attempt);
    };
    if (std::all_of(message.aside.begin(), message.aside.end(), begunAgain)) return message.bytes;
    // Otherwise the collision rule as it stands: the opening entries in
    // front, each earlier attempt followed by the banner, then the message.
    QByteArray bytes;
    bytes.reserve(message.size);
    bytes.append(message.front);
    for (const QByteArray& attempt : message.aside)
        bytes.append(attempt).append(kCollisionBanner).append(kCrLf);
    bytes.append(message.bytes);
    return bytes;
}

void ReceiveBuffers::pairLost(const QByteArray& peer, Channel channel, qint64 steadyMs) {
    forgetIdle(steadyMs);
    const auto found = m_messages.find(Stream{peer, channel});
    // With no message open the lost pair was an opening one, or a pair of
    // no message: what follows starts afresh as it would have.
    if (found == m_messages.end()) return;
    found->second.lastMs = steadyMs;
    drop(found->second);
}

bool ReceiveBuffers::refused(const QByteArray& peer, qint64 steadyMs) {
    auto stores = m_stores.find(peer);
    if (stores != m_stores.end()) {
        std::deque<qint64>& times = stores->second;
        while (!times.empty() && steadyMs - times.front() >= kMinuteMs) times.pop_front();
        if (static_cast<int>(times.size()) >= m_limits.messagesPerMinute) return true;
    } else if (m_stores.size() >= kRatePeers) {
        // Forgetting a peer only lets it start its minute afresh: the one
        // that stored last longest ago goes.
        const auto lastStore = [](const auto& entry) {
            return entry.second.empty() ? qint64(0) : entry.second.back();
        };
        m_stores.erase(std::min_element(
            m_stores.begin(), m_stores.end(),
            [&](const auto& a, const auto& b) { return lastStore(a) < lastStore(b); }));
    }
    return false;
}

bool ReceiveBuffers::roomFor(const QByteArray& inbox, qsizetype size) const {
    const QByteArray native = QFile::encodeName(paths::native(inbox));
    struct statvfs disk {};
    // A folder that cannot be looked at: the write itself fails and says why.
    if (::statvfs(native.isEmpty() ? "." : native.constData(), &disk) != 0) return true;
    return leavesMargin({static_cast<qint64>(disk.f_frsize), static_cast<qint64>(disk.f_blocks),
                         static_cast<qint64>(disk.f_bavail), static_cast<qint64>(disk.f_files),
                         static_cast<qint64>(disk.f_favail)},
                        size, m_limits);
}

bool leavesMargin(const DiskSpace& disk, qsizetype size, const Limits& limits) {
    const auto margin = [&](qint64 total, qint64 floor) {
        return std::min(floor, total / 100 * limits.freePercent);
    };
    const qint64 freeBytes = disk.availableBlocks * disk.unit - size;
    if (freeBytes < margin(disk.blocks * disk.unit, limits.freeBytes)) return false;
    // Some file systems count no inodes (they report none at all).
    if (disk.inodes == 0) return true;
    return disk.availableInodes - 1 >= margin(disk.inodes, limits.freeInodes);
}

QByteArray ReceiveBuffers::bytesOf(const QByteArray& peer, Channel channel) const {
    const auto found = m_messages.find(Stream{peer, channel});
    return found == m_messages.end() ? QByteArray() : assembled(found->second);
}

ReceiveBuffers::Message& ReceiveBuffers::messageOf(const Stream& stream, qint64 steadyMs) {
    auto found = m_messages.find(stream);
    if (found == m_messages.end()) {
        if (m_open >= m_limits.openMessages) evictOldestOpen();
        found = m_messages.emplace(stream, Message{}).first;
        ++m_open;
        // The oldest open message made room, unless no message may be open.
        Q_ASSERT(m_open <= std::max(m_limits.openMessages, 1));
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
    for (auto at = m_stores.begin(); at != m_stores.end();) {
        if (at->second.empty() || steadyMs - at->second.back() >= kMinuteMs)
            at = m_stores.erase(at);
        else
            ++at;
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
    m_totalBytes -= message.size;
    message.bytes = QByteArray();  // frees it
    message.aside.clear();
    message.front = QByteArray();
    message.size = 0;
    message.dropped = true;
    --m_open;
    ++m_dropped;
    Q_ASSERT(m_open >= 0 && m_dropped <= std::max(m_limits.droppedMessages, 1));
}

bool ReceiveBuffers::grow(Message& message, qsizetype size) {
    if (message.size + size > m_limits.messageBytes || m_totalBytes + size > m_limits.totalBytes) {
        drop(message);
        return false;
    }
    message.size += size;
    m_totalBytes += size;
    return true;
}

bool ReceiveBuffers::add(Message& message, const QByteArray& entry) {
    if (!grow(message, entry.size() + 2)) return false;
    message.bytes.append(entry).append(kCrLf);
    return true;
}

void ReceiveBuffers::erase(std::map<Stream, Message>::iterator at) {
    if (at->second.dropped)
        --m_dropped;
    else
        --m_open;
    m_totalBytes -= at->second.size;
    m_messages.erase(at);
    // Every peer's message is counted once, open or dropped, with its bytes.
    Q_ASSERT(m_open >= 0 && m_dropped >= 0 && m_totalBytes >= 0);
    Q_ASSERT(static_cast<std::size_t>(m_open + m_dropped) == m_messages.size());
}

}  // namespace receiver
