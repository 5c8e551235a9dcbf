#include "mail/TransmissionQueue.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/Paths.h"

TransmissionQueue::TransmissionQueue(StartTransmit transmit, ListFiles listFiles,
                                     PassEdge passBegins, PassEdge passEnds)
    : m_transmit(std::move(transmit)),
      m_listFiles(std::move(listFiles)),
      m_passBegins(std::move(passBegins)),
      m_passEnds(std::move(passEnds)) {}

TransmissionQueue::~TransmissionQueue() {
    *m_alive = false;
}

void TransmissionQueue::sendFile(const QByteArray& path) {
    if (!isQueuedFile(path)) m_jobs.push_back({false, path});
    run();
}

void TransmissionQueue::retryPass() {
    const bool passWaiting = std::any_of(m_jobs.begin(), m_jobs.end(), [](const Job& job) {
        return job.pass && job.path.isEmpty();
    });
    if (!passWaiting) m_jobs.push_back({true, {}});
    run();
}

void TransmissionQueue::retryFile(const QByteArray& path) {
    if (!holds(path)) m_jobs.push_back({true, path});
    run();
}

bool TransmissionQueue::holds(const QByteArray& path) const {
    return (m_transmitting && m_current == path) || isQueuedFile(path);
}

bool TransmissionQueue::isQueuedFile(const QByteArray& path) const {
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [&](const Job& job) { return job.path == path; });
}

std::shared_ptr<void> TransmissionQueue::hold() {
    ++m_holds;
    // The hold may outlive the queue: then it has nothing to release.
    return std::shared_ptr<void>(nullptr, [this, alive = m_alive](void*) {
        if (!*alive) return;
        Q_ASSERT(m_holds > 0);
        if (--m_holds == 0) run();
    });
}

void TransmissionQueue::run() {
    // A request made while a transmission runs is taken when it ends; one
    // made under a hold, when the hold goes.
    if (m_running || m_holds > 0) return;
    m_running = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (m_holds == 0) {
        const std::optional<QByteArray> path = nextFile();
        if (!path) break;
        m_current = *path;
        m_transmitting = true;
        m_starting = true;
        const quint64 id = ++m_transmission;
        // A copy, so that the function outlives a queue freed while it runs.
        const StartTransmit transmit = m_transmit;
        transmit(*path, [this, alive, id](bool goOn) {
            if (*alive) transmitted(id, goOn);
        });
        if (!*alive) return;
        m_starting = false;
        // Still running: its end takes the next. Or the end said to stop.
        if (m_transmitting || !m_running) return;
    }
    m_running = false;
}

void TransmissionQueue::transmitted(quint64 id, bool goOn) {
    // Told once per transmission; a second word on it changes nothing.
    if (!m_transmitting || id != m_transmission) return;
    m_transmitting = false;
    m_current.clear();
    if (!goOn) {
        m_jobs.clear();
        m_pass.reset();
        m_running = false;
        return;
    }
    if (m_starting) return;  // the loop that started it takes the next
    m_running = false;
    run();
}

std::optional<QByteArray> TransmissionQueue::nextFile() {
    for (;;) {
        if (m_pass) {
            while (m_pass->next < m_pass->files.size()) {
                const QByteArray path = m_pass->files[m_pass->next++];
                if (isQueuedFile(path)) continue;  // it goes on its own turn
                // The user may have deleted it while it waited.
                if (QFileInfo::exists(paths::native(path))) return path;
            }
            const bool wholeOutbox = m_pass->wholeOutbox;
            m_pass.reset();
            m_passEnds(wholeOutbox);
            continue;
        }
        if (m_jobs.empty()) return std::nullopt;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        if (!job.pass) {
            if (QFileInfo::exists(paths::native(job.path))) return job.path;
            continue;
        }
        const bool wholeOutbox = job.path.isEmpty();
        m_pass = Pass{wholeOutbox, {}, 0};
        m_passBegins(wholeOutbox);
        m_pass->files = wholeOutbox ? m_listFiles() : QByteArrayList{job.path};
    }
}
