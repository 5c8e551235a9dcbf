#pragma once
// The baseline of the private channel's chat figure: a TLS 1.3 handshake
// with both certificates, the line and its 16-byte reply, by bare blocking
// OpenSSL calls on loopback; no trust store, no threads per post, no queue.

#include <QByteArray>
#include <QtGlobal>
#include <thread>

#include "transport/SecureIdentity.h"

using SSL_CTX = struct ssl_ctx_st;

namespace bench {

class BareTls {
public:
    // Both ends with `identity`'s certificate, each requiring the other's;
    // the key exchange in `groups` (OpenSSL's list), or as the system's
    // configuration says when null.
    BareTls(const secure_identity::Identity& identity, const char* groups);
    ~BareTls();
    BareTls(const BareTls&) = delete;
    BareTls& operator=(const BareTls&) = delete;

    // One connection: a full handshake, the pair, the reply; false when any
    // step failed.
    bool exchange(const QByteArray& from, const QByteArray& text);

private:
    void serve();

    SSL_CTX* m_client = nullptr;
    SSL_CTX* m_server = nullptr;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

}  // namespace bench
