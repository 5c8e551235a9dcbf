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

signals:
    // state is a presence::State; roundTripMs -1 without an answer.
    void probed(int index, int state, int roundTripMs);

private:
    struct Probe;
    void startConnect(int index, quint32 address);
    void end(int index, int state, int roundTripMs);

    QList<QByteArray> m_addresses;
    quint16 m_port;
    int m_timeOutMs;
    std::vector<std::unique_ptr<Probe>> m_probes;  // null: no probe under way
    std::vector<std::unique_ptr<Probe>> m_ended;   // freed on the next turn of the loop
};

}  // namespace presence
