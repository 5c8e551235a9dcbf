#pragma once

#include <QByteArray>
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
};

// OpenSSL writes with write(), not send(MSG_NOSIGNAL): on a thread that
// calls it, a peer gone away must fail the write, not end the program.
void blockBrokenPipe();

// The peer's fingerprint once the handshake is done; empty without one.
QByteArray peerFingerprint(SSL* ssl);
// The protocol ALPN settled on: "" when none.
QByteArray selectedProtocol(SSL* ssl);

}  // namespace secure_channel
