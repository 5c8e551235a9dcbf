#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a probe of an address-book entry's chat port found. Widget-free, so
// the chat list window, the status command and the tests read the same thing.
namespace presence {

enum class State {
    Unknown,      // not probed yet
    Reachable,    // the chat port took the connection: Zaravu is running there
    Refused,      // the machine answered, nothing listens: Zaravu is not running
    Silent,       // no answer within the bound: switched off, another network, a firewall
    UnknownName,  // the entry's name does not resolve
};

struct PeerState {
    QByteArray address;  // as users.cfg gives it (Windows-1252)
    QByteArray name;     // the display name (Windows-1252)
    State state = State::Unknown;
    QDateTime since;       // when the entry took this state; invalid while Unknown
    int roundTripMs = -1;  // of the latest probe; -1 when it got no answer or none measured it
    bool secure = false;   // the private channel took a connection in the latest probe
};

// Short Spanish words for a state ("conectado", "sin respuesta", ...).
// These are texts for people, not data: they go to a widget or a terminal.
QString stateText(State state);

// The chat list's tooltip for an entry: its state, since when, the round trip.
QString tooltipText(const PeerState& peer);

}  // namespace presence
