/*
 * Runs both ends of one exchange with blocking socket calls: the client connects, sends a request
 * already framed by field() and waits for 16 bytes, while serveBare() reads two framed fields,
 * replies and waits for the client to close. BareServer binds and listens in its constructor, so
 * port is usable once the object exists; its thread then accepts until the destructor shuts the
 * listening socket down. Both sides read through readExactly(), since TCP may split the bytes
 * anywhere.
 */
#include "bench/support/BareExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

// The server side of one exchange, done with blocking calls.
void serveBare(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buffer[10000];
    for (int i = 0; i < 2; ++i) {
        // The fifth byte stays zero and ends the string for atoi; four digits give at most 9999,
        // which fits the buffer.
        char digits[5] = {};
        if (!readExactly(fd, digits, 4)) return (void)::close(fd);
        const int length = std::atoi(digits);
        if (length > 0 && !readExactly(fd, buffer, length)) return (void)::close(fd);
    }
    ::send(fd, "OK              ", 16, MSG_NOSIGNAL);
    // Ends on 0 after a FIN or on -1 after a reset.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }  // the client closes first
    ::close(fd);
}

}  // namespace

QByteArray field(const QByteArray& bytes) {
    // "bench" becomes "0005bench"; more than 9999 bytes would widen the prefix past the four
    // digits that the reader takes.
    return QByteArray::number(bytes.size()).rightJustified(4, '0') + bytes;
}

bool readExactly(int fd, char* buffer, int n) {
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<int>(r);
    }
    return true;
}

int noDelaySocket(int flags) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

sockaddr_in loopbackAddress(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool barePostTo(const sockaddr_in& address, const QByteArray& request, char* reply,
                bool closeAbortively) {
    const int fd = noDelaySocket();
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size() &&
        readExactly(fd, reply, 16);
    if (closeAbortively) {
        // On with zero seconds: close() then sends a reset at once.
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(fd);
    return ok;
}

bool barePost(quint16 port, const QByteArray& request, char* reply, bool closeAbortively) {
    return barePostTo(loopbackAddress(port), request, reply, closeAbortively);
}

BareServer::BareServer(bool threadPerConnection) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopbackAddress(0);
    // The baseline is meaningless without its server: a benchmark stops here.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 128) != 0)
        throw std::runtime_error("bare server: cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    m_thread = std::thread([this, threadPerConnection] {
        for (;;) {
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0) return;
            if (threadPerConnection)
                std::thread(serveBare, fd).detach();
            else
                serveBare(fd);
        }
    });
}

BareServer::~BareServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    // The shutdown wakes a blocked accept, which close alone need not do, so the loop returns and
    // the join can finish. Detached connection threads are not waited for.
    m_thread.join();
}

}  // namespace bench
