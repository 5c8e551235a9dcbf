#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>
#include <vector>

// Lives on the presence monitor's worker thread: probes every entry at once,
// each on a raw non-blocking socket watched by a socket notifier of this
// thread, with its name looked up (QHostInfo) and its connection bounded.
namespace presence {

class ProbeWorker : public QObject {
    Q_OBJECT
public:
    ProbeWorker(QList<QByteArray> addresses, quint16 port, int timeOutMs);
    ~ProbeWorker() override;

    // A round: every entry without a probe under way gets one.
    void probeAll();
    // Where an entry whose chat port took the connection is also probed for
    // the private channel; 0 (the default): not at all.
    void setSecurePort(quint16 port) { m_securePort = port; }

signals:
    // state is a presence::State; roundTripMs -1 without an answer.
    void probed(int index, int state, int roundTripMs);
    // Whether the entry's private channel took a connection, after `probed`.
    void probedSecure(int index, bool open);

private:
    struct Probe;
    void startConnect(int index, quint32 address);
    void end(int index, int state, int roundTripMs);
    void probeSecure(int index, quint32 address);
    void endSecure(int index, bool open);
    // Stops the slot's probe and frees it after this turn of the loop.
    void retire(std::unique_ptr<Probe>& slot);

    QList<QByteArray> m_addresses;
    quint16 m_port;
    int m_timeOutMs;
    std::vector<std::unique_ptr<Probe>> m_probes;  // null: no probe under way
    std::vector<std::unique_ptr<Probe>> m_ended;   // freed on the next turn of the loop
    quint16 m_securePort = 0;
    std::vector<std::unique_ptr<Probe>> m_secureProbes;  // null: none under way
};

}  // namespace presence
