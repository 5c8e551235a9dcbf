#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "platform/WorkerThread.h"

// One thread that runs jobs in the order they were handed in, for work that
// must not hold the user-interface thread (reading a folder, building an
// index). Its owner ends it: the destructor drops the jobs not yet begun and
// waits for the one running.
class BackgroundWorker {
public:
    BackgroundWorker();
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    void post(std::function<void()> job);

    // Hands the memory freed by a large job (a sort's scratch, a folder's
    // read) back to the system, where the allocator would keep it for later:
    // what the job leaves is then what its result holds.
    static void handBackFreedMemory();

    // Runs `done` on `context`'s thread, unless `context` is gone by then.
    template <typename Done>
    static void answer(QObject* context, Done&& done) {
        QMetaObject::invokeMethod(context, std::forward<Done>(done), Qt::QueuedConnection);
    }

private:
    void run(const std::stop_token& token);

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    WorkerThread m_thread;  // last: started once the rest is set up
};
