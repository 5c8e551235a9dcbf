// Shows the compose view with two files attached, the reading view of a
// message with attachments (one of them damaged) and its answer buttons, or
// the inbox listing with a paperclip tip, for the screenshots of
// docs/attachments-*.png. Run by attach_shot.sh under its own Xvfb.
//   attach_shot compose|reading|tip
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <cstdio>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

namespace {

QByteArray block(const QByteArray& name, const QByteArray& bytes, qint64 size) {
    const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QByteArray(attachment::kBeginLine) + "\r\nNombre: " + name +
           "\r\nTama\xF1o: " + QByteArray::number(size) + "\r\nSHA-256: " + sha + "\r\n\r\n" +
           bytes.toBase64() + "\r\n" + attachment::kEndLine + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    const QString mode = app.arguments().value(1, QStringLiteral("compose"));
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Recepcion\n10.0.0.2 Maria Pia\n");
    folder.write(QStringLiteral("presupuesto-2026.pdf"), QByteArray(182345, 'p'));
    folder.write(QStringLiteral("plano de la oficina.png"), QByteArray(1534200, 'o'));
    const QByteArray plan(2100, 'x');
    folder.write(QStringLiteral("inbox/2026-12-24 @ 09.41'512.txt"),
                 "10.0.0.2\r\nPresupuesto y plano\r\nHola:\r\n\r\nTe mando el presupuesto y el "
                 "plano.\r\nEl acta lleg\xF3 cortada.\r\n\r\nMar\xED"
                 "a\r\n" +
                     block("presupuesto-2026.pdf", QByteArray(2400, 'p'), 2400) +
                     block("plano.png", plan, 2100) + block("acta.doc", "acta", 9000));
    folder.write(QStringLiteral("inbox/2026-12-24 @ 08.02'100.txt"),
                 "127.0.0.1\r\nTurnos de enero\r\nsin adjuntos\r\n");
    testing_support::FakeNotifyIcon icon;
    BoxesEnvironment environment;
    environment.mailPort = 0;
    environment.chatPort = 0;
    environment.notifyIcon = &icon;
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    boxes.move(20, 20);
    boxes.show();
    if (mode == QLatin1String("compose")) {
        boxes.ActiveImage1Click(nullptr);
        boxes.para->setCurrentIndex(1);
        boxes.asunto->setText(QStringLiteral("Presupuesto"));
        boxes.Mensaje->setPlainText(
            QStringLiteral("Hola María:\n\nVan el presupuesto y el plano.\n\nUn saludo"));
        boxes.AdjuntosNuevos->add(
            {QDir(folder.path()).filePath(QStringLiteral("presupuesto-2026.pdf")),
             QDir(folder.path()).filePath(QStringLiteral("plano de la oficina.png"))});
    } else {
        boxes.ActiveImage2Click(nullptr);
        testing_support::waitUntil([&] { return !boxes.AllBox->listing()->isReading(); });
        // The older message sorts first: the one with attachments is row 1.
        boxes.AllBox->setCurrentCell(1, 0);
        if (mode == QLatin1String("reading")) {
            boxes.AllBoxDblClick(nullptr);
        } else {
            QTimer::singleShot(500, [&] {
                const QModelIndex subject = boxes.AllBox->model()->index(1, 2);
                const QRect cell = boxes.AllBox->visualRect(subject);
                QToolTip::showText(boxes.AllBox->viewport()->mapToGlobal(cell.center()),
                                   subject.data(Qt::ToolTipRole).toString(),
                                   boxes.AllBox->viewport());
            });
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
