// A program that takes termination requests as Zaravu does, for
// TerminationTest: "free" runs its event loop, "held" keeps the event loop
// from ever running again (as a layout or a read that never ends would).
// It prints "listo" once the requests are taken, and "cerrado en orden"
// when the event loop ended and the program returns from main.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "platform/Termination.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool held = argc > 1 && std::strcmp(argv[1], "held") == 0;
    const int graceMs = argc > 2 ? std::atoi(argv[2]) : termination::kGraceMs;
    termination::quitOnSignals(graceMs);
    QTimer::singleShot(0, &app, [held] {
        std::puts("listo");
        std::fflush(stdout);
        // Held: the user-interface thread never comes back to the loop; a
        // signal's handler runs and the wait goes on.
        if (!held) return;
        for (;;) ::pause();
    });
    app.exec();
    std::puts("cerrado en orden");
    return 0;
}
