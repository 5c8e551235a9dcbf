// Shows the outbox after a pass over three messages that cannot be
// delivered, for a screenshot: a refusing machine, a silent one and a name
// that does not resolve. Taken with tests/support/window_shot.sh in a
// private network; --tip: the view as it opens, with the first row's tip.
#include <QTimer>
#include <cstdio>

#include "platform/ui/Application.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

void writeOutbox(const WorkFolder& folder) {
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'001.txt"),
                 "127.0.0.2\r\nPedido de sillas\r\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.05'002.txt"),
                 "127.0.0.3\r\nInventario\r\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.10'003.txt"),
                 "recepcion.lan\r\nVisitas del martes\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    const SilentListener silent("127.0.0.3");
    ShotWindow shot({.usersCfg = "127.0.0.2 Recepcion\n127.0.0.3 Almacen\nrecepcion.lan Oficina\n",
                     .peerMailPort = silent.port,
                     .prepare = writeOutbox});
    TBoxes& boxes = shot.b();
    boxes.SendNowTimer(nullptr);
    shot.waitSent();
    boxes.ActiveImage3Click(nullptr);
    shot.waitListed();
    // The delivery column shows beside the subject as the view opens.
    if (app.arguments().contains(QStringLiteral("--tip")))
        QTimer::singleShot(500, [&] { shot.showCellTip(0, 2); });
    std::printf("%s\n", shot.lastTip().constData());
    sayReady();
    return app.exec();
}
