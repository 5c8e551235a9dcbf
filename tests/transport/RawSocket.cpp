#include "tests/transport/RawSocket.h"

#include "tests/support/WaitedPost.h"
#include "transport/NMMsg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <stdexcept>

RawSocket::RawSocket(quint16 port, bool blocking, const char* source) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return;
    if (source != nullptr) {
        // A port taken by bind lies where a listener's free port is sought,
        // and a TIME_WAIT socket on it would keep a later listener off it:
        // such a socket closes with a reset.
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        // The port stays zero, so bind fixes the address and the kernel picks a free port.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    // This must precede connect, which then returns with EINPROGRESS instead of waiting. Such a
    // socket is kept, so connected() is true even while the handshake is pending.
    if (!blocking) ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && !(errno == EINPROGRESS && !blocking)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawSocket::~RawSocket() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RawSocket::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; SIGPIPE would by default end the test process.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

bool RawSocket::peerClosed() const {
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void RawSocket::finishSending() {
    ::shutdown(m_fd, SHUT_WR);
}

void RawSocket::resetOnClose() {
    const linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(m_fd);
    // Keeps the destructor from closing a descriptor number that may have been reused by then.
    m_fd = -1;
}

std::optional<QByteArray> RawSocket::readUntilClosed(int ms) {
    QByteArray got;
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // Each round waits for what remains of one overall deadline, so a peer that trickles bytes
        // cannot stretch the wait. On expiry the bytes gathered so far are dropped.
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;  // closed (or reset): the server let go
        got.append(buffer, n);
    }
}

RawSocket::Ending RawSocket::ending(int ms) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return Ending::Open;
        char buffer[256];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == ECONNRESET) return Ending::Reset;
        if (n == 0) return Ending::Closed;
        if (n < 0 && errno != EINTR && errno != EAGAIN) return Ending::Closed;
    }
}

QByteArray RawSocket::read(int n, int ms) {
    QByteArray got;
    QDeadlineTimer deadline(ms);
    // Each recv asks for no more than is missing, leaving later bytes in the socket: with n = 16
    // and 10 read, it asks for 6.
    while (got.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        char buffer[64];
        const ssize_t r =
            ::recv(m_fd, buffer, std::min<qsizetype>(sizeof buffer, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buffer, r);
    }
    return got;
}

// Lengths are zero-padded to four digits: "me" and "hello" give "0002me0005hello". Padding never
// truncates, so 10000 bytes would get a five-digit length.
QByteArray pairBytes(const QByteArray& from, const QByteArray& msg) {
    return QByteArray::number(from.size()).rightJustified(4, '0') + from +
           QByteArray::number(msg.size()).rightJustified(4, '0') + msg;
}

QByteArray rawPost(quint16 port, const QByteArray& from, const QByteArray& msg,
                   const char* source) {
    RawSocket socket(port, true, source);
    if (!socket.connected() || !socket.send(pairBytes(from, msg))) return {};
    return socket.read(16, 10000);
}

QByteArray loopbackPeer(int n) {
    return "127.0.1." + QByteArray::number(1 + n);
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

QByteArray clientPost(quint16 port, const QByteArray& from, const QByteArray& text) {
    TNMMsg msg;
    msg.Host = "127.0.0.1";
    msg.Port = port;
    msg.TimeOut = 20000;
    msg.FromName = from;
    return testing_support::waitedPost(msg, text);
}

bool acceptQueueFull(int listener) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // The comparison is strict because the kernel queues one connection beyond the limit: with
    // backlog 0, one waiting connection gives 1 > 0.
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // For a listener: tcpi_unacked is the queue's length, tcpi_sacked its limit.
    return info.tcpi_unacked > info.tcpi_sacked;
}

int loopbackListener(int backlog, quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no loopback listener");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Bound with port zero, so the chosen port is known only after getsockname. The caller owns
    // the returned descriptor.
    port = ntohs(address.sin_port);
    return fd;
}

FullBacklogListener::FullBacklogListener() {
    m_fd = loopbackListener(0, m_port);
    // Blocking fillers would hang here once the queue is full. Their handshakes may still be under
    // way on return, so wait for full() before relying on it.
    for (int i = 0; i < 4; ++i) m_fillers.push_back(std::make_unique<RawSocket>(m_port, false));
}

FullBacklogListener::~FullBacklogListener() {
    m_fillers.clear();
    if (m_fd >= 0) ::close(m_fd);
}

bool FullBacklogListener::full() const {
    return acceptQueueFull(m_fd);
}
