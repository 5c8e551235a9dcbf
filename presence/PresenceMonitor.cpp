#include "presence/PresenceMonitor.h"

#include <QMetaObject>
#include <QThread>

#include "platform/Clock.h"
#include "presence/ProbeWorker.h"

namespace presence {

// quit takes effect once the worker's running slot has returned, and wait blocks the caller until
// then. Deleting a QThread that still runs would abort the program.
void PresenceMonitor::ThreadStopper::operator()(QThread* thread) const {
    thread->quit();
    thread->wait();
    delete thread;
}

PresenceMonitor::PresenceMonitor(const std::vector<address_book::Entry>& entries, quint16 port,
                                 const ProbeSettings& settings, Clock* clock, QObject* parent)
    : QObject(parent), m_port(port), m_settings(settings), m_clock(clock) {
    for (const address_book::Entry& entry : entries) {
        PeerState peer;
        peer.address = entry.address;
        peer.name = entry.name;
        m_states.push_back(peer);
    }
    m_rounds.setInterval(m_settings.intervalMs);
    connect(&m_rounds, &QTimer::timeout, this, &PresenceMonitor::probeNow);
}

// Members go in reverse order, so the thread is stopped before the timer and the states go.
// Results still queued for this object are dropped with it.
PresenceMonitor::~PresenceMonitor() = default;

void PresenceMonitor::start() {
    // The timer first fires after a full interval, hence the direct call for the first round.
    m_rounds.start();
    probeNow();
}

void PresenceMonitor::probeNow() {
    if (m_states.empty()) return;
    if (!m_thread) {
        QList<QByteArray> addresses;
        for (const PeerState& peer : m_states) addresses.push_back(peer.address);
        m_thread.reset(new QThread);
        m_thread->setObjectName(QStringLiteral("presence"));
        m_worker = new ProbeWorker(addresses, m_port, m_settings.timeOutMs);
        // Set while the worker still belongs to this thread. The value is read just this once, so
        // a later setSecurePort does not reach the worker.
        m_worker->setSecurePort(m_securePort);
        m_worker->moveToThread(m_thread.get());
        // The worker is given no parent, so the end of its thread is what frees it.
        connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
        connect(m_worker, &ProbeWorker::probed, this, &PresenceMonitor::take, Qt::QueuedConnection);
        connect(m_worker, &ProbeWorker::probedSecure, this, &PresenceMonitor::takeSecure,
                Qt::QueuedConnection);
        m_thread->start();
    }
    QMetaObject::invokeMethod(m_worker, &ProbeWorker::probeAll, Qt::QueuedConnection);
}

QDateTime PresenceMonitor::now() const {
    return nowOf(m_clock);
}

// Only a new state moves `since`: Reachable at 5 ms followed by Reachable at 8 ms emits changed
// but keeps the old time. probed goes out even when nothing changed, because probeEntries counts
// on it.
void PresenceMonitor::take(int index, int state, int roundTripMs) {
    if (index < 0 || index >= count()) return;
    PeerState& peer = m_states[static_cast<std::size_t>(index)];
    const auto found = static_cast<State>(state);
    bool changes = false;
    if (peer.state != found) {
        peer.state = found;
        peer.since = now();
        changes = true;
    }
    if (peer.roundTripMs != roundTripMs) {
        peer.roundTripMs = roundTripMs;
        changes = true;
    }
    if (changes) emit changed(index);
    emit probed(index);
}

void PresenceMonitor::takeSecure(int index, bool open) {
    if (index < 0 || index >= count()) return;
    PeerState& peer = m_states[static_cast<std::size_t>(index)];
    if (peer.secure != open) {
        peer.secure = open;
        emit changed(index);
    }
    emit secureProbed(index);
}

void PresenceMonitor::markReachable(const QByteArray& address) {
    for (int i = 0; i < count(); ++i) {
        PeerState& peer = m_states[static_cast<std::size_t>(i)];
        // An entry already reachable keeps its measured round trip and its time.
        if (peer.address != address || peer.state == State::Reachable) continue;
        peer.state = State::Reachable;
        peer.since = now();
        peer.roundTripMs = -1;  // a line carries no round trip
        emit changed(i);
    }
}

void PresenceMonitor::carryOver(const PresenceMonitor& previous) {
    for (PeerState& peer : m_states) {
        for (const PeerState& before : previous.m_states) {
            if (before.address != peer.address) continue;
            peer.state = before.state;
            peer.since = before.since;
            peer.roundTripMs = before.roundTripMs;
            break;
        }
    }
}

QList<PeerState> PresenceMonitor::states() const {
    return QList<PeerState>(m_states.begin(), m_states.end());
}

ProbeRound::ProbeRound(const std::vector<address_book::Entry>& entries, quint16 port, int timeOutMs,
                       QObject* parent)
    : QObject(parent), m_monitor(entries, port, ProbeSettings{kProbeIntervalMs, timeOutMs}) {
    connect(&m_monitor, &PresenceMonitor::probed, this, [this] {
        if (++m_probed == m_monitor.count()) emit finished();
    });
}

void ProbeRound::start() {
    // Nothing to probe still ends from the loop, as a round does.
    if (m_monitor.count() == 0)
        QMetaObject::invokeMethod(this, &ProbeRound::finished, Qt::QueuedConnection);
    else
        m_monitor.probeNow();
}

}  // namespace presence
