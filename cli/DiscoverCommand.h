#pragma once

#include <QStringList>
#include <QTextStream>

// --discover: the workstations that announce themselves on the network now,
// through the local avahi-daemon; no running instance needed.
namespace discover_command {

// Exit codes: something found, nothing found, discovery unavailable.
inline constexpr int kFound = 0;
inline constexpr int kNothing = 1;
inline constexpr int kUnavailable = 2;
inline constexpr int kDefaultWaitSeconds = 3;

// Browses for `waitSeconds` (or until the daemon has told all it knows and
// the wait is over) and prints one line per workstation: the IPv4 address,
// the instance name, "cifrado" when it announces a fingerprint, "en la
// libreta" when `books` (read and merged) name the address; tab-separated.
int run(int waitSeconds, const QStringList& books, QTextStream& out, QTextStream& err);

// --status's line when no instance runs: why discovery is off, or whether
// this folder would announce. Asks the bus, which answers at once.
QString stateLine(const QStringList& books);

}  // namespace discover_command
