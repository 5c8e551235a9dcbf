// Shows the inbox narrowed by the find field, with the whole date of the
// first row in its tooltip, for a screenshot. Taken with
// tests/support/window_shot.sh build/tests/app/find_shot OUT.png
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "app/ui/ListingFind.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

void writeInbox(const WorkFolder& folder) {
    const struct {
        const char* name;
        const char* bytes;
    } messages[] = {
        {"2002-05-10 @ 08.55'101.txt", "127.0.0.2\r\nVisitas del martes\r\n"},
        {"2002-05-10 @ 09.20'102.txt", "127.0.0.4\r\nReuni\xF3n de ventas\r\nA las diez.\r\n"},
        {"2002-05-11 @ 11.05'103.txt", "127.0.0.3\r\nInventario\r\nAntes de la reunion.\r\n"},
        {"2002-05-11 @ 16.40'104.txt", "127.0.0.2\r\nPedido de sillas\r\n"},
        {"2002-05-12 @ 10.15'105.txt", "127.0.0.4\r\nACTA DE LA REUNI\xD3N\r\n"},
        {"2002-05-12 @ 14.30'106.txt", "127.0.0.3\r\nFacturas\r\n"},
    };
    for (const auto& message : messages)
        folder.write(QStringLiteral("inbox/") + QString::fromLatin1(message.name), message.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    ShotWindow shot({.usersCfg = "127.0.0.2 Recepcion\n127.0.0.3 Almacen\n127.0.0.4 Mar\xED"
                                 "a Jos\xE9\n",
                     .prepare = writeInbox});
    TBoxes& boxes = shot.b();
    boxes.ActiveImage2Click(nullptr);
    shot.waitListed();
    // As Ctrl+F does; a window manager would give the window the keys first.
    boxes.Find()->open();
    // "none": a find that matches nothing, and what it says.
    const bool none = argc > 1 && QLatin1String(argv[1]) == QLatin1String("none");
    QTest::keyClicks(boxes.Find()->field(),
                     none ? QStringLiteral("zzz") : QStringLiteral("reunion"));
    QTimer::singleShot(500, [&] {
        if (!none) shot.showCellTip(0, 0);
        sayReady();
    });
    return app.exec();
}
