#pragma once

#include <QDateTime>

// The local clock behind a seam, so that tests can name files at a known time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};
