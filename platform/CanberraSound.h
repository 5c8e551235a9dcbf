#pragma once

#include "platform/Sound.h"

struct ca_context;

// Sound through the desktop's event-sound library: the file plays without
// blocking; a missing file plays the desktop's default event sound.
class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QByteArray& systemPath) override;

private:
    ca_context* m_context = nullptr;
};
