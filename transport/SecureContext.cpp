#include "transport/SecureContext.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace secure_channel {

namespace {

// How long a ticket can be resumed: a working session's chat lines and
// mails, not days.
constexpr long kTicketLifetimeSeconds = 600;

// The key exchange's groups, the same whatever the system's OpenSSL
// configuration prefers: both ends are ours, and X25519 costs a fraction of
// P-384 (a configuration that puts P-384 first made the key exchange most of
// a handshake's CPU). P-256 stays as the second, as the keys may be P-256.
constexpr char kGroups[] = "X25519:P-256";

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
                      SSL_CTX_set1_groups_list(ctx, kGroups) == 1 &&
                      SSL_CTX_use_certificate(ctx, identity.certificate.get()) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, identity.key.get()) == 1 &&
                      SSL_CTX_check_private_key(ctx) == 1;
    if (!made) {
        SSL_CTX_free(ctx);
        return;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, checkPeer);
    // A peer met again resumes with a ticket (TLS 1.3, still with a fresh
    // key exchange): the handshake's signatures and certificates were most
    // of a chat line's cost to many users. The ticket is sealed with the
    // server's own ticket key, so only the instance that proved its key
    // can resume it; the certificates proved then travel in the session
    // and are checked against the pins again on every resumption. The
    // client keeps the sessions itself (takeSession), never OpenSSL's cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, side == Side::Server ? 1 : 0);
    SSL_CTX_set_timeout(ctx, kTicketLifetimeSeconds);
    // OpenSSL resumes a session whose peer had to show a certificate only
    // within the context it was made in.
    static constexpr unsigned char kSessionContext[] = "zaravu-6713";
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    if (side == Side::Server) SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, nullptr);
    m_ctx = ctx;
}

Context::~Context() {
    for (auto& [peer, connection] : m_connections) close(connection);
    for (auto& [peer, kept] : m_sessions) SSL_SESSION_free(kept.session);
    if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
}

void Context::drop(std::map<QByteArray, Kept>::iterator kept) const {
    SSL_SESSION_free(kept->second.session);
    m_sessions.erase(kept);
}

SSL_SESSION* Context::takeSession(const QByteArray& peer,
                                  const std::optional<QByteArray>& expected) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(peer);
    if (found == m_sessions.end()) return nullptr;
    // A ticket is used once: two posts at once to one peer resume one and
    // make the other afresh.
    SSL_SESSION* session = found->second.session;
    const bool sameKey = !expected || *expected == found->second.fingerprint;
    if (!sameKey) {
        drop(found);
        return nullptr;
    }
    m_sessions.erase(found);
    return session;
}

void Context::keepSession(const QByteArray& peer, SSL* ssl, const QByteArray& fingerprint) const {
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (session == nullptr) return;
    if (SSL_SESSION_is_resumable(session) != 1 || fingerprint.isEmpty()) {
        SSL_SESSION_free(session);
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_sessions.find(peer); found != m_sessions.end()) drop(found);
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->second.age < oldest->second.age) oldest = it;
        drop(oldest);
    }
    m_sessions.emplace(peer, Kept{session, fingerprint, m_kept++});
}

void Context::close(Connection& connection) {
    // The peer sees the end of a kept connection as after any exchange; its
    // answer is not waited for.
    SSL_shutdown(connection.ssl);
    SSL_free(connection.ssl);
    if (connection.fd >= 0) ::close(connection.fd);
    connection.ssl = nullptr;
    connection.fd = -1;
}

std::optional<Context::Connection> Context::takeConnection(
    const QByteArray& peer, const std::optional<QByteArray>& expected) const {
    std::optional<Connection> taken;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_connections.find(peer);
        if (found == m_connections.end()) return std::nullopt;
        taken = found->second;
        m_connections.erase(found);
    }
    const bool young =
        std::chrono::steady_clock::now() - taken->kept < std::chrono::milliseconds(kKeptMs);
    const bool sameKey = !expected || *expected == taken->fingerprint;
    // Between exchanges the peer sends nothing: anything to read is its
    // close (or a reset), and the connection is of no more use.
    pollfd ready{taken->fd, POLLIN, 0};
    const bool open = ::poll(&ready, 1, 0) == 0;
    if (young && sameKey && open) return taken;
    close(*taken);
    return std::nullopt;
}

void Context::keepConnection(const QByteArray& peer, Connection connection) const {
    connection.kept = std::chrono::steady_clock::now();
    std::vector<Connection> closing;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            const bool aged =
                connection.kept - it->second.kept >= std::chrono::milliseconds(kKeptMs);
            if (it->first == peer || aged ||
                (m_connections.size() >= kMaxSessions && it == m_connections.begin())) {
                closing.push_back(it->second);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        m_connections.emplace(peer, connection);
    }
    for (Connection& old : closing) close(old);
}

void Context::closeConnections() const {
    std::map<QByteArray, Connection> closing;
    {
        const std::lock_guard lock(m_mutex);
        closing.swap(m_connections);
    }
    for (auto& [peer, connection] : closing) close(connection);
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
