// Shows the compose view with two files attached, the reading view of a
// message with attachments (one of them damaged) and its answer buttons,
// the inbox listing with a paperclip tip, or the reading view while a
// message with a 40 MiB file is still being read, for the screenshots of
// docs/attachments-*.png, taken with tests/support/window_shot.sh:
// "many" reads a message of 128,000 empty blocks (22.5 MB) and shows the
// list once read, with the keyboard on "Guardar…".
//   attach_shot compose|reading|tip|opening|many|text-focus|save-focus
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/MessageOpener.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/ui/Application.h"
#include "tests/support/AttachmentBlock.h"
#include "tests/support/ShotWindow.h"

using namespace testing_support;

namespace {

void writeFiles(const WorkFolder& folder) {
    folder.write(QStringLiteral("presupuesto-2026.pdf"), QByteArray(182345, 'p'));
    folder.write(QStringLiteral("plano de la oficina.png"), QByteArray(1534200, 'o'));
    folder.write(QStringLiteral("inbox/2026-12-24 @ 09.41'512.txt"),
                 "10.0.0.2\r\nPresupuesto y plano\r\nHola:\r\n\r\nTe mando el presupuesto y el "
                 "plano.\r\nEl acta lleg\xF3 cortada.\r\n\r\nMar\xED"
                 "a\r\n" +
                     attachmentBlock("presupuesto-2026.pdf", QByteArray(2400, 'p'), "2400") +
                     attachmentBlock("plano.png", QByteArray(2100, 'x'), "2100") +
                     attachmentBlock("acta.doc", "acta", "9000"));
    folder.write(QStringLiteral("inbox/2026-12-24 @ 08.02'100.txt"),
                 "127.0.0.1\r\nTurnos de enero\r\nsin adjuntos\r\n");
}

// A message with a 40 MiB file, the newest of the inbox.
void writeLargeMessage(const WorkFolder& folder) {
    writeFiles(folder);
    folder.write(QStringLiteral("copia.bin"), QByteArray(40 << 20, 'c'));
    QFile message(folder.path() + QStringLiteral("/inbox/2026-12-24 @ 10.15'007.txt"));
    if (!message.open(QIODevice::WriteOnly)) return;
    attachment::writeMessage(message,
                             message_file::composedBytes("10.0.0.2", "Copia de la obra",
                                                         "Va la copia entera de la obra.\n\nMar\xED"
                                                         "a"),
                             attachment::sourcesOf({folder.path() + QStringLiteral("/copia.bin")}));
}

// A message of 128,000 empty blocks, the newest of the inbox.
void writeManyBlocks(const WorkFolder& folder) {
    writeFiles(folder);
    QByteArray message = "10.0.0.2\r\nMuchos adjuntos\r\nVan todos los partes vac\xEDos.\r\n";
    for (int n = 0; n < 128000; ++n)
        message += attachmentBlock("parte-" + QByteArray::number(n) + ".txt", "", "0")
                       .replace("\r\n\r\n\r\n", "\r\n\r\n");  // an empty file has no data line
    folder.write(QStringLiteral("inbox/2026-12-24 @ 10.15'007.txt"), message);
}

}  // namespace

int main(int argc, char** argv) {
    ZaravuApplication app(argc, argv);
    const QString mode = app.arguments().value(1, QStringLiteral("compose"));
    ShotWindow shot({.usersCfg = "127.0.0.1 Recepcion\n10.0.0.2 Maria Pia\n",
                     .prepare = mode == QLatin1String("opening") ? writeLargeMessage
                                : mode == QLatin1String("many")  ? writeManyBlocks
                                                                 : writeFiles});
    TBoxes& boxes = shot.b();
    if (mode == QLatin1String("compose")) {
        boxes.ActiveImage1Click(nullptr);
        BoxesPage(boxes).para()->setCurrentIndex(1);
        BoxesPage(boxes).asunto()->setText(QStringLiteral("Presupuesto"));
        BoxesPage(boxes).Mensaje()->setPlainText(
            QStringLiteral("Hola María:\n\nVan el presupuesto y el plano.\n\nUn saludo"));
        BoxesPage(boxes).AdjuntosNuevos()->add(
            {QDir(shot.folder.path()).filePath(QStringLiteral("presupuesto-2026.pdf")),
             QDir(shot.folder.path()).filePath(QStringLiteral("plano de la oficina.png"))});
    } else {
        boxes.ActiveImage2Click(nullptr);
        shot.waitListed();
        // The older message sorts first: the one with attachments is row 1.
        BoxesPage(boxes).AllBox()->setCurrentCell(1, 0);
        if (mode == QLatin1String("opening")) {
            BoxesPage(boxes).AllBox()->setCurrentCell(2, 0);
            boxes.AllBoxDblClick(nullptr);
        } else if (mode == QLatin1String("many")) {
            BoxesPage(boxes).AllBox()->setCurrentCell(2, 0);
            QElapsedTimer timer;
            timer.start();
            boxes.AllBoxDblClick(nullptr);
            auto* done = new QTimer(&app);
            QObject::connect(done, &QTimer::timeout, [&boxes, done, timer] {
                if (boxes.Opener()->busy()) return;
                done->stop();
                std::printf("read and shown in %lld ms\n", static_cast<long long>(timer.elapsed()));
                boxes.activateWindow();
                BoxesPage(boxes).AdjuntosLeidos()->Lista()->setCurrentRow(2);
                BoxesPage(boxes).AdjuntosLeidos()->Guardar()->setFocus(Qt::TabFocusReason);
                sayReady();
            });
            done->start(20);
            return app.exec();
        } else if (mode == QLatin1String("reading")) {
            boxes.AllBoxDblClick(nullptr);
        } else if (mode == QLatin1String("text-focus") || mode == QLatin1String("save-focus")) {
            // Opened by keys: the text has them, its caret (held steady for
            // the picture) on the second line; or Tab reached "Guardar…".
            QApplication::setCursorFlashTime(0);
            boxes.activateWindow();
            BoxesPage(boxes).AllBox()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(BoxesPage(boxes).AllBox(), Qt::Key_Return);
            if (mode == QLatin1String("text-focus")) {
                QTest::keyClick(BoxesPage(boxes).Mensaje(), Qt::Key_Down);
                QTest::keyClick(BoxesPage(boxes).Mensaje(), Qt::Key_Down);
            } else {
                BoxesPage(boxes).AdjuntosLeidos()->Lista()->setCurrentRow(0);
                BoxesPage(boxes).AdjuntosLeidos()->Guardar()->setFocus(Qt::TabFocusReason);
            }
        } else {
            QTimer::singleShot(500, [&] { shot.showCellTip(1, 2); });
        }
    }
    sayReady();
    return app.exec();
}
