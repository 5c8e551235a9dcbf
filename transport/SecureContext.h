#pragma once

#include <QByteArray>
#include <memory>

#include "transport/SecureIdentity.h"

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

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

private:
    SSL_CTX* m_ctx = nullptr;
};

// OpenSSL writes with write(), not send(MSG_NOSIGNAL): on a thread that
// calls it, a peer gone away must fail the write, not end the program.
void blockBrokenPipe();

// The peer's fingerprint once the handshake is done; empty without one.
QByteArray peerFingerprint(SSL* ssl);
// The protocol ALPN settled on: "" when none.
QByteArray selectedProtocol(SSL* ssl);

}  // namespace secure_channel
