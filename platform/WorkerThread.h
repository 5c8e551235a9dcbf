#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

// One thread and its stop, wake and join, for the classes that own a worker.
// The body runs on a std::jthread and gets its std::stop_token. The owner
// changes what the worker waits for under a mutex of its own and then calls
// wake(); the worker waits with wait(lock, token, ready), which returns once
// ready() holds or a stop is asked for. A worker that waits in epoll instead
// asks for the eventfd form and watches wakeFd(), which is readable after a
// wake() or a stop request until takeWake() empties it. stop() (and so the
// destructor) asks the body to stop, wakes it and joins it; a wake that
// comes before the wait is never lost, since ready() or the eventfd still
// shows it.
class WorkerThread {
public:
    enum class Wake { Condition, EventFd };

    explicit WorkerThread(Wake wake = Wake::Condition);
    ~WorkerThread();  // stop()
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs body(std::stop_token) on a new thread; once, before any stop.
    template <typename Body>
    void start(Body&& body) {
        m_thread = std::jthread(std::forward<Body>(body));
    }
    bool started() const { return m_thread.joinable(); }

    // Any thread: the worker's wait returns to look at its state again.
    void wake();
    // Any thread: asks the body to stop and wakes it, without waiting.
    void requestStop();
    // The owner's thread: asks the body to stop, wakes it and waits for it
    // to end. Does nothing when no body runs.
    void stop();

    // The worker: waits under `lock` until ready() holds or a stop is asked
    // for; returns ready(). The lock guards whatever ready() reads.
    template <typename Lock, typename Ready>
    bool wait(Lock& lock, const std::stop_token& token, Ready ready) {
        return m_wake.wait(lock, token, std::move(ready));
    }

    // The eventfd form: the descriptor to watch for reading (-1 when it
    // could not be made, or in the condition form), and its emptying.
    int wakeFd() const { return m_eventFd; }
    void takeWake();

private:
    std::condition_variable_any m_wake;
    int m_eventFd = -1;
    std::jthread m_thread;  // last: ends before the rest goes
};

// A descriptor that becomes readable once `token` asks for a stop, for a
// bounded wait in poll() or epoll that must also end at a stop: the wait
// watches fd() beside its sockets. Readable at once when the stop was asked
// for before.
class StopFd {
public:
    explicit StopFd(const std::stop_token& token);
    ~StopFd();
    StopFd(const StopFd&) = delete;
    StopFd& operator=(const StopFd&) = delete;

    int fd() const { return m_fd; }

private:
    struct Signal {
        int fd;
        void operator()() const;
    };
    int m_fd = -1;
    std::optional<std::stop_callback<Signal>> m_onStop;  // after m_fd: goes first
};
