#include "platform/WorkerThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

void signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

WorkerThread::WorkerThread(Wake wake) {
    if (wake == Wake::EventFd) m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WorkerThread::~WorkerThread() {
    stop();
    if (m_eventFd >= 0) ::close(m_eventFd);
}

void WorkerThread::wake() {
    m_wake.notify_all();
    if (m_eventFd >= 0) signal(m_eventFd);
}

void WorkerThread::requestStop() {
    // The condition's wait wakes by itself at the request; epoll needs the
    // eventfd.
    m_thread.request_stop();
    wake();
}

void WorkerThread::stop() {
    if (!m_thread.joinable()) return;
    requestStop();
    m_thread.join();
}

void WorkerThread::takeWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_eventFd, &count, sizeof count);
}

void StopFd::Signal::operator()() const {
    signal(fd);
}

StopFd::StopFd(const std::stop_token& token) : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Runs at once, here, when the stop was asked for already.
    if (m_fd >= 0) m_onStop.emplace(token, Signal{m_fd});
}

StopFd::~StopFd() {
    m_onStop.reset();  // no request writes to a closed descriptor
    if (m_fd >= 0) ::close(m_fd);
}
