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
// each answered with its 16-byte reply before the next is read; the pairs go
// to the queue of the server the connection's protocol names (mail or
// chat), with the same bounds as there and the peer's fingerprint.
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

    // In the order a connection meets them.
    void acceptOne() override;
    void handshake(Connection& connection);
    // Reads the next pair, within the bounds of a new exchange.
    void startPair(Connection& connection);
    void serve(BookedConnection& connection, quint32 events) override;
    void readPairs(Connection& connection);
    bool feed(Connection& connection);
    void completed(Connection& connection, QByteArray from, QByteArray msg);
    void answered(BookedConnection& connection, const QByteArray& reply16) override;
    void reply(Connection& connection, const QByteArray& reply16);
    void sendReply(Connection& connection);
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
