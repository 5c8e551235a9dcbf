#pragma once

#include <QDateTime>
#include <QSignalSpy>

#include "platform/Clock.h"
#include "presence/PresenceMonitor.h"
#include "tests/support/TestSupport.h"

namespace presence_testing {

// A clock that stands still until the test moves it.
class StillClock : public Clock {
public:
    QDateTime now() const override { return at; }
    QDateTime at = QDateTime(QDate(2026, 12, 22), QTime(7, 0, 0));
};

// Runs the monitor's round and waits until every entry has been probed once.
inline bool probeRound(presence::PresenceMonitor& monitor, int timeoutMs = 10000) {
    QSignalSpy probed(&monitor, &presence::PresenceMonitor::probed);
    monitor.probeNow();
    return testing_support::waitUntil([&] { return probed.count() >= monitor.count(); }, timeoutMs);
}

}  // namespace presence_testing
