// One side of the attachments' end-to-end test, inside a network namespace
// of its own.
// Usage: attach_e2e_peer ROLE WORK [FILE]
//   send     a main window attaches FILE in the compose view and sends it to
//            its first address-book entry; it must be delivered
//   receive  a main window waits for one message, reads it, and saves its
//            one attachment as WORK/saved.bin through the reading view
//   record   a receiver that speaks only the wire on port 6711: it answers
//            every pair "OK", closes the connection, and writes each text as
//            one line of WORK/recorded.txt, until a closing pair
// Files in WORK: "ready" once listening, "done" when finished.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/MessageOpener.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitTransmitted.h"

using namespace e2e;
using testing_support::waitUntil;

namespace {

QStringList messages(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files);
}

int send(const QString& work, const QString& file) {
    PeerWindow s(work);
    TBoxes& b = *s.boxes;
    application::guarded([&] { b.ActiveImage1Click(nullptr); });
    BoxesPage(b).para()->setCurrentIndex(0);
    QTest::keyClicks(BoxesPage(b).asunto(), QStringLiteral("Un archivo"));
    BoxesPage(b).Mensaje()->setPlainText(QStringLiteral("Va adjunto."));
    BoxesPage(b).AdjuntosNuevos()->add({file});
    check(BoxesPage(b).AdjuntosNuevos()->Lista()->count() == 1,
          QStringLiteral("the file is listed"));
    QTest::mouseClick(BoxesPage(b).Enviar(), Qt::LeftButton);
    testing_support::waitTransmitted(b.session(), 60000);
    check(messages(QStringLiteral("outbox")).isEmpty(), QStringLiteral("delivered"));
    check(s.sound.played == QByteArrayList{"outbox\\msgout.wav"},
          QStringLiteral("the sent sound played"));
    return failures();
}

int receive(const QString& work) {
    PeerWindow s(work);
    TBoxes& b = *s.boxes;
    touch(QStringLiteral("ready"));
    check(waitUntil([] { return messages(QStringLiteral("inbox")).size() == 1; }, 120000),
          QStringLiteral("one message arrives"));
    application::guarded([&] { b.ActiveImage2Click(nullptr); });
    check(waitUntil([&] { return !BoxesPage(b).AllBox()->listing()->isReading(); }),
          QStringLiteral("the inbox is listed"));
    BoxesPage(b).AllBox()->setFocus();
    QTest::keyClick(BoxesPage(b).AllBox(), Qt::Key_Return);
    // A message of this size is read beside the window.
    check(waitUntil([&] { return !b.Opener()->busy(); }), QStringLiteral("the message is read"));
    check(BoxesPage(b).Mensaje()->toPlainText() == QStringLiteral("Va adjunto."),
          QStringLiteral("the reading view shows the body without the block"));
    ReadingAttachments& got = *BoxesPage(b).AdjuntosLeidos();
    check(got.blocks().size() == 1 && got.blocks()[0].intact,
          QStringLiteral("one intact attachment is listed"));
    check(got.saveAs(0, QDir(work).filePath(QStringLiteral("saved.bin"))),
          QStringLiteral("it is saved"));
    touch(QStringLiteral("done"));
    return failures();
}

// Only the wire: four digits of length and the bytes, twice, then 16 bytes back.
int record(const QString& work) {
    QDir::setCurrent(work);
    QTcpServer server;
    check(server.listen(QHostAddress::AnyIPv4, 6711), QStringLiteral("the recorder listens"));
    QFile out(QStringLiteral("recorded.txt"));
    out.open(QIODevice::WriteOnly);
    bool ended = false;
    // An event loop of its own: the test support's wait turns the loop only
    // every few milliseconds, which would pace the sender's pairs.
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // The reply goes at once, as a real receiver's does.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* buffer = new QByteArray;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, buffer] {
                *buffer += socket->readAll();
                const int from = buffer->left(4).toInt();
                if (buffer->size() < 8 + from) return;
                const int text = buffer->mid(4 + from, 4).toInt();
                if (buffer->size() < 8 + from + text) return;
                out.write(buffer->mid(8 + from, text) + '\n');
                socket->write("OK              ");
                socket->flush();  // in the kernel's hands before the loop may end
                const bool closing = buffer->mid(4, from) == "EndMessage";
                buffer->clear();
                // As a receiver does: the reply, then the connection closed,
                // so the client need not wait to close first.
                socket->disconnectFromHost();
                if (closing) {
                    ended = true;
                    loop.quit();
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    });
    touch(QStringLiteral("ready"));
    loop.exec();
    check(ended, QStringLiteral("the message came whole"));
    out.close();
    touch(QStringLiteral("done"));
    return failures();
}

}  // namespace

int main(int argc, char** argv) {
    return runRoles(argc, argv, "usage: attach_e2e_peer send|receive|record WORK [FILE]",
                    {{"send",
                      [](const QString& work, const QString& file) {
                          if (file.isEmpty()) throw std::invalid_argument("send wants a FILE");
                          return send(work, QDir(file).absolutePath());
                      }},
                     {"receive", [](const QString& work, const QString&) { return receive(work); }},
                     {"record", [](const QString& work, const QString&) { return record(work); }}});
}
