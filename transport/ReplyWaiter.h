#pragma once

#include <QSocketNotifier>
#include <QtGlobal>
#include <memory>

// Every exchange of the clients of one thread waits on one epoll set, and
// the event loop watches only that set, through one socket notifier. A notifier
// per exchange would be added to and taken from the event loop's poll set on
// every post, and under GLib each change wakes the loop (an eventfd write)
// and costs it another turn.
class ReplyWaiter {
public:
    class Client {
    public:
        virtual void ready(quint32 events) = 0;

    protected:
        ~Client() = default;
    };

    ReplyWaiter();
    ~ReplyWaiter();
    ReplyWaiter(const ReplyWaiter&) = delete;
    ReplyWaiter& operator=(const ReplyWaiter&) = delete;

    // Watches fd for events (EPOLLIN or EPOLLOUT) on behalf of client; the
    // registration goes when fd is closed. False when it cannot be watched.
    bool watch(int fd, bool added, quint32 events, Client* client);

private:
    void dispatch();

    int m_epollFd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
