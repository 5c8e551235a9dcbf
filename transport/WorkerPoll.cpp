#include "transport/WorkerPoll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "transport/SecureContext.h"
#include "transport/Wire.h"

namespace transport {

namespace {
// Room for a burst of connection attempts while the worker is busy.
constexpr int kListenBacklog = 1024;
constexpr int kEventsPerWait = 256;
// Tags of the two descriptors in the epoll set that are not connections.
constexpr quint64 kListenTag = 1;
// Tags share the epoll data union with BookedConnection pointers; no object lives at address 1 or
// 2, so the values can't be confused.
constexpr quint64 kWakeTag = 2;
}  // namespace

WorkerPoll::~WorkerPoll() {
    stop();
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_epollFd >= 0) ::close(m_epollFd);
}

quint16 WorkerPoll::listen(quint16 port) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return 0;
    // A port whose earlier connections are in TIME_WAIT can be listened on again at once.
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, kListenBacklog) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd < 0 || m_thread.wakeFd() < 0) return 0;
    epoll_event listenEvent{EPOLLIN, {.u64 = kListenTag}};
    epoll_event wakeEvent{EPOLLIN, {.u64 = kWakeTag}};
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_listenFd, &listenEvent) != 0 ||
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_thread.wakeFd(), &wakeEvent) != 0)
        return 0;
    m_thread.start([this](const std::stop_token& token) { run(token); });
    return ntohs(address.sin_port);
}

void WorkerPoll::stop() {
    m_thread.stop();
}

void WorkerPoll::answer(quint64 ticket, const QByteArray& reply16) {
    {
        std::lock_guard lock(m_answersMutex);
        m_answers.emplace_back(ticket, reply16);
    }
    m_thread.wake();
}

int WorkerPoll::accept(quint32& peerIp) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) peerIp = ntohl(address.sin_addr.s_addr);
    return fd;
}

void WorkerPoll::pauseAccepting(Clock::time_point until) {
    // An empty mask keeps the socket registered; left at EPOLLIN, a waiting connection would end
    // every wait at once.
    epoll_event none{0, {.u64 = kListenTag}};
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &none);
    m_acceptPausedUntil = until;
}

void WorkerPoll::watch(BookedConnection& connection, quint32 events) {
    // Saves a system call when the mask is unchanged.
    if (connection.inSet && connection.watched == events) return;
    epoll_event event{events, {.ptr = &connection}};
    ::epoll_ctl(m_epollFd, connection.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event);
    connection.inSet = true;
    connection.watched = events;
}

void WorkerPoll::run(const std::stop_token& token) {
    secure_channel::blockBrokenPipe();  // the private listener's sessions
    epoll_event events[kEventsPerWait];
    while (!token.stop_requested()) {
        const int count = ::epoll_wait(m_epollFd, events, kEventsPerWait, waitTimeoutMs());
        if (count < 0 && errno != EINTR) break;
        woken();
        for (int i = 0; i < count; ++i) {
            const quint64 tag = events[i].data.u64;
            if (tag == kListenTag) {
                acceptOne();
            } else if (tag == kWakeTag) {
                takeAnswers();
            } else {
                auto* connection = static_cast<BookedConnection*>(events[i].data.ptr);
                // An earlier event of this batch may have closed it.
                if (m_book.holds(connection)) serve(*connection, events[i].events);
            }
        }
        served();
        expireDeadlines();
    }
}

int WorkerPoll::waitTimeoutMs() const {
    std::optional<Clock::time_point> next = m_acceptPausedUntil;
    for (const std::optional<Clock::time_point>& other : {wakeBy(), m_book.nextDeadline()})
        if (other) next = next ? std::min(*next, *other) : *other;
    if (!next) return -1;
    // Rounded up: with 0.3 ms left, rounding down would give 0 and spin until the deadline. A
    // deadline already past gives 0, and none at all gives -1, an endless wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void WorkerPoll::takeAnswers() {
    m_thread.takeWake();
    std::vector<std::pair<quint64, QByteArray>> answers;
    {
        std::lock_guard lock(m_answersMutex);
        answers.swap(m_answers);
    }
    for (const auto& [ticket, reply16] : answers) {
        // Gone, or past its limit: the reply has nobody to go to.
        if (BookedConnection* connection = m_book.takeAwaiting(ticket))
            answered(*connection, reply16);
    }
}

void WorkerPoll::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    if (m_acceptPausedUntil && *m_acceptPausedUntil <= now) {
        m_acceptPausedUntil.reset();
        epoll_event listenEvent{EPOLLIN, {.u64 = kListenTag}};
        ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &listenEvent);
    }
    while (BookedConnection* connection = m_book.takeExpired(now)) {
        if (connection->ticket == 0) {
            expired(*connection);  // silence, a limit, or the linger after the reply
            continue;
        }
        // The owner did not decide in time: no "OK".
        m_book.stopAwaiting(*connection);
        static const QByteArray error = paddedReply("ERROR");
        answered(*connection, error);
    }
}

}  // namespace transport
