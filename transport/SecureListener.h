#pragma once

#include <QByteArray>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "transport/ConnectionBook.h"
#include "transport/ServerLimits.h"
#include "transport/WorkerPoll.h"

class TrustStore;

namespace secure_channel {
class Context;
}

namespace transport {

class PairQueue;

// Tickets of deferred replies that this listener gives carry this bit, so
// that a server can tell them from its plain listener's.
inline constexpr quint64 kSecureTicketBit = quint64{1} << 63;

// The server of the private channel: one worker thread waiting in epoll on
// the listening socket and every TLS connection. After the handshake a
// connection carries pairs framed as on the plain wire, one after another,
// each answered with its 16-byte reply before the next is handed on; the
// pairs go to the queue of the server the connection's protocol names (mail
// or chat), with the same bounds as there and the peer's fingerprint. A
// client may send pairs ahead of their replies, up to `pairsAhead` of the
// limits; one read holding more is refused whole. A connection given up on
// before its reply is reset.
class SecureListener : public WorkerPoll {
public:
    // Where the pairs of one protocol go, and how they are bounded.
    struct Route {
        std::shared_ptr<PairQueue> queue;
        int timeOutMs = 0;           // the silence between bytes of a pair
        std::function<void()> wake;  // on the worker thread, when the queue turns non-empty
    };
    enum RouteIndex { kMailRoute = 0, kChatRoute = 1 };

    // `handshakeLimitMs` bounds the handshake; `limits` the connections
    // (count, per peer), the pairs' completion and a deferred decision.
    SecureListener(std::shared_ptr<secure_channel::Context> context,
                   std::shared_ptr<TrustStore> trust, std::array<Route, 2> routes,
                   int handshakeLimitMs, const ServerLimits& limits);
    ~SecureListener() override;

private:
    struct Connection;

    // How a step left the connection: done with it (a pair read, a reply
    // written), waiting for the socket or a decision, or closed.
    enum class Step { Done, Waiting, Closed };

    // In the order a connection meets them.
    void acceptOne() override;
    void handshake(Connection& connection);
    // Serves the next pairs, the first within the bounds of a new exchange.
    void startPair(Connection& connection);
    // After a reply: the next pair, or the longer wait of a kept connection.
    void nextPair(Connection& connection);
    void waitForNextPair(Connection& connection);
    // False, the connection reset, when its key is no longer the pinned one.
    bool stillTrusted(Connection& connection);
    void serve(BookedConnection& connection, quint32 events) override;
    // Hands on pair after pair for as long as each is answered at once: a
    // loop, so that a client's many pairs cost no stack.
    void readPairs(Connection& connection);
    Step readAhead(Connection& connection);
    // Resets a connection given up on before its reply, and tells the owner
    // that a pair of that peer on this channel was lost.
    void giveUp(Connection& connection);
    Step completed(Connection& connection, QByteArray from, QByteArray msg);
    void answered(BookedConnection& connection, const QByteArray& reply16) override;
    Step reply(Connection& connection, const QByteArray& reply16);
    Step sendReply(Connection& connection);
    // What OpenSSL wants after a call that did not finish; false: the
    // connection failed and is closed.
    bool waitFor(Connection& connection, int result);
    void expired(BookedConnection& connection) override;

    std::shared_ptr<secure_channel::Context> m_context;
    std::shared_ptr<TrustStore> m_trust;
    std::array<Route, 2> m_routes;
    const int m_handshakeLimitMs;
};

}  // namespace transport
