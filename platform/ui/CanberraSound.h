#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>

#include "platform/Sound.h"
#include "platform/WorkerThread.h"

struct ca_context;

// Sound through the desktop's event-sound library: the file plays without
// blocking; a missing file, or one that is no wave the library can play,
// plays the desktop's default event sound. One context serves the program's
// whole life, so the library and its back end load once. The context lives
// on a thread of its own, which does every call into the library: its back
// end may open the sound device for each play (ALSA does, some 13 ms with no
// device at all), and that is never the caller's wait.
class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    // Queues the sound and returns at once.
    void play(const QByteArray& systemPath) override;

    // Whether the library could be opened: without it the program is silent.
    // Waits for the player's thread to have tried.
    bool available();
    // Waits until every sound queued so far has been handed to the library.
    void settle();

private:
    void run(const std::stop_token& token);
    void playNow(const QString& path);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<QString> m_queue;  // absolute native paths
    bool m_opened = false;        // the thread has tried to open the context
    bool m_playing = false;       // the thread has taken sounds off the queue
    // The thread's own.
    ca_context* m_context = nullptr;
    // A play the device refused: no sound is tried again for a while, since
    // every try sets up the whole output path anew.
    QElapsedTimer m_refused;
    WorkerThread m_thread;  // last: stopped and joined before the rest goes
};

namespace canberra_sound {

// Whether the bytes at the start of a file are a wave the library plays: a
// RIFF "WAVE" whose "fmt " chunk is plain PCM of 8 or 16 bits on 1 to 8
// channels, followed by a "data" chunk. The library keeps a descriptor open
// for every file it fails to read, so nothing else reaches it.
bool playableWave(const QByteArray& head);

}  // namespace canberra_sound
