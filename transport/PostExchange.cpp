#include "transport/PostExchange.h"

#include <QHostInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/ServerLimits.h"
#include "transport/Wire.h"

namespace transport {

PostExchange::PostExchange(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host,
                           quint16 port, QByteArray request, int timeOutMs, int replyTimeOutMs,
                           std::function<void()> onEnd)
    : m_waiter(std::move(waiter)),
      m_request(std::move(request)),
      m_port(port),
      m_timeOutMs(timeOutMs),
      m_replyTimeOutMs(replyTimeOutMs),
      m_onEnd(std::move(onEnd)) {
    // A dotted address goes straight to the connection, with no lookup.
    in_addr address{};
    if (::inet_pton(AF_INET, host.constData(), &address) == 1) {
        connectTo(ntohl(address.s_addr));
        return;
    }
    startStage(Stage::LookingUp, m_timeOutMs);
    m_lookupContext = std::make_unique<QObject>();
    m_lookupId = QHostInfo::lookupHost(QString::fromLatin1(host), m_lookupContext.get(),
                                       [this](const QHostInfo& info) { lookedUp(info); });
}

PostExchange::~PostExchange() {
    if (m_lookupId >= 0) QHostInfo::abortHostLookup(m_lookupId);
    if (m_fd >= 0) ::close(m_fd);
}

void PostExchange::driveFromLoop() {
    m_fromLoop = true;
    if (m_outcome != Outcome::Running) return;
    startTimer();
    if (m_wanted != 0) syncWatch();
}

void PostExchange::startStage(Stage stage, int boundMs) {
    m_stage = stage;
    m_deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    if (m_fromLoop) startTimer();
}

void PostExchange::startTimer() {
    if (!m_timer) {
        m_timer.emplace();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(&*m_timer, &QTimer::timeout, [this] { timedOut(); });
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    m_timer->start(static_cast<int>(std::max<decltype(left)>(left, 0)));
}

void PostExchange::lookedUp(const QHostInfo& info) {
    m_lookupId = -1;
    if (m_outcome != Outcome::Running) return;
    for (const QHostAddress& address : info.addresses()) {
        bool isIPv4 = false;
        const quint32 ip = address.toIPv4Address(&isIPv4);
        if (isIPv4) return connectTo(ip);
    }
    const std::string why = info.error() == QHostInfo::NoError
                                ? std::string("the name has no IPv4 address")
                                : info.errorString().toStdString();
    fail(SockErrorKind::UnknownName, why);
}

void PostExchange::connectTo(quint32 ip) {
    m_stage = Stage::Connecting;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return failWithErrno(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(ip);
    int rc;
    do rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) return failWithErrno(errno);
    // On a near peer the connection is often made by now: send at once,
    // and wait for the socket to be writable only if the send cannot go.
    sendRequest();
}

void PostExchange::sendRequest() {
    while (m_sent < m_request.size()) {
        const ssize_t n =
            ::send(m_fd, m_request.constData() + m_sent, m_request.size() - m_sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Still connecting: TimeOut bounds the connection. (When the
            // first send goes at once, its bound is never started.)
            if (m_stage == Stage::Connecting) {
                if (m_sent > 0)
                    startExchanging();
                else
                    startStage(Stage::Connecting, m_timeOutMs);
            }
            return watch(EPOLLOUT);
        }
        if (n < 0) return failWithErrno(errno);
        m_sent += n;
    }
    if (m_stage == Stage::Connecting) startExchanging();
    watch(EPOLLIN);
}

void PostExchange::writable() {
    if (m_stage == Stage::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return failWithErrno(error);
        startExchanging();
    }
    sendRequest();
}

void PostExchange::readable() {
    char buffer[transport::kReplySize];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, transport::kReplySize - m_reply.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A server that closes before replying in full gives a short or
        // empty reply: the fields were handed over. A reset is a socket
        // error: the server gave the pair up.
        if (n < 0) return failWithErrno(errno);
        if (n == 0) return end(Outcome::Replied);
        m_reply.append(buffer, n);
        if (m_reply.size() == transport::kReplySize) return end(Outcome::Replied);
    }
}

void PostExchange::watch(quint32 events) {
    m_wanted = events;
    if (m_fromLoop) syncWatch();
}

void PostExchange::syncWatch() {
    if (m_watched == m_wanted) return;
    if (!m_waiter->watch(m_fd, m_watched != 0, m_wanted, this)) return failWithErrno(errno);
    m_watched = m_wanted;
}

void PostExchange::ready(quint32) {
    if (m_outcome != Outcome::Running) return;
    if (m_wanted == EPOLLOUT)
        writable();
    else
        readable();
}

void PostExchange::timedOut() {
    if (m_outcome != Outcome::Running) return;
    switch (m_stage) {
        case Stage::LookingUp:
            return fail(SockErrorKind::NameTimedOut, "the name did not resolve in time");
        case Stage::Connecting:
            return fail(SockErrorKind::ConnectTimedOut, "no connection in time");
        case Stage::Exchanging:
            return fail(SockErrorKind::NoReply, "no reply in time");
    }
}

void PostExchange::failWithErrno(int error) {
    // Before the fields are all out, a broken connection loses the pair.
    SockErrorKind kind = sockErrorKindOf(error);
    if (m_stage == Stage::Exchanging && kind == SockErrorKind::Refused)
        kind = SockErrorKind::ConnectionLost;
    fail(kind, std::strerror(error));
}

void PostExchange::fail(SockErrorKind kind, std::string error) {
    m_kind = kind;
    m_error = std::move(error);
    end(Outcome::Failed);
}

void PostExchange::end(Outcome outcome) {
    m_outcome = outcome;
    if (m_timer) m_timer->stop();
    if (m_fd >= 0) {
        // The client closes first. Once the whole reply is in, it closes
        // abortively, so that no TIME_WAIT socket stays behind for each
        // pair: a long message would otherwise run out of local ports.
        // The peer sees the reset only after its reply has been sent.
        if (outcome == Outcome::Replied && m_reply.size() == transport::kReplySize) {
            const linger abortive{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    m_onEnd();
}

}  // namespace transport
