#pragma once

#include <QEventLoop>
#include <QTimer>

#include "session/Session.h"

namespace testing_support {

// Waits until no transmission of the session runs or waits its turn; false
// if one is still under way after `boundMs`. In an event loop of its own, not
// waitUntil: that sleeps between its turns, and each pair of a long message
// would wait out the sleep.
inline bool waitTransmitted(const Session& session, int boundMs = 30000) {
    if (!session.IsTransmitting()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!session.IsTransmitting()) loop.quit();
    });
    check.start(5);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(boundMs);
    loop.exec();
    return !session.IsTransmitting();
}

}  // namespace testing_support
