#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "transport/ConnectionBook.h"

namespace transport {

// The loop of a listener's worker thread: one epoll set over the listening
// socket, every connection of the listener's book and an eventfd by which
// the owner's thread hands deferred replies over, with the book's deadlines
// giving the wait its time-out.
class WorkerPoll {
public:
    using Clock = BookedConnection::Clock;

    // What the loop hands its events to, on the worker thread.
    class Handler {
    public:
        virtual void acceptOne() = 0;  // the listening socket is readable
        virtual void serve(BookedConnection& connection, quint32 events) = 0;
        // The owner's reply to a deferred pair, the connection still waiting.
        virtual void answered(BookedConnection& connection, const QByteArray& reply16) = 0;
        virtual void expired(BookedConnection& connection) = 0;  // its deadline passed
        // Before a wake's events are served, and after them (before the
        // deadlines are looked at).
        virtual void woken() {}
        virtual void served() {}
        // When the handler wants a wake without any event.
        virtual std::optional<Clock::time_point> wakeBy() const { return std::nullopt; }

    protected:
        Handler() = default;
        ~Handler() = default;
        Handler(const Handler&) = default;
        Handler& operator=(const Handler&) = default;
    };

    explicit WorkerPoll(ConnectionBook& book) : m_book(book) {}
    ~WorkerPoll();  // stops the worker and closes the poll's own descriptors
    WorkerPoll(const WorkerPoll&) = delete;
    WorkerPoll& operator=(const WorkerPoll&) = delete;

    // Listens on all local IPv4 addresses and starts the worker on `handler`.
    // The port listened on, 0 on failure (errno tells why).
    quint16 listen(quint16 port, Handler& handler);
    // Stops the worker: the handler is not called after it returns.
    void stop();
    // Hands the reply of a deferred pair over; from any thread.
    void answer(quint64 ticket, const QByteArray& reply16);

    // Worker thread only.
    // A waiting connection's descriptor and its peer's address in host
    // order; -1 when none was taken (errno tells why).
    int accept(quint32& peerIp);
    // Stops watching the listening socket until `until`.
    void pauseAccepting(Clock::time_point until);
    void watch(BookedConnection& connection, quint32 events);

private:
    void run(Handler& handler);
    int waitTimeoutMs(const Handler& handler) const;
    void takeAnswers(Handler& handler);
    void expireDeadlines(Handler& handler);
    void wake();

    ConnectionBook& m_book;
    int m_listenFd = -1;
    int m_epollFd = -1;
    int m_eventFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::optional<Clock::time_point> m_acceptPausedUntil;  // worker thread only

    std::mutex m_answersMutex;
    std::vector<std::pair<quint64, QByteArray>> m_answers;
};

}  // namespace transport
