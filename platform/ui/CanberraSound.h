#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include "platform/Sound.h"

struct ca_context;

// Sound through the desktop's event-sound library: the file plays without
// blocking; a missing file, or one that is no wave the library can play,
// plays the desktop's default event sound. One context serves the program's
// whole life, so the library and its back end load once.
class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QByteArray& systemPath) override;

    // Whether the library could be opened: without it the program is silent.
    bool available() const { return m_context != nullptr; }

private:
    ca_context* m_context = nullptr;
    // A play the device refused: no sound is tried again for a while, since
    // every try sets up the whole output path anew.
    QElapsedTimer m_refused;
};

namespace canberra_sound {

// Whether the bytes at the start of a file are a wave the library plays: a
// RIFF "WAVE" whose "fmt " chunk is plain PCM of 8 or 16 bits on 1 to 8
// channels, followed by a "data" chunk. The library keeps a descriptor open
// for every file it fails to read, so nothing else reaches it.
bool playableWave(const QByteArray& head);

}  // namespace canberra_sound
