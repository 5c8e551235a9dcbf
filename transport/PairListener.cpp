#include "transport/PairListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace transport {

namespace {
// A failed accept (out of descriptors) pauses the server; try again soon.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Room for a burst of connection attempts while the worker is busy.
constexpr int kListenBacklog = 1024;
// Both fields with their lengths fit in one read.
constexpr std::size_t kReadChunk = 2 * (4 + 9999);
constexpr int kEventsPerWait = 256;
// Tags of the two descriptors in the epoll set that are not connections.
constexpr quint64 kListenTag = 1;
constexpr quint64 kWakeTag = 2;
// How long a replied connection is left out of the epoll set, for its
// client's close to be found by looking (see settleReplied).
constexpr auto kLookForCloseWithin = std::chrono::milliseconds(1);
}  // namespace

// --- PairQueue -----------------------------------------------------------

PairQueue::Push PairQueue::push(ReceivedPair pair) {
    const qsizetype size = pair.from.size() + pair.msg.size();
    std::lock_guard lock(m_mutex);
    if (m_bytes + size > m_byteLimit) return Push::Refused;
    m_bytes += size;
    m_pairs.push_back(std::move(pair));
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
    ReceivedPair pair = std::move(m_pairs.front());
    m_pairs.pop_front();
    m_bytes -= pair.from.size() + pair.msg.size();
    return pair;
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

struct PairListener::Connection {
    enum class Stage {
        Reading,    // the pair is coming in
        Deciding,   // the owner gives the reply
        Replying,   // the reply is partly sent
        Lingering,  // replied; waiting for the client to close
    };
    int fd = -1;
    quint32 peerIp = 0;
    Stage stage = Stage::Reading;
    PairParser parser;
    Clock::time_point exchangeEnds;
    Clock::time_point lastActivity;  // the accept, the last bytes read, or the reply
    Deadlines::iterator deadline;
    bool hasDeadline = false;
    bool inSet = false;         // in the epoll set
    quint32 watched = 0;        // the epoll events asked for
    bool awaitingLook = false;  // replied, out of the set, in m_replied
    quint64 ticket = 0;
    QByteArray reply;
    qsizetype replySent = 0;
};

PairListener::PairListener(std::shared_ptr<PairQueue> queue, int timeOutMs,
                           const ServerLimits& limits, std::function<void()> wake)
    : m_queue(std::move(queue)),
      m_timeOutMs(timeOutMs),
      m_limits(limits),
      m_wake(std::move(wake)) {}

PairListener::~PairListener() {
    if (m_thread.joinable()) {
        m_stopping = true;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_eventFd, &one, sizeof one);
        m_thread.join();
    }
    for (auto& [key, connection] : m_connections) ::close(connection->fd);
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_epollFd >= 0) ::close(m_epollFd);
    if (m_eventFd >= 0) ::close(m_eventFd);
}

quint16 PairListener::listen(quint16 port) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return 0;
    // A port whose earlier connections are in TIME_WAIT can be listened on again at once.
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, kListenBacklog) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epollFd < 0 || m_eventFd < 0) return 0;
    epoll_event listenEvent{EPOLLIN, {.u64 = kListenTag}};
    epoll_event wakeEvent{EPOLLIN, {.u64 = kWakeTag}};
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_listenFd, &listenEvent) != 0 ||
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_eventFd, &wakeEvent) != 0)
        return 0;
    m_thread = std::thread([this] { run(); });
    return ntohs(address.sin_port);
}

void PairListener::answer(quint64 ticket, const QByteArray& reply16) {
    {
        std::lock_guard lock(m_answersMutex);
        m_answers.emplace_back(ticket, reply16);
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_eventFd, &one, sizeof one);
}

void PairListener::run() {
    epoll_event events[kEventsPerWait];
    while (!m_stopping) {
        const int count = ::epoll_wait(m_epollFd, events, kEventsPerWait, waitTimeoutMs());
        if (count < 0 && errno != EINTR) break;
        // Those replied before this wake are looked at once its events are
        // served: a new client's reply does not wait for an old one's close.
        m_settling.swap(m_replied);
        for (int i = 0; i < count; ++i) {
            const quint64 tag = events[i].data.u64;
            if (tag == kListenTag) {
                acceptOne();
            } else if (tag == kWakeTag) {
                takeAnswers();
            } else {
                auto* connection = reinterpret_cast<Connection*>(events[i].data.ptr);
                // An earlier event of this batch may have closed it.
                if (m_connections.contains(connection)) serve(*connection, events[i].events);
            }
        }
        settleReplied();
        expireDeadlines();
    }
}

int PairListener::waitTimeoutMs() const {
    std::optional<Clock::time_point> next = m_acceptPausedUntil;
    if (!m_replied.empty()) next = next ? std::min(*next, m_lookBy) : m_lookBy;
    if (!m_deadlines.empty())
        next = next ? std::min(*next, m_deadlines.begin()->first) : m_deadlines.begin()->first;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void PairListener::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    if (m_acceptPausedUntil && *m_acceptPausedUntil <= now) {
        m_acceptPausedUntil.reset();
        epoll_event listenEvent{EPOLLIN, {.u64 = kListenTag}};
        ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &listenEvent);
    }
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection& connection = *m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        connection.hasDeadline = false;
        if (connection.stage == Connection::Stage::Deciding) {
            // The owner did not decide in time: no "OK".
            m_waitingForReply.erase(connection.ticket);
            reply(connection, paddedReply("ERROR"));
        } else {
            close(connection);  // silence, the exchange limit, or the linger after the reply
        }
    }
}

void PairListener::acceptOne() {
    // One accept per readiness: the set reports the socket again while
    // others wait, and a lone client costs no accept that finds nothing.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: stop watching the listening socket for a
            // while instead of spinning on it.
            epoll_event none{0, {.u64 = kListenTag}};
            ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &none);
            m_acceptPausedUntil = Clock::now() + kAcceptRetry;
        }
        return;
    }
    const quint32 peerIp = ntohl(address.sin_addr.s_addr);
    // Before refusing anyone, let go of those whose clients have closed
    // since their reply (a client's next connection may come with its close).
    if (!m_settling.empty() && atLimit(peerIp)) settleReplied();
    int& fromPeer = m_perPeer[peerIp];
    // At the cap, a peer holding few connections takes the place of the
    // idlest one of the peer holding the most, so that many addresses
    // holding connections cannot lock the others out.
    if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections &&
        fromPeer < m_limits.maxConnectionsPerPeer) {
        if (Connection* idlest = idlestOfHeaviest(fromPeer + 1)) close(*idlest);
    }
    if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections ||
        fromPeer >= m_limits.maxConnectionsPerPeer) {
        if (fromPeer == 0) m_perPeer.erase(peerIp);
        ::close(fd);
        return;
    }
    ++fromPeer;
    auto owned = std::make_unique<Connection>();
    Connection& connection = *owned;
    m_connections.emplace(owned.get(), std::move(owned));
    connection.fd = fd;
    connection.peerIp = peerIp;
    const Clock::time_point now = Clock::now();
    connection.lastActivity = now;
    connection.exchangeEnds = now + std::chrono::milliseconds(m_limits.exchangeLimitMs);
    setDeadline(connection,
                std::min(connection.exchangeEnds, now + std::chrono::milliseconds(m_timeOutMs)));
    // The pair often came with the connection: read before waiting.
    readPair(connection);
}

PairListener::Connection* PairListener::idlestOfHeaviest(int newcomerHolds) const {
    int most = 0;
    for (const auto& [ip, count] : m_perPeer) most = std::max(most, count);
    // Only a peer that would still hold fewer gives way to nobody's loss.
    if (most <= newcomerHolds) return nullptr;
    Connection* idlest = nullptr;
    for (const auto& [raw, owned] : m_connections) {
        // One being decided or answered has a pair under way.
        if (raw->stage != Connection::Stage::Reading && raw->stage != Connection::Stage::Lingering)
            continue;
        if (m_perPeer.at(raw->peerIp) != most) continue;
        if (!idlest || raw->lastActivity < idlest->lastActivity) idlest = raw;
    }
    return idlest;
}

bool PairListener::atLimit(quint32 peerIp) const {
    if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections) return true;
    const auto fromPeer = m_perPeer.find(peerIp);
    return fromPeer != m_perPeer.end() && fromPeer->second >= m_limits.maxConnectionsPerPeer;
}

void PairListener::takeAnswers() {
    quint64 count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_eventFd, &count, sizeof count);
    std::vector<std::pair<quint64, QByteArray>> answers;
    {
        std::lock_guard lock(m_answersMutex);
        answers.swap(m_answers);
    }
    for (const auto& [ticket, reply16] : answers) {
        const auto found = m_waitingForReply.find(ticket);
        if (found == m_waitingForReply.end()) continue;  // gone, or past its limit
        Connection& connection = *found->second;
        m_waitingForReply.erase(found);
        reply(connection, reply16);
    }
}

void PairListener::serve(Connection& connection, quint32 events) {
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
        if (connection.parser.state() == PairParser::State::Malformed) return close(connection);
        // Bytes past the pair belong to no exchange and are dropped with the buffer.
        if (connection.parser.state() == PairParser::State::Complete) return completed(connection);
        // Each byte that comes restarts the silence bound, up to the exchange limit.
        connection.lastActivity = Clock::now();
        setDeadline(connection,
                    std::min(connection.exchangeEnds,
                             connection.lastActivity + std::chrono::milliseconds(m_timeOutMs)));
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
    if (deferred) pair.replyTicket = ++m_lastTicket;
    const quint64 ticket = pair.replyTicket;
    const PairQueue::Push pushed = m_queue->push(std::move(pair));
    if (pushed == PairQueue::Push::Refused) {
        // The owner is far behind: "OK" is given only for what it will handle.
        reply(connection, paddedReply("ERROR"));
    } else if (deferred) {
        connection.stage = Connection::Stage::Deciding;
        connection.ticket = ticket;
        m_waitingForReply.emplace(ticket, &connection);
        setDeadline(connection, Clock::now() + std::chrono::milliseconds(m_limits.decisionLimitMs));
        watch(connection, EPOLLIN | EPOLLRDHUP);
    } else {
        // Answered before the owner sees the pair, so a busy owner never
        // delays a peer.
        static const QByteArray ok = paddedReply("OK");
        reply(connection, ok);
    }
    if (pushed == PairQueue::Push::Woken) m_wake();
}

void PairListener::reply(Connection& connection, const QByteArray& reply16) {
    connection.stage = Connection::Stage::Replying;
    connection.ticket = 0;
    connection.reply = reply16;
    connection.replySent = 0;
    connection.lastActivity = Clock::now();
    setDeadline(connection, connection.lastActivity + std::chrono::milliseconds(m_limits.lingerMs));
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
        if (m_connections.contains(&connection)) watch(connection, EPOLLIN | EPOLLRDHUP);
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

void PairListener::setDeadline(Connection& connection, Clock::time_point when) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    connection.deadline = m_deadlines.emplace(when, &connection);
    connection.hasDeadline = true;
}

void PairListener::watch(Connection& connection, quint32 events) {
    if (connection.inSet && connection.watched == events) return;
    epoll_event event{events, {.ptr = &connection}};
    ::epoll_ctl(m_epollFd, connection.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event);
    connection.inSet = true;
    connection.watched = events;
}

void PairListener::close(Connection& connection) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    if (connection.awaitingLook) {
        std::erase(m_replied, &connection);
        std::erase(m_settling, &connection);
    }
    if (connection.ticket != 0) m_waitingForReply.erase(connection.ticket);
    // Closing the descriptor also takes it out of the epoll set.
    ::close(connection.fd);
    const auto peer = m_perPeer.find(connection.peerIp);
    if (peer != m_perPeer.end() && --peer->second == 0) m_perPeer.erase(peer);
    m_connections.erase(&connection);
}

}  // namespace transport
