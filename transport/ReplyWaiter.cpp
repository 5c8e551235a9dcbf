#include "transport/ReplyWaiter.h"

#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

ReplyWaiter::ReplyWaiter() : m_epollFd(::epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epollFd < 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(m_epollFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { dispatch(); });
}

ReplyWaiter::~ReplyWaiter() {
    m_notifier.reset();
    if (m_epollFd >= 0) ::close(m_epollFd);
}

bool ReplyWaiter::watch(int fd, bool added, quint32 events, Client* client) {
    if (m_epollFd < 0) return false;
    epoll_event event{events, {.ptr = client}};
    return ::epoll_ctl(m_epollFd, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReplyWaiter::dispatch() {
    epoll_event events[8];
    int count;
    do count = ::epoll_wait(m_epollFd, events, 8, 0);
    while (count < 0 && errno == EINTR);
    // Each exchange closes its socket when it ends, which takes it out
    // of the set, so no event below refers to an exchange that is gone.
    for (int i = 0; i < count; ++i)
        static_cast<Client*>(events[i].data.ptr)->ready(events[i].events);
}
