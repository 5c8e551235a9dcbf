// Shows the inbox narrowed by the find field, with the whole date of the
// first row in its tooltip, for a screenshot. Run by find_shot.sh.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"),
                 "127.0.0.2 Recepcion\n127.0.0.3 Almacen\n127.0.0.4 Mar\xED"
                 "a Jos\xE9\n");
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
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;  // free ports
    environment.chatPort = 0;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    boxes.ActiveImage2Click(nullptr);
    while (boxes.AllBox->listing()->isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // As Ctrl+F does; a window manager would give the window the keys first.
    boxes.Find()->open();
    QTest::keyClicks(boxes.Find()->field(), QStringLiteral("reunion"));
    QTimer::singleShot(500, [&] {
        const QRect cell = boxes.AllBox->visualRect(boxes.AllBox->listing()->index(0, 0));
        QToolTip::showText(boxes.AllBox->viewport()->mapToGlobal(cell.center()),
                           boxes.AllBox->listing()->index(0, 0).data(Qt::ToolTipRole).toString(),
                           boxes.AllBox->viewport());
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
