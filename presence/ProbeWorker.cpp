/*
 * Probes a fixed list of entries without blocking: an entry goes from name lookup to connection to
 * a result signal, driven by the thread's event loop. The callbacks carry just the entry's index
 * and find its probe in the slot of that index, so the slot must hold the probe until end() or
 * endSecure() empties it. One timer per probe bounds each stage in turn. A successful chat
 * connection may lead to a second probe, of the private channel, in a slot of its own.
 */
#include "presence/ProbeWorker.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/Win1252.h"
#include "presence/PresenceState.h"
#include "presence/Probe.h"

namespace presence {

// Member order matters: destruction runs backwards, so the notifier goes before the attempt that
// closes the socket it watches.
struct ProbeWorker::Probe {
    int lookupId = -1;
    QTimer bound;  // the lookup's, then the connection's
    std::unique_ptr<ConnectAttempt> attempt;
    std::unique_ptr<QSocketNotifier> writable;
    quint32 address = 0;  // once known
};

ProbeWorker::ProbeWorker(QList<QByteArray> addresses, quint16 port, int timeOutMs)
    : m_addresses(std::move(addresses)), m_port(port), m_timeOutMs(timeOutMs) {
    // Both lists are sized here once, so an index captured by a callback stays valid as long as
    // the worker lives.
    m_probes.resize(static_cast<std::size_t>(m_addresses.size()));
    m_secureProbes.resize(m_probes.size());
}

ProbeWorker::~ProbeWorker() {
    for (const std::unique_ptr<Probe>& probe : m_probes) {
        if (probe && probe->lookupId >= 0) QHostInfo::abortHostLookup(probe->lookupId);
    }
}

void ProbeWorker::probeAll() {
    for (int i = 0; i < m_addresses.size(); ++i) {
        std::unique_ptr<Probe>& probe = m_probes[static_cast<std::size_t>(i)];
        if (probe) continue;  // at most one probe per entry at a time
        probe = std::make_unique<Probe>();
        probe->bound.setSingleShot(true);
        const QByteArray& address = m_addresses[i];
        // startConnect may finish at once and empty the slot, so the probe is not touched after
        // it.
        if (const std::optional<quint32> dotted = parseDottedIPv4(address)) {
            startConnect(i, *dotted);
            continue;
        }
        if (address.isEmpty()) {
            end(i, static_cast<int>(State::UnknownName), -1);
            continue;
        }
        // The id is read when the timer fires, not captured: it is assigned only after the timer
        // has started.
        connect(&probe->bound, &QTimer::timeout, this, [this, i] {
            QHostInfo::abortHostLookup(m_probes[static_cast<std::size_t>(i)]->lookupId);
            end(i, static_cast<int>(State::UnknownName), -1);
        });
        probe->bound.start(m_timeOutMs);
        probe->lookupId = QHostInfo::lookupHost(
            win1252::toUnicode(address), this, [this, i](const QHostInfo& info) {
                // An answer counts only for the lookup this slot's probe still waits for; a late
                // one finds the slot empty or another id.
                Probe* current = m_probes[static_cast<std::size_t>(i)].get();
                if (current == nullptr || current->lookupId != info.lookupId()) return;
                current->lookupId = -1;
                // The connection reuses this timer with its own handler; were the lookup's still
                // attached, a connection time-out would run both. The connection gets a full bound
                // again: with 1000 ms, a name answered after 400 ms may take until 1400 ms in all.
                current->bound.disconnect();
                current->bound.stop();
                for (const QHostAddress& found : info.addresses()) {
                    bool isIPv4 = false;
                    const quint32 ip = found.toIPv4Address(&isIPv4);
                    if (isIPv4) return startConnect(i, ip);
                }
                end(i, static_cast<int>(State::UnknownName), -1);
            });
    }
}

void ProbeWorker::startConnect(int index, quint32 address) {
    Probe& probe = *m_probes[static_cast<std::size_t>(index)];
    // Stored before the attempt starts, since end() reads it even when the attempt is over at
    // once.
    probe.address = address;
    probe.attempt = std::make_unique<ConnectAttempt>(address, m_port);
    if (const std::optional<ConnectResult>& at_once = probe.attempt->result()) {
        return end(index, static_cast<int>(at_once->state), at_once->elapsedMs);
    }
    probe.writable = std::make_unique<QSocketNotifier>(probe.attempt->fd(), QSocketNotifier::Write);
    connect(probe.writable.get(), &QSocketNotifier::activated, this, [this, index] {
        Probe& p = *m_probes[static_cast<std::size_t>(index)];
        // finish() closes the socket, so the notifier must stop watching its descriptor first.
        p.writable->setEnabled(false);
        const ConnectResult& result = p.attempt->finish();
        end(index, static_cast<int>(result.state), result.elapsedMs);
    });
    connect(&probe.bound, &QTimer::timeout, this, [this, index] {
        Probe& p = *m_probes[static_cast<std::size_t>(index)];
        p.writable->setEnabled(false);
        const ConnectResult& result = p.attempt->giveUp();
        end(index, static_cast<int>(result.state), result.elapsedMs);
    });
    probe.bound.start(m_timeOutMs);
}

void ProbeWorker::retire(std::unique_ptr<Probe>& slot) {
    if (!slot) return;
    // The probe goes after this turn of the loop: its end may run inside one
    // of its own notifier's or timer's signals.
    slot->bound.disconnect();
    slot->bound.stop();
    if (slot->writable) slot->writable->disconnect();
    m_ended.push_back(std::move(slot));
    // Only the first probe of a batch schedules the clearing: three retired in one turn give sizes
    // 1, 2 and 3, and one timer.
    if (m_ended.size() == 1) QTimer::singleShot(0, this, [this] { m_ended.clear(); });
}

// The address is copied first because retiring empties the slot. The slot is free before `probed`
// goes out, so a directly called receiver may start a new round.
void ProbeWorker::end(int index, int state, int roundTripMs) {
    std::unique_ptr<Probe>& slot = m_probes[static_cast<std::size_t>(index)];
    const quint32 address = slot ? slot->address : 0;
    retire(slot);
    emit probed(index, state, roundTripMs);
    if (m_securePort == 0) return;
    // Only a running Zaravu can have the private channel open.
    if (state == static_cast<int>(State::Reachable) && address != 0)
        probeSecure(index, address);
    else
        emit probedSecure(index, false);
}

// With its own slot and timer, this probe may still run while a new round probes the same entry's
// chat port.
void ProbeWorker::probeSecure(int index, quint32 address) {
    std::unique_ptr<Probe>& slot = m_secureProbes[static_cast<std::size_t>(index)];
    if (slot) return;  // the one under way tells
    slot = std::make_unique<Probe>();
    Probe& probe = *slot;
    probe.bound.setSingleShot(true);
    probe.attempt = std::make_unique<ConnectAttempt>(address, m_securePort);
    if (const std::optional<ConnectResult>& at_once = probe.attempt->result())
        return endSecure(index, at_once->state == State::Reachable);
    probe.writable = std::make_unique<QSocketNotifier>(probe.attempt->fd(), QSocketNotifier::Write);
    connect(probe.writable.get(), &QSocketNotifier::activated, this, [this, index] {
        Probe& p = *m_secureProbes[static_cast<std::size_t>(index)];
        p.writable->setEnabled(false);
        endSecure(index, p.attempt->finish().state == State::Reachable);
    });
    // The result of giving up is not read: for this channel, silence and refusal both count as not
    // open.
    connect(&probe.bound, &QTimer::timeout, this, [this, index] {
        Probe& p = *m_secureProbes[static_cast<std::size_t>(index)];
        p.writable->setEnabled(false);
        p.attempt->giveUp();
        endSecure(index, false);
    });
    probe.bound.start(m_timeOutMs);
}

void ProbeWorker::endSecure(int index, bool open) {
    retire(m_secureProbes[static_cast<std::size_t>(index)]);
    emit probedSecure(index, open);
}

}  // namespace presence
