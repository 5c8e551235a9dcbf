#include "transport/SecureListener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>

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
    QByteArray reply;
    bool closeAfterReply = false;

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

void SecureListener::expired(BookedConnection& connection) {
    m_book.close(connection);  // a stalled handshake, silence, or a pair past its limit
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
    if (BookedConnection* idlest = m_book.giveWayFor(peerIp, idle)) m_book.close(*idlest);
    if (m_book.atLimit(peerIp)) {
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

void SecureListener::answered(BookedConnection& connection, const QByteArray& reply16) {
    reply(Connection::of(connection), reply16);
}

void SecureListener::serve(BookedConnection& booked, quint32 /*events*/) {
    Connection& connection = Connection::of(booked);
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
            return m_book.close(connection);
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
        return m_book.close(connection);
    // An address whose key is known must prove it; a new one is pinned.
    if (const std::optional<QByteArray> pin = m_trust->pinned(connection.peer)) {
        if (*pin != connection.fingerprint) {
            m_trust->notePresented(connection.peer, connection.fingerprint);
            return m_book.close(connection);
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

// Hands on the next pair if the bytes so far hold one; true when the pair
// went on or the connection is closed.
bool SecureListener::feed(Connection& connection) {
    QByteArray from;
    QByteArray msg;
    switch (connection.pairs.next(from, msg)) {
        case PairStream::Next::NeedMore:
            return false;
        case PairStream::Next::Malformed:
            m_book.close(connection);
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
        m_book.restartSilence(connection, Clock::now(), connection.route->timeOutMs);
    }
}

void SecureListener::completed(Connection& connection, QByteArray from, QByteArray msg) {
    ReceivedPair pair{std::move(from), std::move(msg), connection.peer, 0, connection.fingerprint};
    // A failed reply closes the connection; the route outlives it.
    const Route* route = connection.route;
    PairQueue& queue = *route->queue;
    const bool deferred = queue.isDecided(pair.from);
    if (deferred) pair.replyTicket = m_book.newTicket(kSecureTicketBit);
    const quint64 ticket = pair.replyTicket;
    const PairQueue::Push pushed = queue.push(std::move(pair));
    if (pushed == PairQueue::Push::Refused) {
        // The pairs sent after it are not read: the message is sent again
        // whole, and no line after a lost one may be taken.
        connection.closeAfterReply = true;
        reply(connection, paddedReply("ERROR"));
    } else if (deferred) {
        connection.stage = Connection::Stage::Deciding;
        m_book.awaitReply(connection, ticket, Clock::now());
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
    m_book.setDeadline(connection,
                       Clock::now() + std::chrono::milliseconds(m_book.limits().lingerMs));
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
    if (connection.closeAfterReply) return m_book.close(connection);
    // The next pair, if the client has one, within the same bounds.
    startPair(connection);
}

}  // namespace transport
