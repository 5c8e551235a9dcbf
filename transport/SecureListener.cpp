#include "transport/SecureListener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>
#include <optional>
#include <utility>

#include "transport/PairListener.h"
#include "transport/PairStream.h"
#include "transport/SecureContext.h"
#include "transport/TrustStore.h"

namespace transport {

namespace {
// Both fields with their lengths fit in one read.
constexpr std::size_t kReadChunk = 2 * (4 + 9999);
}  // namespace

struct SecureListener::Connection : BookedConnection {
    enum class Stage { Handshaking, Reading, Deciding, Replying };
    ~Connection() override { SSL_free(ssl); }
    SSL* ssl = nullptr;
    QByteArray peer;
    QByteArray fingerprint;
    const Route* route = nullptr;
    Stage stage = Stage::Handshaking;
    PairStream pairs;
    // Pairs read and not yet handed on, in order; never more than the bound.
    std::deque<std::pair<QByteArray, QByteArray>> ahead;
    QByteArray reply;
    bool closeAfterReply = false;
    // Answered everything and waiting for a next pair, kept by the client.
    bool idle = false;

    // Every connection this listener's book holds is one of these.
    static Connection& of(BookedConnection& booked) { return static_cast<Connection&>(booked); }
};

SecureListener::SecureListener(std::shared_ptr<secure_channel::Context> context,
                               std::shared_ptr<TrustStore> trust, std::array<Route, 2> routes,
                               int handshakeLimitMs, const ServerLimits& limits)
    : WorkerPoll(limits),
      m_context(std::move(context)),
      m_trust(std::move(trust)),
      m_routes(std::move(routes)),
      m_handshakeLimitMs(handshakeLimitMs) {}

SecureListener::~SecureListener() {
    stop();
}

void SecureListener::expired(BookedConnection& booked) {
    // Silence after a reply, before any byte of the next pair: nothing was
    // given up on, the connection ends as after the last reply.
    Connection& connection = Connection::of(booked);
    if (connection.stage == Connection::Stage::Reading && connection.ahead.empty() &&
        !connection.pairs.midPair())
        return m_book.close(connection);
    // A stalled handshake, a pair past its bounds, a reply nobody reads.
    giveUp(connection);
}

void SecureListener::giveUp(Connection& connection) {
    // Past the handshake a message of this peer may be open on this channel:
    // it misses what this connection carried, and must not be stored.
    if (connection.route != nullptr && !connection.fingerprint.isEmpty() &&
        connection.route->queue->pushLost(connection.peer, connection.fingerprint) ==
            PairQueue::Push::Woken)
        connection.route->wake();
    m_book.reset(connection);
}

void SecureListener::acceptOne() {
    quint32 peerIp = 0;
    const int fd = accept(peerIp);
    if (fd < 0) return;
    // The plain wire's caps hold here too: no machine takes every connection.
    // At the overall cap a newcomer takes the place of the heaviest peer's
    // idlest connection, as there: one still in its handshake or waiting for
    // pairs, never one whose pair is being decided or answered.
    const auto idle = [](const BookedConnection& booked) {
        const Connection::Stage stage = static_cast<const Connection&>(booked).stage;
        return stage == Connection::Stage::Handshaking || stage == Connection::Stage::Reading;
    };
    if (BookedConnection* idlest = m_book.giveWayFor(peerIp, idle)) m_book.reset(*idlest);
    if (m_book.atLimit(peerIp)) {
        resetOnClose(fd);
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
        ::close(fd);
        return;
    }
    SSL_set_accept_state(ssl);
    auto opened = std::make_unique<Connection>();
    opened->fd = fd;
    opened->ssl = ssl;
    opened->peerIp = peerIp;
    opened->peer = dottedIPv4(peerIp);
    opened->lastActivity = Clock::now();  // the oldest handshake is the idlest
    Connection& connection = m_book.open(std::move(opened));
    m_book.setDeadline(connection,
                       connection.lastActivity + std::chrono::milliseconds(m_handshakeLimitMs));
    handshake(connection);
}

void SecureListener::answered(BookedConnection& booked, const QByteArray& reply16) {
    Connection& connection = Connection::of(booked);
    if (reply(connection, reply16) == Step::Done) nextPair(connection);
}

void SecureListener::serve(BookedConnection& booked, quint32 events) {
    Connection& connection = Connection::of(booked);
    switch (connection.stage) {
        case Connection::Stage::Handshaking:
            return handshake(connection);
        case Connection::Stage::Reading:
            return readPairs(connection);
        case Connection::Stage::Replying:
            if (sendReply(connection) == Step::Done) nextPair(connection);
            return;
        case Connection::Stage::Deciding:
            // Only the end of the client's input, a hang-up or an error wakes
            // a connection here. Gone both ways, the pair is still delivered
            // and nobody is left to answer.
            if ((events & (EPOLLHUP | EPOLLERR)) != 0) return m_book.close(connection);
            // Half-closed after its pair, the client still reads: it gets
            // its reply as decided, and the end is read after it.
            watch(connection, 0);
            return;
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
            m_book.close(connection);  // refused, reset, or closed by the peer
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
    if (connection.route == nullptr || connection.fingerprint.isEmpty())
        return m_book.reset(connection);
    // An address whose key is known must prove it; a new one is pinned.
    if (const std::optional<QByteArray> pin = m_trust->pinned(connection.peer)) {
        if (*pin != connection.fingerprint) {
            m_trust->notePresented(connection.peer, connection.fingerprint);
            return m_book.reset(connection);
        }
    } else {
        m_trust->pinFirstUse(connection.peer, connection.fingerprint);
    }
    startPair(connection);
}

void SecureListener::startPair(Connection& connection) {
    connection.stage = Connection::Stage::Reading;
    m_book.startExchange(connection, Clock::now(), connection.route->timeOutMs);
    readPairs(connection);
}

void SecureListener::nextPair(Connection& connection) {
    connection.stage = Connection::Stage::Reading;
    waitForNextPair(connection);
    readPairs(connection);
}

void SecureListener::readPairs(Connection& connection) {
    for (;;) {
        if (connection.ahead.empty() && readAhead(connection) != Step::Done) return;
        auto [from, msg] = std::move(connection.ahead.front());
        connection.ahead.pop_front();
        if (completed(connection, std::move(from), std::move(msg)) != Step::Done) return;
        // Answered: the next pair, within the bounds of a new exchange.
        connection.stage = Connection::Stage::Reading;
        waitForNextPair(connection);
    }
}

// After a reply: a pair already under way has the bounds of a new exchange;
// with nothing read yet the client may be keeping the connection for later,
// and the wait for its first byte has the longer bound of a kept connection.
void SecureListener::waitForNextPair(Connection& connection) {
    connection.idle = connection.ahead.empty() && !connection.pairs.midPair();
    if (!connection.idle)
        return m_book.startExchange(connection, Clock::now(), connection.route->timeOutMs);
    connection.lastActivity = Clock::now();
    m_book.setDeadline(connection, connection.lastActivity +
                                       std::chrono::milliseconds(m_book.limits().keptIdleMs));
}

// A kept connection's next pair: the key it proved must still be the one
// pinned for its address, as at its handshake.
bool SecureListener::stillTrusted(Connection& connection) {
    const std::optional<QByteArray> pin = m_trust->pinned(connection.peer);
    if (!pin || *pin == connection.fingerprint) return true;
    m_trust->notePresented(connection.peer, connection.fingerprint);
    m_book.reset(connection);
    return false;
}

// Reads until the bytes hold at least one whole pair and takes every whole
// one into `ahead`; Done when there is one there.
SecureListener::Step SecureListener::readAhead(Connection& connection) {
    static thread_local char buffer[kReadChunk];
    const std::size_t bound = static_cast<std::size_t>(m_book.limits().pairsAhead);
    for (;;) {
        QByteArray from;
        QByteArray msg;
        for (;;) {
            const PairStream::Next next = connection.pairs.next(from, msg);
            if (next == PairStream::Next::NeedMore) break;
            if (next == PairStream::Next::Malformed) {
                // The whole pairs before it are answered first.
                if (!connection.ahead.empty()) return Step::Done;
                giveUp(connection);
                return Step::Closed;
            }
            if (connection.ahead.size() == bound) {
                // More ahead of their replies than a client of ours sends:
                // none of them is taken, and the message they belong to
                // never ends on this connection.
                giveUp(connection);
                return Step::Closed;
            }
            connection.ahead.emplace_back(std::move(from), std::move(msg));
        }
        if (!connection.ahead.empty()) return Step::Done;
        // Only a pair in the making waits: one chunk more.
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, static_cast<int>(sizeof buffer));
        if (n <= 0) return waitFor(connection, n) ? Step::Waiting : Step::Closed;
        if (connection.idle) {
            // The first bytes after a wait on a kept connection: a new
            // exchange, from a key that must still be the pinned one.
            connection.idle = false;
            if (!stillTrusted(connection)) return Step::Closed;
            connection.pairs.append(buffer, static_cast<std::size_t>(n));
            m_book.startExchange(connection, Clock::now(), connection.route->timeOutMs);
            continue;
        }
        connection.pairs.append(buffer, static_cast<std::size_t>(n));
        // Each byte restarts the silence bound, up to the pair's limit.
        m_book.restartSilence(connection, Clock::now(), connection.route->timeOutMs);
    }
}

SecureListener::Step SecureListener::completed(Connection& connection, QByteArray from,
                                               QByteArray msg) {
    ReceivedPair pair{std::move(from), std::move(msg), connection.peer, 0, connection.fingerprint};
    // A failed reply closes the connection; the route outlives it.
    const Route* route = connection.route;
    PairQueue& queue = *route->queue;
    const bool deferred = queue.isDecided(pair.from);
    if (deferred) pair.replyTicket = m_book.newTicket(kSecureTicketBit);
    const quint64 ticket = pair.replyTicket;
    PairQueue::Push pushed = queue.push(std::move(pair));
    Step step = Step::Waiting;
    if (pushed == PairQueue::Push::Refused) {
        // The pairs sent after it are not read: the message is sent again
        // whole, and no line after a lost one may be taken.
        connection.closeAfterReply = true;
        if (queue.pushLost(connection.peer, connection.fingerprint) == PairQueue::Push::Woken)
            pushed = PairQueue::Push::Woken;
        step = reply(connection, paddedReply("ERROR"));
    } else if (deferred) {
        connection.stage = Connection::Stage::Deciding;
        m_book.awaitReply(connection, ticket, Clock::now());
        // Nothing is read meanwhile; a hang-up still shows.
        watch(connection, EPOLLRDHUP);
    } else {
        static const QByteArray ok = paddedReply("OK");
        step = reply(connection, ok);
    }
    if (pushed == PairQueue::Push::Woken) route->wake();
    return step;
}

SecureListener::Step SecureListener::reply(Connection& connection, const QByteArray& reply16) {
    connection.stage = Connection::Stage::Replying;
    connection.ticket = 0;
    connection.reply = reply16;
    m_book.setDeadline(connection,
                       Clock::now() + std::chrono::milliseconds(m_book.limits().lingerMs));
    return sendReply(connection);
}

SecureListener::Step SecureListener::sendReply(Connection& connection) {
    ERR_clear_error();
    // OpenSSL takes the whole reply or nothing: it is one record.
    const int n = SSL_write(connection.ssl, connection.reply.constData(),
                            static_cast<int>(connection.reply.size()));
    if (n <= 0) return waitFor(connection, n) ? Step::Waiting : Step::Closed;
    if (connection.closeAfterReply) {
        m_book.close(connection);
        return Step::Closed;
    }
    return Step::Done;
}

}  // namespace transport
