#include "transport/SecureContext.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <csignal>
#include <cstring>

namespace secure_channel {

namespace {

// Self-signed certificates fail the chain check by construction; the chain
// has nothing to say here, the fingerprint does. What still counts is that
// the one certificate is sound.
int checkPeer(int /*preverified*/, X509_STORE_CTX* store) {
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 0;
    return secure_identity::acceptable(X509_STORE_CTX_get_current_cert(store)) ? 1 : 0;
}

QByteArray wireProtocols() {
    QByteArray list;
    for (const char* name : {kMailProtocol, kChatProtocol}) {
        list += static_cast<char>(std::strlen(name));
        list += name;
    }
    return list;
}

int selectProtocol(SSL* /*ssl*/, const unsigned char** out, unsigned char* outSize,
                   const unsigned char* in, unsigned int inSize, void* /*arg*/) {
    static const QByteArray ours = wireProtocols();
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(
            &chosen, outSize, reinterpret_cast<const unsigned char*>(ours.constData()),
            static_cast<unsigned int>(ours.size()), in, inSize) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;  // a client that names none of ours
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Context::Context(const secure_identity::Identity& identity, Side side) {
    if (!identity.key || !identity.certificate) return;
    SSL_CTX* ctx = SSL_CTX_new(side == Side::Client ? TLS_client_method() : TLS_server_method());
    if (ctx == nullptr) return;
    const bool made = SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                      SSL_CTX_use_certificate(ctx, identity.certificate.get()) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, identity.key.get()) == 1 &&
                      SSL_CTX_check_private_key(ctx) == 1;
    if (!made) {
        SSL_CTX_free(ctx);
        return;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, checkPeer);
    // Every connection is one exchange: tickets to resume would only be
    // state to keep, and each connection proves both keys afresh.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    if (side == Side::Server) SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, nullptr);
    m_ctx = ctx;
}

Context::~Context() {
    if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
}

QByteArray peerFingerprint(SSL* ssl) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    QByteArray fingerprint = secure_identity::fingerprintOf(certificate);
    X509_free(certificate);
    return fingerprint;
}

QByteArray selectedProtocol(SSL* ssl) {
    const unsigned char* data = nullptr;
    unsigned int size = 0;
    SSL_get0_alpn_selected(ssl, &data, &size);
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

void blockBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace secure_channel
