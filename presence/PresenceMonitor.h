#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "mail/AddressBook.h"
#include "presence/PresenceState.h"
#include "presence/Probe.h"

class Clock;
class QThread;

namespace presence {

class ProbeWorker;

// Who is there: the state of every address-book entry's chat port. The
// probes run on a worker thread of the monitor's own, all entries at once,
// so the window's thread only hands over a request and takes the results.
class PresenceMonitor : public QObject {
    Q_OBJECT
public:
    // port: where the peers' chat servers listen (6712; tests: a free port).
    // clock: gives `since`; none, the system clock.
    PresenceMonitor(const std::vector<address_book::Entry>& entries, quint16 port,
                    const ProbeSettings& settings, Clock* clock = nullptr,
                    QObject* parent = nullptr);
    ~PresenceMonitor() override;

    // Where the peers' private channel listens (6713), probed after a chat
    // port that took the connection; before the first round. 0: not probed.
    void setSecurePort(quint16 port) { m_securePort = port; }

    // A round now, then one every intervalMs, for as long as the monitor lives.
    void start();
    bool started() const { return m_rounds.isActive(); }
    // A round now; an entry whose probe is still under way is left to it.
    void probeNow();
    // A line came from this address: every entry of it is reachable at once.
    void markReachable(const QByteArray& address);
    // For a monitor made for a changed book: each entry takes the state of
    // the first entry of `previous` with its address; new ones stay unknown.
    void carryOver(const PresenceMonitor& previous);

    int count() const { return static_cast<int>(m_states.size()); }
    const PeerState& state(int index) const { return m_states.at(static_cast<std::size_t>(index)); }
    QList<PeerState> states() const;

signals:
    // The entry's state, its since or its round trip changed.
    void changed(int index);
    // A probe of the entry ended (after `changed`, when it changed anything).
    void probed(int index);
    // The probe of the entry's private channel ended (after `changed`).
    void secureProbed(int index);

private:
    struct ThreadStopper {
        void operator()(QThread* thread) const;
    };
    void take(int index, int state, int roundTripMs);
    void takeSecure(int index, bool open);
    QDateTime now() const;

    std::vector<PeerState> m_states;
    quint16 m_port;
    quint16 m_securePort = 0;
    ProbeSettings m_settings;
    Clock* m_clock;
    QTimer m_rounds;
    std::unique_ptr<QThread, ThreadStopper> m_thread;  // made on the first round
    ProbeWorker* m_worker = nullptr;                   // lives on m_thread, deleted as it ends
};

// One round without a window (for `zaravu --status` when no instance runs):
// every entry probed at once, for at most the lookup's and the connection's
// bound. start() returns at once; `finished` follows from the event loop of
// the caller's thread, which the caller runs.
class ProbeRound : public QObject {
    Q_OBJECT
public:
    ProbeRound(const std::vector<address_book::Entry>& entries, quint16 port,
               int timeOutMs = kProbeTimeOutMs, QObject* parent = nullptr);

    void start();
    // Every entry's state once `finished` has come; the entries' otherwise.
    QList<PeerState> states() const { return m_monitor.states(); }

signals:
    void finished();

private:
    PresenceMonitor m_monitor;
    int m_probed = 0;
};

}  // namespace presence
