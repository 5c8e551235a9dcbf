#include "mail/BackgroundWorker.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

BackgroundWorker::BackgroundWorker() {
    m_thread.start([this](const std::stop_token& token) { run(token); });
}

BackgroundWorker::~BackgroundWorker() {
    m_thread.stop();  // waits for the job running; the others go unrun
}

void BackgroundWorker::post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_thread.wake();
}

void BackgroundWorker::run(const std::stop_token& token) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_thread.wait(lock, token, [this] { return !m_jobs.empty(); });
            if (token.stop_requested()) return;  // the owner drops what is left
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void BackgroundWorker::handBackFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
