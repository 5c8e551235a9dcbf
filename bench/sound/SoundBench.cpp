// What a sound costs the thread that asks for it: the player's play() (the
// file queued for the player's own thread) against the library's play on
// the calling thread, as the player did before, in the same run, with the
// program's own wave. Usage: sound_bench [PLAYS]
#include <canberra.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "platform/ui/CanberraSound.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // ALSA complains on standard error at every open without a device.
    const int savedErr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const int plays = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const QString wave = QStringLiteral(ZARAVU_SOURCE_DIR "/assets/sounds/newmsg.wav");
    const QByteArray absolute = QFile::encodeName(wave);

    CanberraSoundPlayer player;
    if (!player.available()) {
        std::printf("no event-sound back end here: nothing to measure\n");
        return 0;
    }
    std::vector<double> queued, worker;
    for (int i = 0; i < plays; ++i) {
        QElapsedTimer timer;
        timer.start();
        player.play(QFile::encodeName(QDir::toNativeSeparators(wave)));
        queued.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        player.settle();
        worker.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
    }

    // The baseline: the library called on this thread, one context kept open.
    ca_context* context = nullptr;
    std::vector<double> direct;
    if (ca_context_create(&context) == CA_SUCCESS && ca_context_open(context) == CA_SUCCESS) {
        for (int i = 0; i < plays; ++i) {
            QElapsedTimer timer;
            timer.start();
            ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, absolute.constData(), nullptr);
            direct.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        }
    }
    if (context != nullptr) ca_context_destroy(context);

    ::dup2(savedErr, 2);
    std::printf("one sound, median of %d, on the asking thread:\n", plays);
    std::printf("  player's play() (queued)           %9.1f us\n", bench::median(queued));
    // A play the device refused is not tried again for a minute, so most of
    // these end at once on the player's thread; the first is the dear one.
    std::printf("  until the player's thread is done  %9.1f us (first %.1f us)\n",
                bench::median(worker), worker.front());
    if (!direct.empty())
        std::printf(
            "  the library's play on this thread  %9.1f us (first %.1f us): %.0f x the queued"
            " play\n",
            bench::median(direct), direct.front(), bench::median(direct) / bench::median(queued));
    return 0;
}
