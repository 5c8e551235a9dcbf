// Shows the inbox with one message that came over the private channel and
// one that came plain from the same, pinned, address, for a screenshot:
// --tip the listing with the first row's tooltip, --read the first message
// open, --about the about box. Run by outbox_shot.sh in a private network.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/MailSender.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"
#include "transport/NMMsg.h"

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Recepcion\n");
    QDir(folder.path()).mkdir(QStringLiteral("clave"));
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;  // free ports, posting to itself
    environment.chatPort = 0;
    environment.peerMailPort = 0;
    environment.peerChatPort = 0;
    environment.securePort = 0;
    environment.peerSecurePort = 0;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    boxes.SendMessageFile(
        boxes.SaveComposed("127.0.0.1", "Presupuesto reservado", "Las cifras van adjuntas."));
    // The same address, plain: it is pinned by now.
    folder.write(QStringLiteral("outbox/plain.txt"), "127.0.0.1\r\nAviso sin cifrar\r\nhola\r\n");
    TNMMsg plain;
    mail_sender::transmitFile(plain, "outbox\\plain.txt", boxes.environment().mailPort,
                              "127.0.0.1");
    QApplication::processEvents();
    boxes.ActiveImage2Click(nullptr);
    while (boxes.AllBox->listing()->isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QStringList args = app.arguments();
    QTimer::singleShot(500, [&] {
        if (args.contains(QStringLiteral("--read"))) {
            boxes.AllBox->setCurrentCell(0, 0);
            boxes.AllBoxDblClick(nullptr);
        } else if (args.contains(QStringLiteral("--about"))) {
            boxes.Acercade1Click(nullptr);
        } else {
            const int row = args.contains(QStringLiteral("--plain")) ? 1 : 0;
            const QModelIndex subject = boxes.AllBox->listing()->index(row, 2);
            const QRect cell = boxes.AllBox->visualRect(subject);
            QToolTip::showText(boxes.AllBox->viewport()->mapToGlobal(cell.center()),
                               subject.data(Qt::ToolTipRole).toString(), boxes.AllBox->viewport());
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
