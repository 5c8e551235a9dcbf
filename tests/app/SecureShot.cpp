// Shows the inbox with one message that came over the private channel and
// one that came plain from the same, pinned, address, for a screenshot:
// --tip the listing with the first row's tooltip, --plain the second row's,
// --read the first message open, --about the about box. Taken with
// tests/support/window_shot.sh in a private network.
#include <QApplication>
#include <QTimer>

#include "app/ui/ListingView.h"
#include "mail/MailSender.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"
#include "transport/NMMsg.h"

using namespace testing_support;

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    // Posting to itself, over its own listener.
    ShotWindow shot({.usersCfg = "127.0.0.1 Recepcion\n", .withClave = true});
    TBoxes& boxes = shot.b();
    boxes.SendMessageFile(
        boxes.SaveComposed("127.0.0.1", "Presupuesto reservado", "Las cifras van adjuntas."));
    // The same address, plain: it is pinned by now.
    shot.folder.write(QStringLiteral("outbox/plain.txt"),
                      "127.0.0.1\r\nAviso sin cifrar\r\nhola\r\n");
    TNMMsg plain;
    mail_sender::transmitFile(plain, "outbox\\plain.txt", boxes.environment().mailPort,
                              "127.0.0.1");
    QApplication::processEvents();
    boxes.ActiveImage2Click(nullptr);
    shot.waitListed();
    const QStringList args = app.arguments();
    QTimer::singleShot(500, [&] {
        if (args.contains(QStringLiteral("--read"))) {
            boxes.AllBox->setCurrentCell(0, 0);
            boxes.AllBoxDblClick(nullptr);
        } else if (args.contains(QStringLiteral("--about"))) {
            boxes.Acercade1Click(nullptr);
        } else {
            shot.showCellTip(args.contains(QStringLiteral("--plain")) ? 1 : 0, 2);
        }
    });
    sayReady();
    return app.exec();
}
