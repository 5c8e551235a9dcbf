// Shows the outbox after a pass over three messages that cannot be
// delivered, for a screenshot: a refusing machine, a silent one and a name
// that does not resolve. Run by outbox_shot.sh in a private network.
#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"),
                 "127.0.0.2 Recepcion\n127.0.0.3 Almacen\nrecepcion.lan Oficina\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'001.txt"),
                 "127.0.0.2\r\nPedido de sillas\r\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.05'002.txt"),
                 "127.0.0.3\r\nInventario\r\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 09.10'003.txt"),
                 "recepcion.lan\r\nVisitas del martes\r\n");
    const SilentListener silent("127.0.0.3");
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;  // free ports
    environment.chatPort = 0;
    environment.peerMailPort = silent.port;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    boxes.SendNowTimer(nullptr);
    boxes.ActiveImage3Click(nullptr);
    while (boxes.AllBox->listing()->isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (app.arguments().contains(QStringLiteral("--tip"))) {
        // As the view opens, with the first row's tip shown.
        QTimer::singleShot(500, [&] {
            const QRect cell = boxes.AllBox->visualRect(boxes.AllBox->listing()->index(0, 2));
            QToolTip::showText(
                boxes.AllBox->viewport()->mapToGlobal(cell.center()),
                boxes.AllBox->listing()->index(0, 2).data(Qt::ToolTipRole).toString(),
                boxes.AllBox->viewport());
        });
    } else {
        // The delivery column follows the listing's four: scrolled into view.
        boxes.AllBox->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        boxes.AllBox->horizontalScrollBar()->setValue(boxes.AllBox->columnViewportPosition(4));
    }
    std::printf("%s\n", icon.calls.back().tip.constData());
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
