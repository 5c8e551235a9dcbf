#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <limits>
#include <memory>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/OutboxWriter.h"
#include "mail/Receiver.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "tests/app/Answerer.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

// The order of the lines sets the recipient index used with compose: 0 is the loopback address, so
// the message comes back to this program, and 1 is Maria Pia, used where a row must show a name
// instead of an address.
const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n";

// The main window, mail posted to its own server unless a test points it
// elsewhere.
struct Program : BoxesHarness {
    // With the clock fixed, two messages saved without moving it get the same name, which the
    // tests use to provoke name clashes.
    explicit Program(quint16 peerMailPort = 0)
        : BoxesHarness({.usersCfg = kUsers, .peerMailPort = peerMailPort, .fixedClock = true}) {}
};

// The name a message gets at the fixed time. The listing takes its time column from this text,
// here 14.30.
const QString kName = QStringLiteral("2002-05-12 @ 14.30'457.txt");

void writeMessage(const WorkFolder& folder, const QString& path, const QByteArray& bytes) {
    folder.write(path, bytes);
}

}  // namespace

// --- Composing and sending -------------------------------------------------------

TEST(Compose, WithoutARecipientNothingIsSavedNorChanged) {
    Program p;
    MessageBoxCatcher boxes;
    p.compose(-1, QStringLiteral("Hola"), QStringLiteral("cuerpo"));
    p.clickEnviar();
    boxes.closeOpen();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Debe indicar el destinatario...")});
    EXPECT_EQ(boxes.titles, QStringList{QStringLiteral("Zaravu!!!")});
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), QStringLiteral("Hola"));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("cuerpo"));
}

// Once the box is closed the keys are where the missing recipient is chosen.
TEST(Compose, AfterTheMissingRecipientBoxTheKeysGoToPara) {
    Program p;
    TBoxes& b = p.b();
    b.show();
    b.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
    MessageBoxCatcher boxes;
    p.compose(-1, QStringLiteral("Hola"), QStringLiteral("cuerpo"));
    BoxesPage(b).Mensaje()->setFocus();
    p.clickEnviar();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts, QStringList{QStringLiteral("Debe indicar el destinatario...")});
    b.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
    EXPECT_TRUE(BoxesPage(b).para()->hasFocus());
}

TEST(Compose, ATextTypedOverTheSelectionIsNoRecipient) {
    Program p;
    MessageBoxCatcher boxes;
    p.compose(0, QStringLiteral("Hola"), QString());
    BoxesPage(p.b()).para()->setEditText(QStringLiteral("alguien"));
    p.clickEnviar();
    boxes.closeOpen();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Debe indicar el destinatario...")});
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
}

TEST(Compose, SendingToItselfDeliversStoresAndEmptiesTheFields) {
    Program p;
    p.b().session().SetStatus(status::kNewMessages);
    p.compose(0, QStringLiteral("Año"), QStringLiteral("uno\n\ndos €"));
    p.b().show();  // visible: the new-message timer stays off
    p.clickEnviar();
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    ASSERT_EQ(p.folder.files(u"inbox"_s), QStringList{kName});
    // The receiver's layout, line 0 the connection's peer.
    EXPECT_EQ(p.folder.read(u"inbox/"_s + kName),
              QByteArray("127.0.0.1\r\nA\xF1o\r\nuno\r\n\r\ndos \x80\r\n"));
    EXPECT_EQ(p.sound.played, (QByteArrayList{"inbox\\newmsg.wav", "outbox\\msgout.wav"}));
    // Its own copy arrived while it was sent: unread, so announced still.
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
    EXPECT_EQ(p.lastTip(), QByteArray("Tiene mensajes nuevos"));
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->toPlainText().isEmpty());
    EXPECT_TRUE(BoxesPage(p.b()).asunto()->text().isEmpty());
    EXPECT_TRUE(BoxesPage(p.b()).para()->currentText().isEmpty());
    EXPECT_EQ(BoxesPage(p.b()).para()->currentIndex(), -1);
    EXPECT_FALSE(BoxesPage(p.b()).NewMessage()->isActive());
    EXPECT_TRUE(p.b().session().ReceiveBuffers()->isEmpty());
}

TEST(Compose, ALongMessageArrivesWhole) {
    Program p;
    QStringList lines;
    QByteArray expected = "127.0.0.1\r\nlargo\r\n";
    // Each body line travels as a pair of its own, so 2000 lines mean 2000 exchanges between the
    // opening and the closing pair. Comparing the whole file reveals a lost, doubled or reordered
    // line.
    for (int i = 0; i < 2000; ++i) {
        lines << QStringLiteral("linea %1").arg(i);
        expected += "linea " + QByteArray::number(i) + "\r\n";
    }
    p.compose(0, QStringLiteral("largo"), lines.join(QLatin1Char('\n')));
    p.clickEnviar();
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_EQ(p.folder.read(u"inbox/"_s + kName), expected);
}

TEST(Compose, AnUnreachableRecipientKeepsTheFileAndANewOneReplacesNone) {
    const RefusingPort closed;
    Program p(closed.port);
    p.folder.write(u"outbox/"_s + kName, "127.0.0.1\r\nanterior\r\n");
    p.compose(0, QString(), QString());
    Answerer yes(QStringLiteral("Enviar"));
    p.clickEnviar();
    yes.answerOpen();
    ASSERT_TRUE(p.waitSent());
    EXPECT_EQ(yes.questions.size(), 1);
    EXPECT_EQ(p.folder.files(u"outbox"_s),
              (QStringList{QStringLiteral("2002-05-12 @ 14.30'457-2.txt"), kName}));
    EXPECT_EQ(p.folder.read(u"outbox/"_s + kName), QByteArray("127.0.0.1\r\nanterior\r\n"));
    // Empty subject and body: the address and an empty line 1.
    EXPECT_EQ(p.folder.read(QStringLiteral("outbox/2002-05-12 @ 14.30'457-2.txt")),
              QByteArray("127.0.0.1\r\n\r\n"));
    EXPECT_EQ(p.sound.played, QByteArrayList{"outbox\\msgfail.wav"});
    EXPECT_EQ(p.b().session().status(), status::kListening);
}

TEST(Compose, AnOverlongLineIsRefusedWithoutSaving) {
    Program p;
    MessageBoxCatcher boxes;
    p.compose(0, QStringLiteral("Hola"),
              QStringLiteral("corta\n") + QString(10000, QLatin1Char('x')));
    p.clickEnviar();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(win1252::fromUnicode(boxes.texts[0]),
              QByteArray("Hay una l\xEDnea de m\xE1s de 9999 caracteres: no se puede enviar."));
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
}

TEST(Compose, AMessageOverTheBoundIsRefusedWithoutSaving) {
    // Lines that each fit; together one byte more than a recipient stores
    // (where the bound lies exactly is the script's test's).
    qsizetype left = outbox_writer::kMaxMessage + 1 - (9 + 2) - (4 + 2);  // "127.0.0.1", "Hola"
    QString body;
    body.reserve(left);
    while (left > 10000) {
        body += QString(9998, QLatin1Char('x')) + QLatin1Char('\n');
        left -= 10000;
    }
    body += QString(left - 2, QLatin1Char('y'));
    Program p;
    MessageBoxCatcher boxes;
    p.compose(0, QStringLiteral("Hola"), body);
    p.clickEnviar();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("64 MiB"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
}

TEST(Compose, AnOutboxThatCannotBeWrittenIsReportedAndTheFieldsStay) {
    Program p;
    QDir(p.folder.path()).rmdir(QStringLiteral("outbox"));
    MessageBoxCatcher boxes;
    p.compose(0, QStringLiteral("Hola"), QStringLiteral("cuerpo"));
    p.clickEnviar();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("outbox\\")));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("cuerpo"));
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), QStringLiteral("Hola"));
    EXPECT_TRUE(p.sound.played.isEmpty());
}

TEST(Compose, AnInboxThatCannotBeWrittenGivesTheSenderNoOk) {
    Program p;
    QDir(p.folder.path()).rmdir(QStringLiteral("inbox"));
    p.folder.write(QStringLiteral("inbox"), "no folder");
    p.compose(0, QStringLiteral("Hola"), QStringLiteral("cuerpo"));
    p.clickEnviar();
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{kName});
    EXPECT_EQ(p.sound.played, QByteArrayList{"outbox\\msgfail.wav"});
    EXPECT_TRUE(p.b().session().ReceiveBuffers()->isEmpty());
    EXPECT_EQ(p.b().session().status(), status::kListening);
    // Once the inbox can be written, the next pass delivers the whole message.
    QFile::remove(QStringLiteral("inbox"));
    QDir().mkdir(QStringLiteral("inbox"));
    p.sendNow();
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_EQ(p.folder.read(u"inbox/"_s + kName), QByteArray("127.0.0.1\r\nHola\r\ncuerpo\r\n"));
}

// --- The retry pass ------------------------------------------------------------------

TEST(RetryPass, SendsEveryOutboxFileAndPutsTheStatusBack) {
    Program p;
    p.folder.write(QStringLiteral("outbox/a.txt"), "127.0.0.1\r\nuno\r\n");
    p.folder.write(QStringLiteral("outbox/B.TXT"), "127.0.0.1\r\ndos\r\nx");
    p.folder.write(QStringLiteral("outbox/sin lineas.txt"), "");
    p.folder.write(QStringLiteral("outbox/msgout.wav"), "RIFF");
    p.b().session().SetStatus(status::kNewMessages);
    p.icon.calls.clear();
    p.sendNow();
    EXPECT_EQ(p.folder.files(u"outbox"_s), (QStringList{u"msgout.wav"_s, u"sin lineas.txt"_s}));
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/a.txt")), QByteArray("127.0.0.1\r\nuno\r\n"));
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/B.TXT")),
              QByteArray("127.0.0.1\r\ndos\r\nx\r\n"));
    // "B.TXT" comes before "a.txt" in byte order.
    EXPECT_EQ(p.sound.played,
              (QByteArrayList{"inbox\\newmsg.wav", "outbox\\msgout.wav", "inbox\\newmsg.wav",
                              "outbox\\msgout.wav", "outbox\\msgfail.wav"}));
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
    // The file without lines still waits, and says why.
    EXPECT_EQ(p.lastTip(),
              QByteArray("Tiene mensajes nuevos\n1 mensaje por enviar\nNo entregado: el mensaje "
                         "est\xE1 vac\xEDo. Reintento a las 14:35."));
}

TEST(RetryPass, AnEmptyOutboxOnlyRefreshesTheIcon) {
    Program p;
    p.b().session().SetStatus(status::kNewMessages);
    p.icon.calls.clear();
    p.sendNow();
    ASSERT_EQ(p.icon.calls.size(), 1u);
    EXPECT_EQ(p.icon.calls[0].action, NotifyIcon::Modify);
    EXPECT_EQ(p.icon.calls[0].tip, QByteArray("Tiene mensajes nuevos"));
    EXPECT_TRUE(p.sound.played.isEmpty());
    EXPECT_EQ(p.b().session().SendNow()->interval(), 300000);
    EXPECT_TRUE(p.b().session().SendNow()->isActive());
}

namespace {

// A mail peer that answers only when told: it reads each pair, keeps the
// connection waiting, and counts how many wait at once.
struct HoldingPeer {
    // The handlers capture this object by address, so it must stay where it was built and outlive
    // its connections.
    HoldingPeer() {
        // Port 0 lets the system pick a free one; tests read it back with serverPort and hand it
        // to the Program.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // On the heap because two handlers share it after this loop has moved on. One
                // fills it as bytes come in, the other frees it when the connection closes.
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A pair is a four-digit length, the sender, another four-digit length and the
                    // text. For "0012BeginMessage0009127.0.0.1" the sender has 12 bytes, the
                    // second length stands at offset 16 and the pair is whole at 8 + 12 + 9 = 29
                    // bytes. TCP may deliver it in pieces, so the handler returns until enough has
                    // arrived and starts over from the kept bytes.
                    const int fromLength = buffer->left(4).toInt();
                    if (buffer->size() < 8 + fromLength) return;
                    const int textLength = buffer->mid(4 + fromLength, 4).toInt();
                    if (buffer->size() < 8 + fromLength + textLength) return;
                    // The buffer is not cut after a pair, so a connection is expected to carry
                    // just one.
                    pairs.append(buffer->mid(4, fromLength) + '|' +
                                 buffer->mid(8 + fromLength, textLength));
                    waiting.append(socket);
                    maxWaiting = std::max(maxWaiting, int(waiting.size()));
                    // After the release nobody calls answer from outside any more, so later pairs
                    // have to be answered as they arrive.
                    if (released) answer();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    // Deleted later because the socket is still emitting the signal that runs this
                    // handler.
                    socket->deleteLater();
                });
            }
        });
    }
    void answer() {
        // The list is emptied before the writing starts, so no socket is answered twice. The reply
        // is padded with blanks to 16 bytes, the length a sender waits for.
        for (QTcpSocket* socket : std::exchange(waiting, {})) socket->write("OK              ");
    }
    void release() {
        released = true;
        answer();
    }
    QTcpServer server;
    QByteArrayList pairs;
    QList<QTcpSocket*> waiting;
    bool released = false;
    int maxWaiting = 0;  // exchanges sent and not yet answered
};

}  // namespace

TEST(Transmission, TheWindowStaysUsableAndRequestsWaitTheirTurn) {
    HoldingPeer peer;
    Program p(peer.server.serverPort());
    p.b().show();
    bool checked = false;
    QTimer::singleShot(100, [&] {
        // The first opening pair is held: the window still answers.
        EXPECT_EQ(p.b().session().status(), status::kSending);
        p.b().ActiveImage3Click(nullptr);
        EXPECT_TRUE(p.waitListed());
        EXPECT_TRUE(BoxesPage(p.b()).AllBox()->isVisible());
        EXPECT_EQ(p.cell(0, 3), kName);  // listed while it goes out
        // A second message, composed and saved at once, and a retry pass.
        p.clock.when = p.clock.when.addSecs(60);
        // Asked while the first is held: neither waits for it.
        p.compose(0, QStringLiteral("segundo"), QString());
        QTest::mouseClick(BoxesPage(p.b()).Enviar(), Qt::LeftButton);
        EXPECT_EQ(p.folder.files(u"outbox"_s).size(), 2);
        p.b().SendNowTimer(nullptr);
        EXPECT_EQ(peer.pairs.size(), 1);
        checked = true;
        peer.release();
    });
    p.compose(0, QStringLiteral("primero"), QStringLiteral("l1"));
    p.clickEnviar();
    ASSERT_TRUE(checked);
    const QByteArray second = "2002-05-12 @ 14.31'457.txt";
    ASSERT_EQ(peer.pairs.size(), 7);
    // Each transmission whole before the next; never two connections at once.
    EXPECT_TRUE(peer.pairs[0].startsWith("BeginMessage|"));
    EXPECT_TRUE(peer.pairs[1].endsWith("|primero"));
    EXPECT_TRUE(peer.pairs[2].endsWith("|l1"));
    EXPECT_EQ(peer.pairs[3], "EndMessage|" + win1252::fromUnicode(kName));
    EXPECT_TRUE(peer.pairs[4].startsWith("BeginMessage|"));
    EXPECT_TRUE(peer.pairs[5].endsWith("|segundo"));
    EXPECT_EQ(peer.pairs[6], "EndMessage|" + second);
    EXPECT_EQ(peer.maxWaiting, 1);
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_EQ(p.b().session().status(), status::kListening);
}

// --- Listing ---------------------------------------------------------------------

TEST(Listing, RowsShowTimeNameSubjectAndFile) {
    Program p;
    writeMessage(p.folder, u"inbox/"_s + kName, "10.0.0.2\r\nHola\r\ncuerpo\r\n");
    writeMessage(p.folder, QStringLiteral("inbox/2002-05-12 @ 09.05'001.txt"),
                 "10.0.0.9\r\n" + QByteArray(250, 's') + "\r\n");
    writeMessage(p.folder, QStringLiteral("inbox/.oculto.txt"), "");
    writeMessage(p.folder, QStringLiteral("inbox/newmsg.wav"), "RIFF");
    // Stored at one instant: the names settle the order of the rows.
    for (const QString& name :
         {u"inbox/"_s + kName, u"inbox/2002-05-12 @ 09.05'001.txt"_s, u"inbox/.oculto.txt"_s}) {
        const timespec at[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD,
                              QFile::encodeName(p.folder.path() + u'/' + name).constData(), at, 0),
                  0);
    }
    p.b().ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    ListingView* grid = BoxesPage(p.b()).AllBox();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_EQ(grid->columnCount(), 4);
    EXPECT_EQ(grid->columnWidth(0), 55);
    EXPECT_EQ(grid->columnWidth(1), 107);
    EXPECT_EQ(grid->columnWidth(2), 198);
    EXPECT_EQ(grid->columnWidth(3), 147);
    EXPECT_EQ(p.cell(0, 0), QString());
    EXPECT_EQ(p.cell(0, 1), QString());  // an empty file: no lines to show
    EXPECT_EQ(p.cell(0, 3), QStringLiteral(".oculto.txt"));
    EXPECT_EQ(p.cell(1, 0), QStringLiteral("09.05"));
    EXPECT_EQ(p.cell(1, 1), QStringLiteral("10.0.0.9"));  // not in the address book
    EXPECT_EQ(p.cell(1, 2), QString(197, QLatin1Char('s')));
    EXPECT_EQ(p.cell(2, 0), QStringLiteral("14.30"));
    EXPECT_EQ(p.cell(2, 1), QStringLiteral("Maria Pia"));
    EXPECT_EQ(p.cell(2, 2), QStringLiteral("Hola"));
    EXPECT_EQ(p.cell(2, 3), kName);
}

TEST(Listing, AnEmptyOrMissingFolderIsOneEmptyDisabledRow) {
    Program p;
    for (int i = 0; i < 5; ++i)
        writeMessage(p.folder, QStringLiteral("outbox/m%1.txt").arg(i), "10.0.0.2\r\nx\r\n");
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 5);
    QFile::remove(QStringLiteral("outbox/m0.txt"));
    QFile::remove(QStringLiteral("outbox/m1.txt"));
    QFile::remove(QStringLiteral("outbox/m2.txt"));
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    ASSERT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 2);
    EXPECT_EQ(p.cell(0, 3), QStringLiteral("m3.txt"));
    EXPECT_EQ(p.cell(1, 3), QStringLiteral("m4.txt"));
    for (const char* folder : {"inbox", "nowhere"}) {
        if (QByteArray(folder) == "nowhere") QDir(p.folder.path()).rmdir(QStringLiteral("inbox"));
        p.b().ListFolder("inbox\\");
        ASSERT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 1) << folder;
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(p.cell(0, column), QString()) << folder;
        EXPECT_FALSE(BoxesPage(p.b()).AllBox()->isEnabled()) << folder;
    }
    // Previous and next do nothing in an empty box.
    p.b().ActiveImage6Click(nullptr);
    p.b().ActiveImage5Click(nullptr);
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->currentRow(), 0);
    EXPECT_TRUE(BoxesPage(p.b()).AllBox()->isVisible() ||
                BoxesPage(p.b()).AllBox()->isVisibleTo(p.boxes.get()));
}

TEST(Listing, TheOutboxShowsTheRecipientsName) {
    Program p;
    writeMessage(p.folder, QStringLiteral("outbox/m.txt"), "10.0.0.2\r\nHola\r\n");
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(p.cell(0, 1), QStringLiteral("Maria Pia"));
}

// --- Views -------------------------------------------------------------------------

namespace {

struct Layout {
    // Some flags cover two widgets that must appear together: para also stands for the subject
    // field, and chat for both the chat line and the chat text.
    bool grid, para, enviar, mensaje, chat;
    const char* enviarCaption;
    bool readOnly;
};

void expectLayout(TBoxes& b, const Layout& l, const char* view) {
    EXPECT_EQ(BoxesPage(b).AllBox()->isVisibleTo(&b), l.grid) << view;
    EXPECT_EQ(BoxesPage(b).para()->isVisibleTo(&b), l.para) << view;
    EXPECT_EQ(BoxesPage(b).asunto()->isVisibleTo(&b), l.para) << view;
    EXPECT_EQ(BoxesPage(b).Enviar()->isVisibleTo(&b), l.enviar) << view;
    EXPECT_EQ(BoxesPage(b).Mensaje()->isVisibleTo(&b), l.mensaje) << view;
    EXPECT_EQ(BoxesPage(b).LineChat()->isVisibleTo(&b), l.chat) << view;
    EXPECT_EQ(BoxesPage(b).DizeZuzu()->isVisibleTo(&b), l.chat) << view;
    EXPECT_EQ(win1252::fromUnicode(BoxesPage(b).Enviar()->text()), QByteArray(l.enviarCaption))
        << view;
    EXPECT_EQ(BoxesPage(b).Mensaje()->isReadOnly(), l.readOnly) << view;
}

}  // namespace

TEST(Views, EachSwitchLeavesTheWindowAsDesigned) {
    Program p;
    writeMessage(p.folder, u"inbox/"_s + kName, "10.0.0.2\r\nHola\r\nlinea 1\nlinea 2\r\n");
    writeMessage(p.folder, QStringLiteral("outbox/o.txt"), "10.0.0.2\r\nSalida\r\n");
    TBoxes& b = p.b();
    b.show();
    expectLayout(b, {false, true, true, true, false, "&Enviar", false}, "at start");

    BoxesPage(b).para()->setCurrentIndex(1);
    BoxesPage(b).asunto()->setText(QStringLiteral("guardado"));
    BoxesPage(b).Mensaje()->setPlainText(QStringLiteral("borrador"));
    b.ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    expectLayout(b, {true, false, false, false, false, "&Enviar", false}, "inbox");
    EXPECT_EQ(BoxesPage(b).currentBox(), TBoxes::Box::Inbox);
    EXPECT_TRUE(BoxesPage(b).Mensaje()->toPlainText().isEmpty());

    b.session().SetStatus(status::kNewMessages);
    QTest::keyClick(BoxesPage(b).AllBox(), Qt::Key_Return);  // Enter opens the row
    expectLayout(b, {false, false, true, true, false, "&Borrar!!", true}, "reading");
    EXPECT_EQ(b.session().status(), status::kListening);
    EXPECT_EQ(p.lastTip(), QByteArray("Escuchando nuevos mensajes"));
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("linea 1\nlinea 2"));
    EXPECT_EQ(BoxesPage(b).Label1()->text(),
              QStringLiteral("De:     Maria Pia"));  // the tab to the 8th column
    EXPECT_EQ(BoxesPage(b).Label2()->text(), QStringLiteral("Asunto:  Hola"));
    EXPECT_EQ(BoxesPage(b).currentBox(), TBoxes::Box::Inbox);

    b.ActiveImage7Click(nullptr);
    expectLayout(b, {false, false, false, false, true, "&Borrar!!", true}, "chat");
    EXPECT_EQ(BoxesPage(b).Label1()->text(), QStringLiteral("De:     Maria Pia"));
    EXPECT_EQ(BoxesPage(b).currentBox(), TBoxes::Box::Inbox);

    b.ActiveImage1Click(nullptr);
    expectLayout(b, {false, true, true, true, false, "&Enviar", false}, "compose");
    EXPECT_EQ(BoxesPage(b).Label1()->text(), QStringLiteral("Para:"));
    EXPECT_EQ(BoxesPage(b).Label2()->text(), QStringLiteral("Asunto:"));
    EXPECT_TRUE(BoxesPage(b).Mensaje()->toPlainText().isEmpty());
    EXPECT_EQ(BoxesPage(b).para()->currentIndex(), 1);  // recipient and subject kept
    EXPECT_EQ(BoxesPage(b).asunto()->text(), QStringLiteral("guardado"));

    b.ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    expectLayout(b, {true, false, false, false, false, "&Enviar", false}, "outbox");
    EXPECT_EQ(BoxesPage(b).currentBox(), TBoxes::Box::Outbox);
    b.AllBoxDblClick(nullptr);
    // An outgoing message names its recipient.
    EXPECT_EQ(BoxesPage(b).Label1()->text(), QStringLiteral("Para:   Maria Pia"));
    EXPECT_EQ(BoxesPage(b).Label2()->text(), QStringLiteral("Asunto:  Salida"));
    EXPECT_TRUE(BoxesPage(b).Mensaje()->toPlainText().isEmpty());  // fewer than three lines
}

TEST(Views, ADoubleClickOnARowOpensIt) {
    Program p;
    writeMessage(p.folder, QStringLiteral("inbox/a.txt"), "10.0.0.2\r\nA\r\nprimero");
    writeMessage(p.folder, QStringLiteral("inbox/b.txt"), "10.0.0.2\r\nB\r\nsegundo");
    p.b().show();
    p.b().ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    ListingView* grid = BoxesPage(p.b()).AllBox();
    const QPoint centre = grid->visualRect(grid->model()->index(1, 2)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("segundo"));
}

TEST(Views, AMessageGoneMeanwhileIsReportedAndTheTextsStay) {
    Program p;
    MessageBoxCatcher boxes;
    writeMessage(p.folder, QStringLiteral("outbox/a.txt"), "10.0.0.2\r\nA\r\nprimero");
    writeMessage(p.folder, QStringLiteral("outbox/b.txt"), "10.0.0.2\r\nB\r\nsegundo");
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    p.b().AllBoxDblClick(nullptr);
    QFile::remove(QStringLiteral("outbox/b.txt"));  // delivered by a retry meanwhile
    // As the button's click runs it: an error goes to the default report.
    application::guarded([&] { p.b().ActiveImage6Click(nullptr); });
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("outbox\\b.txt")));
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("primero"));
    EXPECT_EQ(BoxesPage(p.b()).Label2()->text(), QStringLiteral("Asunto:  A"));
    EXPECT_FALSE(BoxesPage(p.b()).AllBox()->isVisibleTo(p.boxes.get()));
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->isReadOnly());
}

TEST(Views, PreviousAndNext) {
    Program p;
    for (const char* name : {"a", "b", "c"})
        writeMessage(p.folder, QStringLiteral("inbox/%1.txt").arg(QLatin1String(name)),
                     "10.0.0.2\r\n" + QByteArray(name) + "\r\ncuerpo " + QByteArray(name));
    TBoxes& b = p.b();
    // Before any box: nothing.
    b.ActiveImage6Click(nullptr);
    EXPECT_TRUE(BoxesPage(b).Mensaje()->toPlainText().isEmpty());
    EXPECT_FALSE(BoxesPage(b).AllBox()->isVisibleTo(&b));

    b.ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    b.ActiveImage6Click(nullptr);  // a box view: only the selection moves
    EXPECT_EQ(BoxesPage(b).AllBox()->currentRow(), 1);
    EXPECT_TRUE(BoxesPage(b).AllBox()->isVisibleTo(&b));
    b.ActiveImage5Click(nullptr);
    b.ActiveImage5Click(nullptr);  // at the first row: nothing
    EXPECT_EQ(BoxesPage(b).AllBox()->currentRow(), 0);

    b.ActiveImage1Click(nullptr);  // from compose, next opens the row below
    b.ActiveImage6Click(nullptr);
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("cuerpo b"));
    EXPECT_EQ(win1252::fromUnicode(BoxesPage(b).Enviar()->text()), QByteArray("&Borrar!!"));
    b.ActiveImage6Click(nullptr);
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("cuerpo c"));
    b.ActiveImage6Click(nullptr);  // the last row: nothing
    EXPECT_EQ(BoxesPage(b).AllBox()->currentRow(), 2);
    b.ActiveImage7Click(nullptr);
    b.ActiveImage5Click(nullptr);  // from the chat view too
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("cuerpo b"));
}

TEST(Views, DeletingWhileReadingRemovesTheFileWithoutAsking) {
    Program p;
    MessageBoxCatcher boxes;
    writeMessage(p.folder, QStringLiteral("inbox/a.txt"), "10.0.0.2\r\nA\r\n");
    writeMessage(p.folder, QStringLiteral("inbox/b.txt"), "10.0.0.2\r\nB\r\n");
    writeMessage(p.folder, QStringLiteral("outbox/b.txt"), "10.0.0.2\r\nB\r\n");
    TBoxes& b = p.b();
    b.ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    b.ActiveImage6Click(nullptr);
    b.AllBoxDblClick(nullptr);
    p.clickEnviar();
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(p.folder.files(u"inbox"_s), QStringList{u"a.txt"_s});
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{u"b.txt"_s});
    EXPECT_TRUE(BoxesPage(b).AllBox()->isVisibleTo(&b));
    ASSERT_EQ(BoxesPage(b).AllBox()->rowCount(), 1);
    EXPECT_EQ(p.cell(0, 3), QStringLiteral("a.txt"));
    boxes.closeOpen();
    EXPECT_TRUE(boxes.texts.isEmpty());
    // A file gone already: the box is listed anew all the same.
    b.AllBoxDblClick(nullptr);
    QFile::remove(QStringLiteral("inbox/a.txt"));
    p.clickEnviar();
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(BoxesPage(b).AllBox()->rowCount(), 1);
    EXPECT_FALSE(BoxesPage(b).AllBox()->isEnabled());
    boxes.closeOpen();
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST(Views, TheChatButtonTogglesTheListBesideTheWindow) {
    Program p;
    TBoxes& b = p.b();
    b.move(100, 120);
    b.show();
    b.ActiveImage7Click(nullptr);
    EXPECT_TRUE(BoxesPage(b).DizeZuzu()->isVisible());
    EXPECT_TRUE(p.userList->isVisible());
    const QRect outer = b.frameGeometry();
    EXPECT_EQ(p.userList->frameGeometry().topLeft(),
              QPoint(outer.x() + outer.width(), outer.y() + 50));
    b.ActiveImage7Click(nullptr);
    EXPECT_TRUE(BoxesPage(b).DizeZuzu()->isVisible());
    EXPECT_FALSE(p.userList->isVisible());

    // The list follows the window when the mouse is released over the skin,
    // in the chat view only.
    QWidget* skin = b.findChild<QWidget*>(QStringLiteral("CoolForm1"));
    if (skin == nullptr) skin = &b;
    b.ActiveImage7Click(nullptr);
    b.move(300, 200);
    QTest::mouseClick(skin, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(
        p.userList->frameGeometry().topLeft(),
        QPoint(b.frameGeometry().x() + b.frameGeometry().width(), b.frameGeometry().y() + 50));
    b.ActiveImage1Click(nullptr);
    const QPoint before = p.userList->frameGeometry().topLeft();
    b.move(10, 10);
    QTest::mouseClick(skin, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(p.userList->frameGeometry().topLeft(), before);
}

// Opening the chat view is opening it to type: the chat line takes the keys
// at once, also when the list window shows beside and when the focus was on
// a control that the view hides.
TEST(Views, TheChatLineTakesTheKeysAsTheChatViewOpens) {
    Program p;
    TBoxes& b = p.b();
    b.show();
    b.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
    BoxesPage(b).Mensaje()->setFocus();
    b.ActiveImage7Click(nullptr);  // shows the list window too
    ASSERT_TRUE(p.userList->isVisible());
    QTest::qWait(0);
    EXPECT_TRUE(b.isActiveWindow());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, BoxesPage(b).LineChat());
    QTest::keyClicks(focus, QStringLiteral("hola"));
    EXPECT_EQ(BoxesPage(b).LineChat()->text(), QStringLiteral("hola"));

    b.ActiveImage7Click(nullptr);  // the list window hides; the line keeps the keys
    EXPECT_EQ(QApplication::focusWidget(), BoxesPage(b).LineChat());
}

// --- Receiving through the handler ------------------------------------------------------

TEST(Receiving, AStoredMessageIsAnnounced) {
    Program p;
    p.icon.calls.clear();
    p.b().InBoxMSG(nullptr, "BeginMessage", "10.0.0.2");
    p.b().InBoxMSG(nullptr, "10.0.0.2", "Hola");
    EXPECT_TRUE(p.sound.played.isEmpty());
    EXPECT_TRUE(p.icon.calls.empty());
    p.b().InBoxMSG(nullptr, "EndMessage", "m.txt");
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/m.txt")), QByteArray("10.0.0.2\r\nHola\r\n"));
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
    EXPECT_EQ(p.lastTip(), QByteArray("Tiene mensajes nuevos"));
    EXPECT_EQ(p.icon.calls.back().iconKey, BoxesPage(p.b()).imagenOFF().cacheKey());
    EXPECT_EQ(p.sound.played, QByteArrayList{"inbox\\newmsg.wav"});
    EXPECT_TRUE(BoxesPage(p.b()).NewMessage()->isActive());  // hidden: the window opens later
    EXPECT_EQ(BoxesPage(p.b()).NewMessage()->interval(), 3000);
}

TEST(Receiving, AFailedStoreAnnouncesNothing) {
    Program p;
    QDir(p.folder.path()).rmdir(QStringLiteral("inbox"));
    p.icon.calls.clear();
    p.b().InBoxMSG(nullptr, "BeginMessage", "10.0.0.2");
    p.b().InBoxMSG(nullptr, "EndMessage", "m.txt");
    EXPECT_EQ(p.b().session().status(), status::kListening);
    EXPECT_TRUE(p.icon.calls.empty());
    EXPECT_TRUE(p.sound.played.isEmpty());
    EXPECT_FALSE(BoxesPage(p.b()).NewMessage()->isActive());
    EXPECT_TRUE(p.b().session().ReceiveBuffers()->isEmpty());
}

namespace {

class RecordingNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString&, std::function<void()>) override {
        told << title;
    }
    bool available() const override { return true; }
    QStringList told;
};

}  // namespace

TEST(Receiving, AnInboxShortOfRoomIsToldOnceUntilAMessageIsStoredAgain) {
    RecordingNotifier notifier;
    BoxesHarness p({.usersCfg = kUsers, .fixedClock = true, .notifier = &notifier});
    // A margin of the whole disk: no message fits.
    receiver::Limits full;
    full.freeBytes = std::numeric_limits<qint64>::max();
    full.freePercent = 100;
    const auto refuseAll = [&] {
        p.b().session().SetReceiveBuffers(std::make_unique<receiver::ReceiveBuffers>(full));
    };
    const auto tipSaysFull = [&] { return p.lastTip().contains(status::kInboxFullText); };
    refuseAll();
    for (const char* name : {"uno.txt", "dos.txt"}) p.b().InBoxMSG(nullptr, "EndMessage", name);
    EXPECT_EQ(notifier.told, QStringList{QStringLiteral("Correo no recibido")});
    EXPECT_TRUE(tipSaysFull());
    EXPECT_EQ(p.b().session().status(), status::kListening);
    EXPECT_TRUE(p.folder.files(QStringLiteral("inbox")).filter(QStringLiteral(".txt")).isEmpty());
    // Room again: the message is stored and the tip no longer says it.
    p.b().session().SetReceiveBuffers(std::make_unique<receiver::ReceiveBuffers>());
    p.b().InBoxMSG(nullptr, "EndMessage", "tres.txt");
    EXPECT_FALSE(tipSaysFull());
    // Short of room once more, told once more.
    refuseAll();
    p.b().InBoxMSG(nullptr, "EndMessage", "cuatro.txt");
    EXPECT_EQ(notifier.told.count(QStringLiteral("Correo no recibido")), 2);
    EXPECT_TRUE(tipSaysFull());
}

TEST(Receiving, TheWindowOpensOnTheInboxOnceAndASecondMessageDoesNotDelayIt) {
    Program p;
    p.b().InBoxMSG(nullptr, "EndMessage", "uno.txt");
    ASSERT_TRUE(BoxesPage(p.b()).NewMessage()->isActive());
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(p.b()).NewMessage()->remainingTime() <= 1500; }));
    p.b().InBoxMSG(nullptr, "EndMessage", "dos.txt");
    // Started again it would have about 3000 ms to go; the countdown goes on.
    EXPECT_LT(BoxesPage(p.b()).NewMessage()->remainingTime(), 2000);
    ASSERT_TRUE(waitUntil([&] { return p.b().isVisible(); }, 6000));
    EXPECT_TRUE(p.waitListed());
    EXPECT_FALSE(BoxesPage(p.b()).NewMessage()->isActive());
    EXPECT_EQ(BoxesPage(p.b()).currentBox(), TBoxes::Box::Inbox);
    EXPECT_TRUE(BoxesPage(p.b()).AllBox()->isVisible());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 2);
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
}

TEST(Receiving, AVisibleWindowStartsNoTimer) {
    Program p;
    p.b().show();
    p.b().InBoxMSG(nullptr, "EndMessage", "uno.txt");
    EXPECT_FALSE(BoxesPage(p.b()).NewMessage()->isActive());
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
}

TEST(Receiving, APairTheServerGaveUpOnKeepsItsMessageFromBeingStored) {
    Program p;
    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = p.environment.mailPort;
    client.TimeOut = 3000;
    const auto post = [&](const QByteArray& from, const QByteArray& text) {
        client.FromName = from;
        return testing_support::waitedPost(client, text).trimmed();
    };
    EXPECT_EQ(post("BeginMessage", "127.0.0.1"), "OK");
    EXPECT_EQ(post("127.0.0.1", "Asunto"), "OK");
    // A line whose length is no number: the server lets it go.
    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, p.environment.mailPort);
    ASSERT_TRUE(bad.waitForConnected(3000));
    bad.write("00x1a");
    ASSERT_TRUE(bad.waitForDisconnected(3000));
    EXPECT_EQ(post("127.0.0.1", "uno"), "OK");
    EXPECT_EQ(post("EndMessage", "m.txt"), "ERROR");
    EXPECT_FALSE(QFile::exists(p.folder.path() + QStringLiteral("/inbox/m.txt")));
    EXPECT_EQ(post("BeginMessage", "127.0.0.1"), "OK");
    EXPECT_EQ(post("127.0.0.1", "Asunto"), "OK");
    EXPECT_EQ(post("127.0.0.1", "uno"), "OK");
    EXPECT_EQ(post("EndMessage", "m.txt"), "OK");
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/m.txt")),
              QByteArray("127.0.0.1\r\nAsunto\r\nuno\r\n"));
}

TEST(Receiving, PairsFromTwoPeersInterleavedAreStoredAsACollision) {
    Program p;
    // Two peers over the real server: the address that counts is the connection's.
    auto post = [&](const QByteArray& from, const QByteArray& text) {
        QTcpSocket socket;
        // Connecting may block because the system completes the connection for a listening port by
        // itself. The reply needs this thread's event loop to run the server, which is why it is
        // awaited with waitUntil.
        socket.connectToHost(QHostAddress::LocalHost, p.environment.mailPort);
        EXPECT_TRUE(socket.waitForConnected(3000));
        socket.write(QByteArray::number(from.size()).rightJustified(4, '0') + from +
                     QByteArray::number(text.size()).rightJustified(4, '0') + text);
        QByteArray reply;
        // A reply may come in pieces, so reading goes on up to 16 bytes. After six seconds without
        // data the loop gives up and returns what it has, which the comparison then reports.
        while (reply.size() < 16 && waitUntil([&] { return socket.bytesAvailable() > 0; }, 6000))
            reply += socket.readAll();
        return reply;
    };
    post("BeginMessage", "1.1.1.1");
    post("x", "a1");
    // A second opening pair while the first message is unfinished is the collision. The lines
    // gathered so far are kept, and the banner separates them from the new ones.
    post("BeginMessage", "2.2.2.2");
    post("y", "b1");
    // The folder part of the name is dropped and .txt is added, so the file lands in the inbox as
    // m.txt whatever path the sender gives.
    EXPECT_EQ(post("EndMessage", "..\\m"), QByteArray("OK              "));
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/m.txt")),
              "127.0.0.1\r\n127.0.0.1\r\na1\r\n" + QByteArray(receiver::kCollisionBanner) +
                  "\r\n127.0.0.1\r\nb1\r\n");
    // A closing pair with no opening pair stores what it has: nothing.
    EXPECT_EQ(post("EndMessage", "m.txt"), QByteArray("OK              "));
    // The name m.txt is taken by the message above, so this one gets the suffix -2. Its emptiness
    // also shows that the earlier closing pair cleared the buffer.
    EXPECT_EQ(p.folder.read(QStringLiteral("inbox/m-2.txt")), QByteArray());
}

// Keep this suite last: once the application is told to end, every event
// loop of this process returns at once.
TEST(ProgramEnd, APostUnwoundByTheProgramsEndChangesNothing) {
    HoldingPeer peer;
    Program p(peer.server.serverPort());
    p.folder.write(QStringLiteral("outbox/a.txt"), "127.0.0.1\r\nuno\r\n");
    p.folder.write(QStringLiteral("outbox/b.txt"), "127.0.0.1\r\ndos\r\n");
    // The request to end stays with the application until its loop runs
    // again, and would end at once every nested loop of the tests after.
    struct LoopRunsAgainAtTheEnd {
        ~LoopRunsAgainAtTheEnd() {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
    } clearsTheRequest;
    // The program is told to end while the first opening pair waits.
    QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    p.sendNow();
    EXPECT_EQ(peer.pairs.size(), 1);  // b.txt was not tried
    EXPECT_EQ(p.folder.files(u"outbox"_s), (QStringList{u"a.txt"_s, u"b.txt"_s}));
    EXPECT_TRUE(p.sound.played.isEmpty());
}
