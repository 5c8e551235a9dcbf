#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>
#include <optional>
#include <stop_token>
#include <vector>

#include "presence/PresenceState.h"

// One probe: a TCP connection to a port, closed again at once without a byte
// sent. The server drops such a connection without a reply and without
// raising its handler, so a probe costs the peer nothing and adds nothing to
// the wire.
namespace presence {

// The fixed bound of one probe's name lookup and of its connection, each.
inline constexpr int kProbeTimeOutMs = 1000;
// A probe round of every entry, as long as the program runs.
inline constexpr int kProbeIntervalMs = 60000;

struct ProbeSettings {
    int intervalMs = kProbeIntervalMs;  // between rounds
    int timeOutMs = kProbeTimeOutMs;    // the lookup's and the connection's bound, each
};

// A dotted IPv4 address ("10.0.0.5") as a number in host order; nullopt for
// anything else (a host name, an empty address, "10.1").
// The way back is transport::dottedIPv4.
std::optional<quint32> parseDottedIPv4(const QByteArray& address);

struct ConnectResult {
    State state = State::Unknown;  // Reachable, Refused or Silent
    int elapsedMs = -1;            // until the answer; -1 without one
    int error = 0;                 // errno of a failed connection, 0 otherwise
};

// What the error of a finished connection attempt means. Refusal is the
// machine answering; anything else (no route, unreachable, time-out) is
// silence as far as a user can tell.
State stateOfConnectError(int error);

// A non-blocking connection attempt on a raw socket, for a caller that waits
// on fd() becoming writable (a socket notifier, poll). The socket is closed
// as the attempt ends or is destroyed.
class ConnectAttempt {
public:
    ConnectAttempt(quint32 address, quint16 port);
    ~ConnectAttempt();
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    // The socket to wait on; -1 once the attempt has ended.
    int fd() const { return m_fd; }
    // The outcome when the attempt ended at once (loopback often does).
    const std::optional<ConnectResult>& result() const { return m_result; }
    // Call when fd() is writable: reads the outcome and closes the socket.
    const ConnectResult& finish();
    // Call when the bound has passed: silence.
    const ConnectResult& giveUp();

private:
    void end(ConnectResult result);

    int m_fd = -1;
    QElapsedTimer m_started;
    std::optional<ConnectResult> m_result;
};

// Blocks the calling thread for at most timeOutMs: one attempt per port, all
// at once, waited for with one poll. For the reachability check, which runs
// off the window's thread. The results are in the order of the ports. A stop
// asked for through `stop` ends the wait at once; the attempts still open
// then read as silent.
std::vector<ConnectResult> connectAll(quint32 address, const std::vector<quint16>& ports,
                                      int timeOutMs, const std::stop_token& stop = {});

struct LookupResult {
    bool found = false;
    bool timedOut = false;
    quint32 address = 0;  // the first IPv4 address the name gives
    int elapsedMs = 0;
};

// Resolves a name through the system's resolver (QHostInfo), waiting at most
// timeOutMs in a local event loop of the calling thread. A dotted IPv4
// address is taken as it is, without a lookup. A stop asked for through
// `stop` ends the wait at once, with nothing found and no time-out.
LookupResult lookUpName(const QByteArray& name, int timeOutMs, const std::stop_token& stop = {});

}  // namespace presence
