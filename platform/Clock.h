#pragma once

#include <QDateTime>

// The local clock behind a seam, so that tests can name files at a known time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

// The time of a clock that may not be given: the system's local time then.
inline QDateTime nowOf(const Clock* clock) {
    return clock != nullptr ? clock->now() : QDateTime::currentDateTime();
}
