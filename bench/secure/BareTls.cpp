#include "bench/secure/BareTls.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

int acceptAny(int /*preverified*/, X509_STORE_CTX* /*store*/) {
    return 1;
}

SSL_CTX* contextOf(const secure_identity::Identity& identity, const char* groups, bool server) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (groups != nullptr) SSL_CTX_set1_groups_list(ctx, groups);
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx, identity.certificate.get());
    SSL_CTX_use_PrivateKey(ctx, identity.key.get());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    return ctx;
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

QByteArray field(const QByteArray& bytes) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(bytes.size()));
    return QByteArray(digits, 4) + bytes;
}

bool readFully(SSL* ssl, char* buffer, int size) {
    for (int got = 0; got < size;) {
        const int n = SSL_read(ssl, buffer + got, size - got);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

}  // namespace

BareTls::BareTls(const secure_identity::Identity& identity, const char* groups)
    : m_client(contextOf(identity, groups, false)), m_server(contextOf(identity, groups, true)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // The baseline is meaningless without its server: the bench stops here.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0) {
        std::perror("bare TLS server");
        std::exit(1);
    }
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

BareTls::~BareTls() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(m_client);
    SSL_CTX_free(m_server);
}

void BareTls::serve() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        noDelay(fd);
        SSL* ssl = SSL_new(m_server);
        SSL_set_fd(ssl, fd);
        char header[4];
        char bytes[10000];
        bool read = SSL_accept(ssl) == 1;
        for (int i = 0; read && i < 2; ++i) {
            read = readFully(ssl, header, 4);
            const int size = read ? std::atoi(QByteArray(header, 4).constData()) : 0;
            read = read && readFully(ssl, bytes, size);
        }
        if (read) SSL_write(ssl, "OK              ", 16);
        SSL_free(ssl);
        ::close(fd);
    }
}

bool BareTls::exchange(const QByteArray& from, const QByteArray& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    noDelay(fd);
    const sockaddr_in address = loopback(m_port);
    bool done = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    SSL* ssl = SSL_new(m_client);
    SSL_set_fd(ssl, fd);
    const QByteArray request = field(from) + field(text);
    char reply[16];
    done =
        done && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.constData(), static_cast<int>(request.size())) == request.size() &&
        readFully(ssl, reply, sizeof reply);
    SSL_free(ssl);
    ::close(fd);
    return done;
}

}  // namespace bench
