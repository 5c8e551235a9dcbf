#pragma once

#include <QByteArray>

// Asynchronous playback of a wave file named by a system path; a missing file
// plays the desktop's default event sound instead. Tests install a recorder.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QByteArray& systemPath) = 0;
};
