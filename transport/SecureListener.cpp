#include "transport/SecureListener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "transport/PairListener.h"
#include "transport/PairStream.h"
#include "transport/SecureContext.h"
#include "transport/TrustStore.h"

namespace transport {

namespace {
constexpr int kListenBacklog = 1024;
constexpr int kEventsPerWait = 256;
constexpr std::size_t kReadChunk = 2 * (4 + 9999);
constexpr quint64 kListenTag = 1;
constexpr quint64 kWakeTag = 2;
}  // namespace

struct SecureListener::Connection {
    enum class Stage { Handshaking, Reading, Deciding, Replying };
    int fd = -1;
    SSL* ssl = nullptr;
    quint32 peerIp = 0;
    QByteArray peer;
    QByteArray fingerprint;
    const Route* route = nullptr;
    Stage stage = Stage::Handshaking;
    PairStream pairs;
    Clock::time_point pairEnds;
    Deadlines::iterator deadline;
    bool hasDeadline = false;
    bool inSet = false;
    quint32 watched = 0;
    quint64 ticket = 0;
    QByteArray reply;
    bool closeAfterReply = false;
};

SecureListener::SecureListener(std::shared_ptr<secure_channel::Context> context,
                               std::shared_ptr<TrustStore> trust, std::array<Route, 2> routes,
                               int handshakeLimitMs, const ServerLimits& limits)
    : m_context(std::move(context)),
      m_trust(std::move(trust)),
      m_routes(std::move(routes)),
      m_handshakeLimitMs(handshakeLimitMs),
      m_limits(limits) {}

SecureListener::~SecureListener() {
    if (m_thread.joinable()) {
        m_stopping = true;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_eventFd, &one, sizeof one);
        m_thread.join();
    }
    for (auto& [key, connection] : m_connections) {
        SSL_free(connection->ssl);
        ::close(connection->fd);
    }
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_epollFd >= 0) ::close(m_epollFd);
    if (m_eventFd >= 0) ::close(m_eventFd);
}

quint16 SecureListener::listen(quint16 port) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return 0;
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

void SecureListener::answer(quint64 ticket, const QByteArray& reply16) {
    {
        std::lock_guard lock(m_answersMutex);
        m_answers.emplace_back(ticket, reply16);
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_eventFd, &one, sizeof one);
}

void SecureListener::run() {
    // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a peer gone away
    // must fail the write on this thread, not end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    epoll_event events[kEventsPerWait];
    while (!m_stopping) {
        const int count = ::epoll_wait(m_epollFd, events, kEventsPerWait, waitTimeoutMs());
        if (count < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            const quint64 tag = events[i].data.u64;
            if (tag == kListenTag) {
                acceptOne();
            } else if (tag == kWakeTag) {
                takeAnswers();
            } else {
                auto* connection = reinterpret_cast<Connection*>(events[i].data.ptr);
                if (m_connections.contains(connection)) serve(*connection);
            }
        }
        expireDeadlines();
    }
}

int SecureListener::waitTimeoutMs() const {
    if (m_deadlines.empty()) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.begin()->first - Clock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void SecureListener::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection& connection = *m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        connection.hasDeadline = false;
        if (connection.stage == Connection::Stage::Deciding) {
            m_waitingForReply.erase(connection.ticket);
            reply(connection, paddedReply("ERROR"));
        } else {
            close(connection);  // a stalled handshake, silence, or a pair past its limit
        }
    }
}

void SecureListener::acceptOne() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const quint32 peerIp = ntohl(address.sin_addr.s_addr);
    int& fromPeer = m_perPeer[peerIp];
    // The plain wire's caps hold here too: no machine takes every connection.
    if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections ||
        fromPeer >= m_limits.maxConnectionsPerPeer) {
        if (fromPeer == 0) m_perPeer.erase(peerIp);
        ::close(fd);
        return;
    }
    // Each reply is a small record of its own, right after the one before:
    // Nagle's wait for an acknowledgement would hold every second one up.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(m_context->get());
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        if (fromPeer == 0) m_perPeer.erase(peerIp);
        ::close(fd);
        return;
    }
    ++fromPeer;
    SSL_set_accept_state(ssl);
    auto owned = std::make_unique<Connection>();
    Connection& connection = *owned;
    m_connections.emplace(owned.get(), std::move(owned));
    connection.fd = fd;
    connection.ssl = ssl;
    connection.peerIp = peerIp;
    connection.peer = dottedIPv4(peerIp);
    setDeadline(connection, Clock::now() + std::chrono::milliseconds(m_handshakeLimitMs));
    handshake(connection);
}

void SecureListener::takeAnswers() {
    quint64 count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_eventFd, &count, sizeof count);
    std::vector<std::pair<quint64, QByteArray>> answers;
    {
        std::lock_guard lock(m_answersMutex);
        answers.swap(m_answers);
    }
    for (const auto& [ticket, reply16] : answers) {
        const auto found = m_waitingForReply.find(ticket);
        if (found == m_waitingForReply.end()) continue;
        Connection& connection = *found->second;
        m_waitingForReply.erase(found);
        reply(connection, reply16);
    }
}

void SecureListener::serve(Connection& connection) {
    switch (connection.stage) {
        case Connection::Stage::Handshaking:
            return handshake(connection);
        case Connection::Stage::Reading:
            return readPairs(connection);
        case Connection::Stage::Replying:
            return sendReply(connection);
        case Connection::Stage::Deciding:
            // Only a hang-up or an error wakes a connection here: the client
            // is gone, the pair is still delivered, nobody is left to answer.
            return close(connection);
    }
}

bool SecureListener::waitFor(Connection& connection, int result) {
    switch (SSL_get_error(connection.ssl, result)) {
        case SSL_ERROR_WANT_READ:
            watch(connection, EPOLLIN | EPOLLRDHUP);
            return true;
        case SSL_ERROR_WANT_WRITE:
            watch(connection, EPOLLOUT);
            return true;
        default:
            close(connection);  // refused, reset, or closed by the peer
            return false;
    }
}

void SecureListener::handshake(Connection& connection) {
    ERR_clear_error();
    const int result = SSL_do_handshake(connection.ssl);
    if (result != 1) {
        waitFor(connection, result);
        return;
    }
    const QByteArray protocol = secure_channel::selectedProtocol(connection.ssl);
    if (protocol == secure_channel::kMailProtocol)
        connection.route = &m_routes[kMailRoute];
    else if (protocol == secure_channel::kChatProtocol)
        connection.route = &m_routes[kChatRoute];
    connection.fingerprint = secure_channel::peerFingerprint(connection.ssl);
    if (connection.route == nullptr || connection.fingerprint.isEmpty()) return close(connection);
    // An address whose key is known must prove it; a new one is pinned.
    if (const std::optional<QByteArray> pin = m_trust->pinned(connection.peer)) {
        if (*pin != connection.fingerprint) {
            m_trust->notePresented(connection.peer, connection.fingerprint);
            return close(connection);
        }
    } else {
        m_trust->pinFirstUse(connection.peer, connection.fingerprint);
    }
    connection.stage = Connection::Stage::Reading;
    const Clock::time_point now = Clock::now();
    connection.pairEnds = now + std::chrono::milliseconds(m_limits.exchangeLimitMs);
    setDeadline(connection, std::min(connection.pairEnds,
                                     now + std::chrono::milliseconds(connection.route->timeOutMs)));
    readPairs(connection);
}

// Hands on the next pair if the bytes so far hold one; true when the pair
// went on or the connection is closed.
bool SecureListener::feed(Connection& connection) {
    QByteArray from;
    QByteArray msg;
    switch (connection.pairs.next(from, msg)) {
        case PairStream::Next::NeedMore:
            return false;
        case PairStream::Next::Malformed:
            close(connection);
            return true;
        case PairStream::Next::Pair:
            break;
    }
    completed(connection, std::move(from), std::move(msg));
    return true;
}

void SecureListener::readPairs(Connection& connection) {
    static thread_local char buffer[kReadChunk];
    if (feed(connection)) return;
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, static_cast<int>(sizeof buffer));
        if (n <= 0) {
            waitFor(connection, n);
            return;
        }
        connection.pairs.append(buffer, static_cast<std::size_t>(n));
        if (feed(connection)) return;
        // Each byte restarts the silence bound, up to the pair's limit.
        setDeadline(connection,
                    std::min(connection.pairEnds, Clock::now() + std::chrono::milliseconds(
                                                                     connection.route->timeOutMs)));
    }
}

void SecureListener::completed(Connection& connection, QByteArray from, QByteArray msg) {
    ReceivedPair pair{std::move(from), std::move(msg), connection.peer, 0, connection.fingerprint};
    // A failed reply closes the connection; the route outlives it.
    const Route* route = connection.route;
    PairQueue& queue = *route->queue;
    const bool deferred = queue.isDecided(pair.from);
    if (deferred) pair.replyTicket = ++m_lastTicket | kSecureTicketBit;
    const quint64 ticket = pair.replyTicket;
    const PairQueue::Push pushed = queue.push(std::move(pair));
    if (pushed == PairQueue::Push::Refused) {
        // The pairs sent after it are not read: the message is sent again
        // whole, and no line after a lost one may be taken.
        connection.closeAfterReply = true;
        reply(connection, paddedReply("ERROR"));
    } else if (deferred) {
        connection.stage = Connection::Stage::Deciding;
        connection.ticket = ticket;
        m_waitingForReply.emplace(ticket, &connection);
        setDeadline(connection, Clock::now() + std::chrono::milliseconds(m_limits.decisionLimitMs));
        // Nothing is read meanwhile; a hang-up still shows.
        watch(connection, EPOLLRDHUP);
    } else {
        static const QByteArray ok = paddedReply("OK");
        reply(connection, ok);
    }
    if (pushed == PairQueue::Push::Woken) route->wake();
}

void SecureListener::reply(Connection& connection, const QByteArray& reply16) {
    connection.stage = Connection::Stage::Replying;
    connection.ticket = 0;
    connection.reply = reply16;
    setDeadline(connection, Clock::now() + std::chrono::milliseconds(m_limits.lingerMs));
    sendReply(connection);
}

void SecureListener::sendReply(Connection& connection) {
    ERR_clear_error();
    // OpenSSL takes the whole reply or nothing: it is one record.
    const int n = SSL_write(connection.ssl, connection.reply.constData(),
                            static_cast<int>(connection.reply.size()));
    if (n <= 0) {
        waitFor(connection, n);
        return;
    }
    if (connection.closeAfterReply) return close(connection);
    // The next pair, if the client has one, within the same bounds.
    connection.stage = Connection::Stage::Reading;
    const Clock::time_point now = Clock::now();
    connection.pairEnds = now + std::chrono::milliseconds(m_limits.exchangeLimitMs);
    setDeadline(connection, std::min(connection.pairEnds,
                                     now + std::chrono::milliseconds(connection.route->timeOutMs)));
    readPairs(connection);
}

void SecureListener::setDeadline(Connection& connection, Clock::time_point when) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    connection.deadline = m_deadlines.emplace(when, &connection);
    connection.hasDeadline = true;
}

void SecureListener::watch(Connection& connection, quint32 events) {
    if (connection.inSet && connection.watched == events) return;
    epoll_event event{events, {.ptr = &connection}};
    ::epoll_ctl(m_epollFd, connection.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event);
    connection.inSet = true;
    connection.watched = events;
}

void SecureListener::close(Connection& connection) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    if (connection.ticket != 0) m_waitingForReply.erase(connection.ticket);
    SSL_free(connection.ssl);
    ::close(connection.fd);
    const auto peer = m_perPeer.find(connection.peerIp);
    if (peer != m_perPeer.end() && --peer->second == 0) m_perPeer.erase(peer);
    m_connections.erase(&connection);
}

}  // namespace transport
