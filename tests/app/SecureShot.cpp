// Shows the inbox with one message that came over the private channel and
// one that came plain from the same, pinned, address, for a screenshot:
// --tip the listing with the first row's tooltip, --plain the second row's,
// --read the first message open, --about the about box; --reason the outbox
// row of a mail held back by the pin of a peer that no longer has the
// channel, with its tooltip, --forget the row menu's question that forgets
// that pin. Taken with tests/support/window_shot.sh in a private network.
#include <QApplication>
#include <QDir>
#include <QTcpServer>
#include <QTimer>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "mail/MailSender.h"
#include "platform/ui/Application.h"
#include "tests/support/ShotWindow.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMsg.h"

using namespace testing_support;

namespace {

// The outbox of a window whose peer's channel refuses, behind a first-use pin.
int heldBack(ZaravuApplication& app, bool question) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 refusing = closed.serverPort();
    closed.close();
    ShotWindow shot({.usersCfg = "127.0.0.1 Recepcion\n",
                     .withClave = true,
                     .peerSecurePort = refusing,
                     .prepare = [](const WorkFolder& folder) {
                         QDir(folder.path()).mkdir(QStringLiteral("clave"));
                         folder.write(QStringLiteral("clave/conocidos.txt"),
                                      "127.0.0.1 SHA256:3f2a9c01" + QByteArray(56, 'b') + "\r\n");
                     }});
    TBoxes& boxes = shot.b();
    boxes.SendMessageFile(
        boxes.SaveComposed("127.0.0.1", "Presupuesto reservado", "Las cifras van adjuntas."));
    shot.waitSent();
    QApplication::processEvents();
    boxes.ActiveImage3Click(nullptr);
    shot.waitListed();
    QTimer::singleShot(500, [&] {
        if (!question) {
            shot.showCellTip(0, 4);
            return;
        }
        BoxesPage(boxes).AllBox()->setCurrentCell(0, 0);
        BoxesPage(boxes).ForgetKey1()->trigger();
    });
    sayReady();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--reason"))) return heldBack(app, false);
    if (app.arguments().contains(QStringLiteral("--forget"))) return heldBack(app, true);
    // Posting to itself, over its own listener.
    ShotWindow shot({.usersCfg = "127.0.0.1 Recepcion\n", .withClave = true});
    TBoxes& boxes = shot.b();
    boxes.SendMessageFile(
        boxes.SaveComposed("127.0.0.1", "Presupuesto reservado", "Las cifras van adjuntas."));
    shot.waitSent();
    // The same address, plain: it is pinned by now.
    shot.folder.write(QStringLiteral("outbox/plain.txt"),
                      "127.0.0.1\r\nAviso sin cifrar\r\nhola\r\n");
    testing_support::waitedTransmission(nullptr, "outbox\\plain.txt", boxes.environment().mailPort,
                                        "127.0.0.1");
    QApplication::processEvents();
    boxes.ActiveImage2Click(nullptr);
    shot.waitListed();
    const QStringList args = app.arguments();
    QTimer::singleShot(500, [&] {
        if (args.contains(QStringLiteral("--read"))) {
            BoxesPage(boxes).AllBox()->setCurrentCell(0, 0);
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
