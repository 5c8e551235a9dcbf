#include "mail/Receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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
// What an attempt keeps in memory before it goes on into its part file.
constexpr qsizetype kHeldBytes = qsizetype(256) << 10;
constexpr qsizetype kCompareBytes = qsizetype(64) << 10;

bool writeAll(int fd, const char* data, qsizetype length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, static_cast<std::size_t>(length));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        length -= wrote;
    }
    return true;
}

}  // namespace

// --- One attempt's bytes -----------------------------------------------------------

ReceiveBuffers::Spool::Spool(Spool&& other) noexcept
    : pending(std::move(other.pending)),
      path(std::move(other.path)),
      fd(std::exchange(other.fd, -1)),
      size(std::exchange(other.size, 0)),
      failed(std::exchange(other.failed, false)) {
    other.path.clear();
}

ReceiveBuffers::Spool& ReceiveBuffers::Spool::operator=(Spool&& other) noexcept {
    if (this != &other) {
        discard();
        pending = std::move(other.pending);
        path = std::exchange(other.path, QByteArray());
        fd = std::exchange(other.fd, -1);
        size = std::exchange(other.size, 0);
        failed = std::exchange(other.failed, false);
    }
    return *this;
}

ReceiveBuffers::Spool::~Spool() {
    discard();
}

void ReceiveBuffers::Spool::discard() {
    if (fd >= 0) ::close(fd);
    if (!path.isEmpty()) ::unlink(path.constData());
    fd = -1;
    path.clear();
    pending = QByteArray();
    size = 0;
}

void ReceiveBuffers::Spool::append(const char* data, qsizetype length, const QByteArray& folder) {
    size += length;
    if (failed) return;
    pending.append(data, length);
    if (pending.size() >= kHeldBytes) flush(folder);
}

void ReceiveBuffers::Spool::flush(const QByteArray& folder) {
    if (failed || pending.isEmpty()) return;
    if (fd < 0) {
        // Hidden, and ending as every part file of the program does, so a
        // start clears what a crash left.
        static std::atomic<quint64> made = 0;
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            const QByteArray name = ".zaravu-" + QByteArray::number(::getpid()) + '-' +
                                    QByteArray::number(++made) + ".txt" + message_file::kPartSuffix;
            path = QFile::encodeName(paths::native(folder + name));
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) path.clear();
    }
    if (fd < 0 || !writeAll(fd, pending.constData(), pending.size())) {
        // Its closing pair fails, and the sender brings it again whole.
        const qint64 kept = size;
        discard();
        size = kept;
        failed = true;
        return;
    }
    pending.clear();
}

bool ReceiveBuffers::Spool::readAt(qint64 offset, char* to, qsizetype length) const {
    const qint64 inFile = size - pending.size();
    while (length > 0 && offset < inFile) {
        const ssize_t got = ::pread(
            fd, to, static_cast<std::size_t>(std::min(qint64(length), inFile - offset)), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        offset += got;
        length -= got;
    }
    if (length == 0) return true;
    if (offset - inFile + length > pending.size()) return false;
    std::memcpy(to, pending.constData() + (offset - inFile), static_cast<std::size_t>(length));
    return true;
}

bool ReceiveBuffers::Spool::startsWith(const Spool& prefix) const {
    if (prefix.size > size) return false;
    QByteArray mine(kCompareBytes, Qt::Uninitialized);
    QByteArray theirs(kCompareBytes, Qt::Uninitialized);
    for (qint64 at = 0; at < prefix.size; at += kCompareBytes) {
        const qsizetype length =
            static_cast<qsizetype>(std::min<qint64>(kCompareBytes, prefix.size - at));
        if (!readAt(at, mine.data(), length) || !prefix.readAt(at, theirs.data(), length) ||
            std::memcmp(mine.constData(), theirs.constData(), static_cast<std::size_t>(length)) !=
                0)
            return false;
    }
    return true;
}

QByteArray ReceiveBuffers::Spool::all() const {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!readAt(0, bytes.data(), bytes.size())) return {};
    return bytes;
}

// --- The buffers -------------------------------------------------------------------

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
        // End of message: this peer's, whatever the others hold.
        Outcome outcome;
        Spool bytes;
        if (found != m_messages.end()) {
            const bool dropped = found->second.dropped;
            if (!dropped) bytes = assembled(found->second);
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
        // What the part file holds already takes its room on the disk.
        if (!roomFor(inbox, bytes.fd >= 0 ? bytes.pending.size() : bytes.size)) {
            outcome.kind = Outcome::NoRoom;
            return outcome;
        }
        outcome = store(bytes, inbox, message_file::storedName(text, now));
        if (outcome.kind == Outcome::Stored) m_stores[peer].push_back(steadyMs);
        return outcome;
    }

    Message& message = messageOf(stream, steadyMs);
    if (message.folder.isEmpty()) message.folder = inbox;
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
    const bool started = message.bytes.size > 0;
    if (!started && !opening && !peer.isEmpty()) {
        // Lines with no message open: line 0 is the peer itself, so that a
        // message cannot claim another sender by leaving out its opening pair.
        if (!add(message, peer)) return {Outcome::Discarded, {}};
    }
    // Collision: an opening pair while this peer's message is held. With
    // a buffer per peer that is its sender starting again, so what it broke
    // off is held aside until the closing pair shows whether the message
    // that completes is the same one (see assembled()).
    if (opening && started) {
        if (!grow(message, sender.size() + 2 + kBannerEntry)) return {Outcome::Discarded, {}};
        message.front.prepend(sender + kCrLf);
        message.aside.push_back(std::exchange(message.bytes, Spool()));
    }
    // Any other pair, the opening one included, is a line of the message.
    if (!add(message, sender)) return {Outcome::Discarded, {}};
    return {};
}

ReceiveBuffers::Spool ReceiveBuffers::assembled(Message& message) {
    // Every attempt set aside is the start of the message that completed:
    // they were earlier tries of it, whose lines the message holds.
    const auto begunAgain = [&](const Spool& attempt) { return message.bytes.startsWith(attempt); };
    if (std::all_of(message.aside.begin(), message.aside.end(), begunAgain))
        return std::move(message.bytes);
    // Otherwise the collision rule as it stands: the opening entries in
    // front, each earlier attempt followed by the banner, then the message.
    Spool bytes;
    const auto copy = [&](const Spool& from) {
        QByteArray chunk(kHeldBytes, Qt::Uninitialized);
        for (qint64 at = 0; at < from.size; at += kHeldBytes) {
            const qsizetype length =
                static_cast<qsizetype>(std::min<qint64>(kHeldBytes, from.size - at));
            if (!from.readAt(at, chunk.data(), length)) {
                bytes.failed = true;
                return;
            }
            bytes.append(chunk.constData(), length, message.folder);
        }
        if (from.failed) bytes.failed = true;
    };
    bytes.append(message.front.constData(), message.front.size(), message.folder);
    for (const Spool& attempt : message.aside) {
        copy(attempt);
        bytes.append(kCollisionBanner, sizeof kCollisionBanner - 1, message.folder);
        bytes.append(kCrLf, 2, message.folder);
    }
    copy(message.bytes);
    return bytes;
}

Outcome ReceiveBuffers::store(Spool& bytes, const QByteArray& inbox, const QByteArray& name) {
    Outcome outcome;
    outcome.kind = Outcome::StoreFailed;  // reported to nobody but the sender, which gets no "OK"
    if (bytes.failed) return outcome;
    try {
        if (bytes.fd < 0) {
            // All of it in memory: written as a whole.
            const QByteArray taken = message_file::freeName(inbox, name, bytes.pending, true);
            message_file::writeAtomically(inbox + taken, bytes.pending);
            outcome.name = taken;
        } else {
            bytes.flush({});
            if (bytes.failed) return outcome;
            // A retried delivery's earlier copy holds these very bytes.
            const auto same = [&](const QByteArray& path, const struct stat& info) {
                if (info.st_size != bytes.size) return false;
                const int fd =
                    ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) return false;
                QByteArray mine(kCompareBytes, Qt::Uninitialized);
                QByteArray theirs(kCompareBytes, Qt::Uninitialized);
                bool equal = true;
                for (qint64 at = 0; equal && at < bytes.size; at += kCompareBytes) {
                    const qsizetype length =
                        static_cast<qsizetype>(std::min<qint64>(kCompareBytes, bytes.size - at));
                    equal = ::pread(fd, theirs.data(), static_cast<std::size_t>(length), at) ==
                                length &&
                            bytes.readAt(at, mine.data(), length) &&
                            std::memcmp(mine.constData(), theirs.constData(),
                                        static_cast<std::size_t>(length)) == 0;
                }
                ::close(fd);
                return equal;
            };
            const QByteArray taken = message_file::freeName(inbox, name, same);
            const QByteArray part = std::exchange(bytes.path, QByteArray());
            message_file::placePart(std::exchange(bytes.fd, -1), part, inbox + taken);
            outcome.name = taken;
        }
        outcome.kind = Outcome::Stored;
    } catch (const std::runtime_error&) {
    }
    return outcome;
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
    if (found == m_messages.end()) return {};
    const Message& message = found->second;
    const auto begunAgain = [&](const Spool& attempt) { return message.bytes.startsWith(attempt); };
    if (std::all_of(message.aside.begin(), message.aside.end(), begunAgain))
        return message.bytes.all();
    QByteArray bytes = message.front;
    for (const Spool& attempt : message.aside)
        bytes.append(attempt.all()).append(kCollisionBanner).append(kCrLf);
    return bytes.append(message.bytes.all());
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
    message.bytes = Spool();  // frees it, and removes its part file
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
    // What goes on into the part file must leave the disk its margin, as a
    // stored message must: a flood of large messages never fills the inbox.
    const qsizetype held = message.bytes.pending.size() + entry.size() + 2;
    if (held >= kHeldBytes && !message.bytes.failed && !roomFor(message.folder, held)) {
        drop(message);
        return false;
    }
    message.bytes.append(entry.constData(), entry.size(), message.folder);
    message.bytes.append(kCrLf, 2, message.folder);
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
