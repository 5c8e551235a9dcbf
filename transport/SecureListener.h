#pragma once

#include <QByteArray>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transport/ServerLimits.h"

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
class SecureListener {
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
    ~SecureListener();
    SecureListener(const SecureListener&) = delete;
    SecureListener& operator=(const SecureListener&) = delete;

    // Listens on all local IPv4 addresses; the port, or 0 (errno tells why).
    quint16 listen(quint16 port);
    // Answers a deferred pair; from any thread.
    void answer(quint64 ticket, const QByteArray& reply16);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    using Deadlines = std::multimap<Clock::time_point, Connection*>;

    void run();
    int waitTimeoutMs() const;
    void expireDeadlines();
    void acceptOne();
    void takeAnswers();
    void serve(Connection& connection);
    void handshake(Connection& connection);
    void readPairs(Connection& connection);
    bool feed(Connection& connection);
    void completed(Connection& connection, QByteArray from, QByteArray msg);
    void reply(Connection& connection, const QByteArray& reply16);
    void sendReply(Connection& connection);
    // What OpenSSL wants after a call that did not finish; false: the
    // connection failed and is closed.
    bool waitFor(Connection& connection, int result);
    void setDeadline(Connection& connection, Clock::time_point when);
    void watch(Connection& connection, quint32 events);
    void close(Connection& connection);

    std::shared_ptr<secure_channel::Context> m_context;
    std::shared_ptr<TrustStore> m_trust;
    std::array<Route, 2> m_routes;
    const int m_handshakeLimitMs;
    const ServerLimits m_limits;
    int m_listenFd = -1;
    int m_epollFd = -1;
    int m_eventFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};

    // Worker thread only.
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<quint32, int> m_perPeer;
    std::unordered_map<quint64, Connection*> m_waitingForReply;
    Deadlines m_deadlines;
    quint64 m_lastTicket = 0;

    std::mutex m_answersMutex;
    std::vector<std::pair<quint64, QByteArray>> m_answers;
};

}  // namespace transport
