#pragma once

#include <QByteArray>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "transport/SecureIdentity.h"

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;
using SSL_SESSION = struct ssl_session_st;

// The TLS settings of the private channel, for both ends: TLS 1.3 only, this
// instance's certificate always presented, the peer's certificate required
// and checked (self-signed, valid now, an Ed25519 or P-256 key). Which key a
// peer may have is the caller's question, answered by its fingerprint.
namespace secure_channel {

// What a connection carries, told by ALPN so that the pairs themselves stay
// the ones of the plain wire.
inline constexpr char kMailProtocol[] = "zaravu-correo";
inline constexpr char kChatProtocol[] = "zaravu-charla";

class Context {
public:
    enum class Side { Client, Server };
    // Null context (valid() false) when OpenSSL cannot make one.
    Context(const secure_identity::Identity& identity, Side side);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool valid() const { return m_ctx != nullptr; }
    SSL_CTX* get() const { return m_ctx; }

    // The client's sessions to resume, one per peer ("host:port"), each
    // with the key the peer proved when it was made. A session is taken
    // for one connection only when that key is the one expected (any, when
    // none is); one kept for another key is dropped. Null: none to resume.
    SSL_SESSION* takeSession(const QByteArray& peer,
                             const std::optional<QByteArray>& expected) const;
    // Keeps the connection's latest session for `peer` when it can be
    // resumed, in place of any kept before.
    void keepSession(const QByteArray& peer, SSL* ssl, const QByteArray& fingerprint) const;
    // Sessions kept at most: one per peer, the oldest going first.
    static constexpr std::size_t kMaxSessions = 1024;

    // A client's connection kept open after its exchange, for the next one
    // to the same peer over the same protocol: a line to many users then
    // costs a write and a read per user, not a handshake.
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;
        QByteArray fingerprint;  // the key the peer proved on it
        std::chrono::steady_clock::time_point kept{};
    };
    // The connection kept for `peer` (one per "host:port/protocol"), taken
    // out, when the key it proved is the one expected (any, when none is),
    // it is younger than kKeptMs and the peer has not closed it; one that is
    // none of these is closed. None: a new connection is to be made.
    std::optional<Connection> takeConnection(const QByteArray& peer,
                                             const std::optional<QByteArray>& expected) const;
    // Keeps an answered connection for `peer`, closing any kept before it
    // and those that have aged past kKeptMs.
    void keepConnection(const QByteArray& peer, Connection connection) const;
    // Below the listener's wait for a kept connection's next pair
    // (ServerLimits::keptIdleMs, 10 s), so that the client lets go first.
    static constexpr int kKeptMs = 8000;
    // Lets go of every kept connection; the sessions stay to be resumed.
    void closeConnections() const;
    static void close(Connection& connection);

private:
    struct Kept {
        SSL_SESSION* session = nullptr;
        QByteArray fingerprint;
        quint64 age = 0;  // when it was kept, in keepSession calls
    };
    void drop(std::map<QByteArray, Kept>::iterator kept) const;

    SSL_CTX* m_ctx = nullptr;
    mutable std::mutex m_mutex;  // exchanges run on threads of their own
    mutable std::map<QByteArray, Kept> m_sessions;
    mutable quint64 m_kept = 0;
    mutable std::map<QByteArray, Connection> m_connections;
};

// OpenSSL writes with write(), not send(MSG_NOSIGNAL): on a thread that
// calls it, a peer gone away must fail the write, not end the program.
void blockBrokenPipe();

// The peer's fingerprint once the handshake is done; empty without one.
QByteArray peerFingerprint(SSL* ssl);
// The protocol ALPN settled on: "" when none.
QByteArray selectedProtocol(SSL* ssl);

}  // namespace secure_channel
