// Shows the sent mail of enviados/ listed as a box (Ctrl+4), for a
// screenshot. Taken with tests/support/window_shot.sh build/tests/app/sent_shot OUT.png
#include <QDir>
#include <QTimer>

#include "app/ui/BoxesPage.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

void writeSent(const WorkFolder& folder) {
    QDir(folder.path()).mkpath(QStringLiteral("enviados"));
    folder.write(QStringLiteral("enviados/2002-05-12 @ 09.20'101.txt"),
                 "127.0.0.2\r\nVisitas del martes\r\nA las diez.\r\n");
    folder.write(QStringLiteral("enviados/2002-05-12 @ 11.05'103.txt"),
                 "127.0.0.3\r\nInventario\r\nYa est\xE1.\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    ShotWindow shot({.usersCfg = "127.0.0.2 Recepcion\n127.0.0.3 Almacen\n", .prepare = writeSent});
    shot.b().SentBoxClick(nullptr);
    shot.waitListed();
    QTimer::singleShot(300, [] { sayReady(); });
    return app.exec();
}
