#pragma once

#include <QJsonObject>

#include "presence/PresenceState.h"

// The pieces of a --status reply, the same whether the running instance or
// the command itself makes them.
namespace status_report {

// "conectado desde 22/12 06:35:12, ida y vuelta 1 ms".
QString presenceLine(const presence::PeerState& peer);

// One address-book entry: name, address, the presence line, and the state
// word, since when (ISO date, "" unknown) and the round trip (-1 unknown).
QJsonObject userEntry(const presence::PeerState& peer);

}  // namespace status_report
