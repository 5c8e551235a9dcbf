#include "mail/TransmissionQueue.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/Paths.h"

TransmissionQueue::TransmissionQueue(Transmit transmit, ListFiles listFiles, PassEdge passBegins,
                                     PassEdge passEnds)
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
    return (m_running && m_current == path) || isQueuedFile(path);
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
    // A request made from inside a transmission is taken by the loop below;
    // one made under a hold, when the hold goes.
    if (m_running || m_holds > 0) return;
    m_running = true;
    const std::shared_ptr<bool> alive = m_alive;
    bool goOn = true;
    while (goOn && !m_jobs.empty()) {
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        if (!job.pass) {
            goOn = transmitOne(job.path);
            if (!*alive) return;
            continue;
        }
        const bool wholeOutbox = job.path.isEmpty();
        m_passBegins(wholeOutbox);
        for (const QByteArray& path : wholeOutbox ? m_listFiles() : QByteArrayList{job.path}) {
            if (isQueuedFile(path)) continue;  // it goes on its own turn
            goOn = transmitOne(path);
            if (!*alive) return;
            if (!goOn) break;
        }
        if (goOn) m_passEnds(wholeOutbox);
    }
    if (!goOn) m_jobs.clear();
    // The loop is never entered twice: a request made inside it only queued.
    Q_ASSERT(m_running);
    m_running = false;
}

bool TransmissionQueue::transmitOne(const QByteArray& path) {
    // The user may have deleted it while it waited.
    if (!QFileInfo::exists(paths::native(path))) return true;
    Q_ASSERT(m_current.isEmpty());
    m_current = path;
    const std::shared_ptr<bool> alive = m_alive;
    // A copy, so that the function outlives a queue freed while it runs.
    const Transmit transmit = m_transmit;
    const bool goOn = transmit(path);
    if (*alive) m_current.clear();
    return goOn;
}
