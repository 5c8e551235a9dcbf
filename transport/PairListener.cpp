#include "transport/PairListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace transport {

namespace {
// A failed accept (out of descriptors) pauses the server; try again soon.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Both fields with their lengths fit in one read.
constexpr std::size_t kReadChunk = 2 * (4 + 9999);
// How long a replied connection is left out of the epoll set, for its
// client's close to be found by looking (see settleReplied).
constexpr auto kLookForCloseWithin = std::chrono::milliseconds(1);
// How long the owner's wake waits for more pairs: a sender's next pair of a
// message comes within tens of microseconds of its reply, so a message's
// pairs reach the owner's thread some tens at a time, not each with a wake
// and a switch of its own. Nobody waits on it: their replies are out.
constexpr auto kBatchWindow = std::chrono::milliseconds(1);
}  // namespace

// --- PairQueue -----------------------------------------------------------

PairQueue::Push PairQueue::push(ReceivedPair pair) {
    const qsizetype size = pair.from.size() + pair.msg.size();
    std::lock_guard lock(m_mutex);
    if (m_bytes + size > m_byteLimit) return Push::Refused;
    m_bytes += size;
    // A notice waiting for this stream now has a pair behind it.
    if (!m_lastNotice.isEmpty()) m_lastNotice.remove(streamOf(pair.peer, pair.fingerprint));
    return queued({std::move(pair), 0});
}

PairQueue::Push PairQueue::pushLost(const QByteArray& peer, const QByteArray& fingerprint) {
    const QByteArray stream = streamOf(peer, fingerprint);
    std::lock_guard lock(m_mutex);
    if (m_lastNotice.contains(stream)) return Push::Queued;
    const quint64 notice = ++m_notices;
    m_lastNotice.insert(stream, notice);
    ReceivedPair pair;
    pair.peer = peer;
    pair.fingerprint = fingerprint;
    pair.lost = true;
    return queued({std::move(pair), notice});
}

QByteArray PairQueue::streamOf(const QByteArray& peer, const QByteArray& fingerprint) {
    return fingerprint.isEmpty() ? peer : peer + '\t' + fingerprint;
}

PairQueue::Push PairQueue::queued(Entry entry) {
    m_pairs.push_back(std::move(entry));
    if (m_wakePending) return Push::Queued;
    m_wakePending = true;
    return Push::Woken;
}

std::optional<ReceivedPair> PairQueue::pop() {
    std::lock_guard lock(m_mutex);
    if (m_pairs.empty()) {
        m_wakePending = false;
        return std::nullopt;
    }
    Entry entry = std::move(m_pairs.front());
    m_pairs.pop_front();
    m_bytes -= entry.pair.from.size() + entry.pair.msg.size();
    if (entry.notice != 0) {
        const auto last = m_lastNotice.constFind(streamOf(entry.pair.peer, entry.pair.fingerprint));
        if (last != m_lastNotice.constEnd() && *last == entry.notice) m_lastNotice.erase(last);
    }
    return std::move(entry.pair);
}

void PairQueue::decideReplyFor(const QByteArray& fromName) {
    std::lock_guard lock(m_mutex);
    m_decided.insert(fromName);
}

bool PairQueue::isDecided(const QByteArray& fromName) const {
    std::lock_guard lock(m_mutex);
    return m_decided.contains(fromName);
}

// --- PairListener --------------------------------------------------------

struct PairListener::Connection : BookedConnection {
    enum class Stage {
        Reading,    // the pair is coming in
        Deciding,   // the owner gives the reply
        Replying,   // the reply is partly sent
        Lingering,  // replied; waiting for the client to close
    };
    Stage stage = Stage::Reading;
    PairParser parser;
    bool awaitingLook = false;  // replied, out of the set, in m_replied
    QByteArray reply;
    qsizetype replySent = 0;

    // Every connection this listener's book holds is one of these.
    static Connection& of(BookedConnection& booked) { return static_cast<Connection&>(booked); }
    static const Connection& of(const BookedConnection& booked) {
        return static_cast<const Connection&>(booked);
    }
};

PairListener::PairListener(std::shared_ptr<PairQueue> queue, int timeOutMs,
                           const ServerLimits& limits, std::function<void()> wake)
    : WorkerPoll(limits),
      m_queue(std::move(queue)),
      m_timeOutMs(timeOutMs),
      m_wake(std::move(wake)) {}

PairListener::~PairListener() {
    stop();
    // The connections go with the book. One not answered in full is reset,
    // as any other given up on: the program is ending, and its client must
    // not take the end for an empty reply.
    m_book.forEach([](BookedConnection& booked) {
        if (Connection::of(booked).stage != Connection::Stage::Lingering) resetOnClose(booked.fd);
    });
}

void PairListener::woken() {
    // Those replied before this wake are looked at once its events are
    // served: a new client's reply does not wait for an old one's close.
    m_settling.swap(m_replied);
}

void PairListener::served() {
    settleReplied();
    if (m_ownerWakeBy && *m_ownerWakeBy <= Clock::now()) wakeOwner(true);
}

std::optional<PairListener::Clock::time_point> PairListener::wakeBy() const {
    if (m_replied.empty()) return m_ownerWakeBy;
    if (!m_ownerWakeBy) return m_lookBy;
    return std::min(m_lookBy, *m_ownerWakeBy);
}

void PairListener::wakeOwner(bool now) {
    if (now) {
        m_ownerWakeBy.reset();
        return m_wake();
    }
    if (!m_ownerWakeBy) m_ownerWakeBy = Clock::now() + kBatchWindow;
}

void PairListener::expired(BookedConnection& booked) {
    Connection& connection = Connection::of(booked);
    // Replied in full: the client has its answer and may close late.
    if (connection.stage == Connection::Stage::Lingering) return close(connection);
    // Silence, or the exchange's limit: given up on before the reply was out.
    giveUp(connection);
}

void PairListener::acceptOne() {
    // One accept per readiness: the set reports the socket again while
    // others wait, and a lone client costs no accept that finds nothing.
    quint32 peerIp = 0;
    const int fd = accept(peerIp);
    if (fd < 0) {
        // Out of descriptors: stop watching the listening socket for a
        // while instead of spinning on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            pauseAccepting(Clock::now() + kAcceptRetry);
        return;
    }
    // Before refusing anyone, let go of those whose clients have closed
    // since their reply (a client's next connection may come with its close).
    if (!m_settling.empty() && m_book.atLimit(peerIp)) settleReplied();
    // One being decided or answered has a pair under way.
    const auto idle = [](const BookedConnection& booked) {
        const Connection::Stage stage = Connection::of(booked).stage;
        return stage == Connection::Stage::Reading || stage == Connection::Stage::Lingering;
    };
    if (BookedConnection* idlest = m_book.giveWayFor(peerIp, idle)) {
        Connection& giving = Connection::of(*idlest);
        if (giving.stage == Connection::Stage::Lingering)
            close(giving);
        else
            giveUp(giving);
    }
    if (m_book.atLimit(peerIp)) {
        // Turned away before a byte was read: the pair it brings is lost.
        lostFrom(peerIp);
        resetOnClose(fd);
        ::close(fd);
        return;
    }
    auto opened = std::make_unique<Connection>();
    opened->fd = fd;
    opened->peerIp = peerIp;
    Connection& connection = m_book.open(std::move(opened));
    m_book.startExchange(connection, Clock::now(), m_timeOutMs);
    // The pair often came with the connection: read before waiting.
    readPair(connection);
}

void PairListener::answered(BookedConnection& connection, const QByteArray& reply16) {
    reply(Connection::of(connection), reply16);
}

void PairListener::serve(BookedConnection& booked, quint32 events) {
    Connection& connection = Connection::of(booked);
    switch (connection.stage) {
        case Connection::Stage::Reading:
            return readPair(connection);
        case Connection::Stage::Replying:
            if (events & (EPOLLERR | EPOLLHUP)) return close(connection);
            return sendReply(connection);
        case Connection::Stage::Deciding:
            if (connection.watched == 0) return close(connection);  // gone altogether
            return discardInput(connection);
        case Connection::Stage::Lingering:
            return discardInput(connection);
    }
}

void PairListener::readPair(Connection& connection) {
    static thread_local char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return close(connection);  // closed or reset before the pair was in
        connection.parser.feed(buffer, static_cast<std::size_t>(n));
        if (connection.parser.state() == PairParser::State::Malformed) return giveUp(connection);
        // Bytes past the pair belong to no exchange and are dropped with the buffer.
        if (connection.parser.state() == PairParser::State::Complete) return completed(connection);
        // Each byte that comes restarts the silence bound, up to the exchange limit.
        m_book.restartSilence(connection, Clock::now(), m_timeOutMs);
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

void PairListener::completed(Connection& connection) {
    ReceivedPair pair{connection.parser.takeFrom(),
                      connection.parser.takeMsg(),
                      dottedIPv4(connection.peerIp),
                      0,
                      {}};
    const bool deferred = m_queue->isDecided(pair.from);
    if (deferred) pair.replyTicket = m_book.newTicket(0);
    const quint64 ticket = pair.replyTicket;
    const PairQueue::Push pushed = m_queue->push(std::move(pair));
    if (pushed == PairQueue::Push::Refused) {
        // The owner is far behind: "OK" is given only for what it will
        // handle, and the message the pair belongs to is missing it.
        lostFrom(connection.peerIp);
        reply(connection, paddedReply("ERROR"));
    } else if (deferred) {
        connection.stage = Connection::Stage::Deciding;
        m_book.awaitReply(connection, ticket, Clock::now());
        watch(connection, EPOLLIN | EPOLLRDHUP);
    } else {
        // Answered before the owner sees the pair, so a busy owner never
        // delays a peer.
        static const QByteArray ok = paddedReply("OK");
        reply(connection, ok);
    }
    // The owner's handler gives a deferred reply: it is woken at once.
    if (pushed == PairQueue::Push::Woken || (deferred && m_ownerWakeBy)) wakeOwner(deferred);
}

void PairListener::lostFrom(quint32 peerIp) {
    if (m_queue->pushLost(dottedIPv4(peerIp)) == PairQueue::Push::Woken) wakeOwner(false);
}

void PairListener::giveUp(Connection& connection) {
    // Queued before the reset, so the notice is ahead of any pair the
    // client sends once it has seen the reset.
    if (connection.stage == Connection::Stage::Reading) lostFrom(connection.peerIp);
    if (connection.awaitingLook) {
        std::erase(m_replied, &connection);
        std::erase(m_settling, &connection);
    }
    // A clean close would read as an empty reply, which a client may count
    // as delivered.
    m_book.reset(connection);
}

void PairListener::reply(Connection& connection, const QByteArray& reply16) {
    connection.stage = Connection::Stage::Replying;
    connection.ticket = 0;
    connection.reply = reply16;
    connection.replySent = 0;
    connection.lastActivity = Clock::now();
    m_book.setDeadline(
        connection, connection.lastActivity + std::chrono::milliseconds(m_book.limits().lingerMs));
    sendReply(connection);
}

void PairListener::sendReply(Connection& connection) {
    while (connection.replySent < connection.reply.size()) {
        const ssize_t n =
            ::send(connection.fd, connection.reply.constData() + connection.replySent,
                   connection.reply.size() - connection.replySent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(connection, EPOLLOUT);
        if (n < 0) return close(connection);  // the client went away
        connection.replySent += n;
    }
    // The linger deadline set with the reply stands: the client closes first.
    connection.stage = Connection::Stage::Lingering;
    if (connection.inSet) return watch(connection, EPOLLIN | EPOLLRDHUP);
    // The client closes as soon as it has read the reply, and a client
    // with more to send makes its next connection only after that: the
    // close is looked for at the next wake, or after a millisecond, rather
    // than watched. That saves adding the socket to the set, and the wake
    // its close would cost (on a near client, inside the client's close).
    if (m_replied.empty()) m_lookBy = Clock::now() + kLookForCloseWithin;
    connection.awaitingLook = true;
    m_replied.push_back(&connection);
}

void PairListener::settleReplied() {
    while (!m_settling.empty()) {
        Connection& connection = *m_settling.back();
        m_settling.pop_back();
        connection.awaitingLook = false;
        discardInput(connection);  // closes it if the client has closed or reset
        // Still open: watched from now on, as every other connection.
        if (m_book.holds(&connection)) watch(connection, EPOLLIN | EPOLLRDHUP);
    }
}

void PairListener::discardInput(Connection& connection) {
    static thread_local char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n == 0 && connection.stage == Connection::Stage::Deciding) {
            // A client that half-closes still reads: it gets its reply when
            // the owner has decided. Only errors are reported from here on.
            return watch(connection, 0);
        }
        // The client closed (or reset): a pair still being decided is
        // delivered all the same, but nobody is left to answer.
        if (n <= 0) return close(connection);
        if (static_cast<std::size_t>(n) < sizeof buffer) return;
    }
}

void PairListener::close(Connection& connection) {
    if (connection.awaitingLook) {
        std::erase(m_replied, &connection);
        std::erase(m_settling, &connection);
    }
    m_book.close(connection);
}

}  // namespace transport
