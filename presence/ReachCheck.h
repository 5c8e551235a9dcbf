#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <stop_token>
#include <vector>

#include "mail/AddressBook.h"
#include "presence/PresenceState.h"
#include "presence/Probe.h"

class QTextStream;

// Why a message does not arrive: the name lookup, the two ports, whether the
// address is this machine's own, and from these the likely cause, said step
// by step in Spanish. Blocks its caller for at most the lookup's bound and
// one connection bound (both ports are tried at once), so a window runs it
// off its own thread, and stops it when the window goes.
namespace presence {

struct ReachCheckOptions {
    quint16 mailPort = 6711;
    quint16 chatPort = 6712;
    int lookupTimeOutMs = 3000;
    int connectTimeOutMs = 2000;
};

// The exit code of `zaravu --check`: 0 only when both ports accept.
enum class ReachVerdict {
    Reachable = 0,    // both ports accept: Zaravu is running there
    NotRunning = 1,   // the machine refuses: Zaravu is not running there
    Silent = 2,       // no answer: off, another network or a firewall
    UnknownName = 3,  // the name does not resolve
    Mixed = 4,        // the two ports differ
};

struct PortStep {
    quint16 port = 0;
    ConnectResult result;
};

struct ReachReport {
    QByteArray target;
    QByteArray name;      // the display name, when the book has the target
    QByteArray lookedUp;  // what was resolved: the book's address or the target
    LookupResult lookup;
    QByteArray address;  // dotted IPv4; empty when the name gave none
    std::optional<PortStep> mail;
    std::optional<PortStep> chat;
    bool ownAddress = false;
    ReachVerdict verdict = ReachVerdict::UnknownName;
    QString cause;
    QString advice;
    QStringList lines;     // the whole report, one step per line
    bool stopped = false;  // a stop ended the check: the report is partial and unjudged
    int exitCode() const { return static_cast<int>(verdict); }
};

// target: a display name of the address book (Windows-1252) or an address
// (dotted IPv4 or a host name). book: the entries of users.cfg. A stop asked
// for through `stop` ends the check at its next step or wait (the lookup's
// and the connections' waits watch it): the report then says `stopped`.
ReachReport checkReach(const QByteArray& target, const std::vector<address_book::Entry>& book,
                       const ReachCheckOptions& options = {}, const std::stop_token& stop = {});

// checkReach blocks its thread for the lookup's and the connections' bounds;
// a thread with an event loop to keep (the window's, the command line's)
// runs it on a thread of its own.

// `zaravu --check`'s output: the report's lines to out; returns the exit code.
int printReachReport(const ReachReport& report, QTextStream& out);

// checkReach, then printReachReport, on the calling thread.
int runReachCheck(const QByteArray& target, const std::vector<address_book::Entry>& book,
                  QTextStream& out, const ReachCheckOptions& options = {});

// Whether a dotted IPv4 address belongs to this machine (any loopback address,
// or one of its interfaces').
bool isOwnAddress(quint32 address);

}  // namespace presence
