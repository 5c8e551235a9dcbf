#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>

#include "platform/WorkerThread.h"

namespace {

using namespace std::chrono_literals;

// How long a test waits for an event that must come before it gives up; the
// events come at once when the code is right.
constexpr auto kBackstop = 20s;

bool readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0;
}

// A worker that waits for something that never comes, and tells when it has
// begun to wait: it sets `waiting` under the lock its wait then releases, so
// once the owner holds that lock and sees it, the worker is in the wait.
struct NeverReady {
    std::mutex mutex;
    std::condition_variable_any entered;
    bool waiting = false;
    std::promise<bool> outcome;  // what the wait returned

    void body(WorkerThread& worker, const std::stop_token& token) {
        std::unique_lock lock(mutex);
        waiting = true;
        entered.notify_all();
        outcome.set_value(worker.wait(lock, token, [] { return false; }));
    }
    void untilWaiting() {
        std::unique_lock lock(mutex);
        entered.wait(lock, [this] { return waiting; });
    }
};

}  // namespace

TEST(WorkerThread, StopWakesAWaitingThread) {
    NeverReady never;
    std::future<bool> outcome = never.outcome.get_future();
    WorkerThread worker;
    worker.start([&](const std::stop_token& token) { never.body(worker, token); });
    never.untilWaiting();
    worker.requestStop();
    ASSERT_EQ(outcome.wait_for(kBackstop), std::future_status::ready);
    EXPECT_FALSE(outcome.get());
    worker.stop();
    EXPECT_FALSE(worker.started());
}

TEST(WorkerThread, StopWakesAWorkerWaitingInPoll) {
    WorkerThread worker(WorkerThread::Wake::EventFd);
    ASSERT_GE(worker.wakeFd(), 0);
    std::promise<bool> woken;
    std::future<bool> stopSeen = woken.get_future();
    worker.start([&](const std::stop_token& token) {
        // No bound and no look at the token first: only the eventfd ends
        // this wait, whether the stop comes before it or during it.
        pollfd wait{worker.wakeFd(), POLLIN, 0};
        ::poll(&wait, 1, -1);
        woken.set_value(token.stop_requested());
    });
    worker.requestStop();
    if (stopSeen.wait_for(kBackstop) != std::future_status::ready) {
        worker.wake();  // lets the join below end
        FAIL() << "the stop did not wake the worker";
    }
    EXPECT_TRUE(stopSeen.get());
}

TEST(WorkerThread, DestructionJoins) {
    std::atomic<bool> returned = false;
    std::mutex mutex;
    {
        WorkerThread worker;
        worker.start([&](const std::stop_token& token) {
            std::unique_lock lock(mutex);
            worker.wait(lock, token, [] { return false; });
            // Work after the stop, which the owner must wait out.
            std::this_thread::sleep_for(100ms);
            returned = true;
        });
    }
    EXPECT_TRUE(returned);
}

TEST(WorkerThread, AWakeBeforeTheWaitIsNotLost) {
    // The condition form: what was made ready and woken before the wait is
    // seen by it, without any stop.
    {
        WorkerThread worker;
        std::mutex mutex;
        bool ready = false;
        std::latch wokenFirst(1);
        std::promise<bool> outcome;
        std::future<bool> result = outcome.get_future();
        worker.start([&](const std::stop_token& token) {
            wokenFirst.wait();
            std::unique_lock lock(mutex);
            const bool gotIt = worker.wait(lock, token, [&] { return ready; });
            outcome.set_value(gotIt && !token.stop_requested());
        });
        {
            const std::lock_guard lock(mutex);
            ready = true;
        }
        worker.wake();
        wokenFirst.count_down();
        ASSERT_EQ(result.wait_for(kBackstop), std::future_status::ready);
        EXPECT_TRUE(result.get());
    }
    // The eventfd form: a wake before the worker looks leaves the descriptor
    // readable, and takeWake() empties it.
    WorkerThread worker(WorkerThread::Wake::EventFd);
    ASSERT_GE(worker.wakeFd(), 0);
    EXPECT_FALSE(readable(worker.wakeFd()));
    worker.wake();
    worker.wake();
    EXPECT_TRUE(readable(worker.wakeFd()));
    worker.takeWake();
    EXPECT_FALSE(readable(worker.wakeFd()));
}

TEST(StopFd, IsReadableOnceTheStopIsAskedFor) {
    {
        std::stop_source source;
        const StopFd stop(source.get_token());
        ASSERT_GE(stop.fd(), 0);
        EXPECT_FALSE(readable(stop.fd()));
        source.request_stop();
        EXPECT_TRUE(readable(stop.fd()));
    }
    std::stop_source already;
    already.request_stop();
    const StopFd stop(already.get_token());
    EXPECT_TRUE(readable(stop.fd()));
}
