#pragma once

#include <QByteArray>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/WorkerThread.h"
#include "transport/ConnectionBook.h"
#include "transport/ServerLimits.h"

namespace transport {

// A listener's worker thread: one epoll set over the listening socket, every
// connection of the listener's book and an eventfd by which the owner's
// thread hands deferred replies over, with the book's deadlines giving the
// wait its time-out. A listener derives from it and serves the events;
// its destructor calls stop() first, so that no event reaches a listener
// half gone.
class WorkerPoll {
public:
    WorkerPoll(const WorkerPoll&) = delete;
    WorkerPoll& operator=(const WorkerPoll&) = delete;

    // Listens on all local IPv4 addresses and starts the worker. Returns the
    // port listened on, 0 on failure (errno tells why).
    quint16 listen(quint16 port);
    // Answers a deferred pair; from any thread.
    void answer(quint64 ticket, const QByteArray& reply16);

protected:
    using Clock = BookedConnection::Clock;

    explicit WorkerPoll(const ServerLimits& limits) : m_book(limits) {}
    virtual ~WorkerPoll();  // closes every socket
    // Stops the worker: no event is served after it returns.
    void stop();

    // The events, on the worker thread.
    virtual void acceptOne() = 0;  // the listening socket is readable
    virtual void serve(BookedConnection& connection, quint32 events) = 0;
    // A deferred pair's reply: the owner's, or "ERROR" when its decision's
    // limit passed.
    virtual void answered(BookedConnection& connection, const QByteArray& reply16) = 0;
    // Any other deadline passed: the connection is to close.
    virtual void expired(BookedConnection& connection) = 0;
    // Before a wake's events are served, and after them (before the
    // deadlines are looked at).
    virtual void woken() {}
    virtual void served() {}
    // When the listener wants a wake without any event.
    virtual std::optional<Clock::time_point> wakeBy() const { return std::nullopt; }

    // Worker thread only.
    // A waiting connection's descriptor and its peer's address in host
    // order; -1 when none was taken (errno tells why).
    int accept(quint32& peerIp);
    // Stops watching the listening socket until `until`.
    void pauseAccepting(Clock::time_point until);
    void watch(BookedConnection& connection, quint32 events);

    ConnectionBook m_book;  // worker thread only

private:
    void run(const std::stop_token& token);
    int waitTimeoutMs() const;
    void takeAnswers();
    void expireDeadlines();

    int m_listenFd = -1;
    int m_epollFd = -1;
    // Its eventfd, in the epoll set, carries the answers' wakes and the stop.
    WorkerThread m_thread{WorkerThread::Wake::EventFd};
    std::optional<Clock::time_point> m_acceptPausedUntil;  // worker thread only

    std::mutex m_answersMutex;
    std::vector<std::pair<quint64, QByteArray>> m_answers;
};

}  // namespace transport
