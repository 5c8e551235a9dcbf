// Where a message stands, as the user sees it, and the send path's faults.
// Runs in a private network namespace with only loopback up (see
// in_private_net.sh): several loopback addresses stand for the office's
// machines, and a name lookup fails at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "app/ui/Questions.h"
#include "app/ui/Startup.h"
#include "chat/ui/DizeZuzuList.h"
#include "controls/ui/actimg.h"
#include "mail/DeliveryState.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "tests/app/Answerer.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMsg.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

// Its peers stand for machines that are off or silent: only a namespace of
// its own keeps that traffic from reaching a real network.
class PrivateNetworkOnly : public ::testing::Environment {
    // GoogleTest runs this before the first test. The text names the command that starts the
    // program in the right surroundings.
    void SetUp() override {
        requirePrivateNetwork(
            "ctest -R test_delivery (or tests/app/in_private_net.sh "
            "build/tests/app/test_delivery)");
    }
};
// Initialising this constant registers the environment before the tests are run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kPrivateNetworkOnly = ::testing::AddGlobalTestEnvironment(new PrivateNetworkOnly);

// Tests choose recipients by index in this book: 0 is the window's own machine. The last entry has
// a host name in place of a number, to reach the name lookup.
const QByteArray kUsers =
    "127.0.0.1 Yo mismo\n127.0.0.2 Recepcion\n127.0.0.3 Almacen\nrecepcion.lan Oficina\n";

// Keeps what would have gone to the desktop, so that a test can read the texts and play the user's
// click by calling lastActivation. The test owns it and must declare it before the Program that
// holds a pointer to it.
class RecordingNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& body,
                std::function<void()> activated) override {
        titles << title;
        bodies << body;
        // Only the newest callback is kept; the titles and bodies pile up.
        lastActivation = std::move(activated);
    }
    // A notifier that says it is available takes the failure notice, and the tip then leaves it
    // out; without one the tip carries it.
    bool available() const override { return true; }
    QStringList titles;
    QStringList bodies;
    std::function<void()> lastActivation;
};

// What a test shortens of the program's intervals.
struct Shortened {
    // Empty when the test does not shorten it, and handed to the harness as it is.
    std::optional<int> retryIntervalMs{};
    std::optional<int> mailTimeOutMs{};
};

struct Program : BoxesHarness {
    explicit Program(quint16 peerMailPort = 0, DesktopNotifier* notifier = nullptr,
                     const Shortened& shortened = {})
        : BoxesHarness({.usersCfg = kUsers,
                        .peerMailPort = peerMailPort,
                        .fixedClock = true,
                        .notifier = notifier,
                        .retryIntervalMs = shortened.retryIntervalMs,
                        .mailTimeOutMs = shortened.mailTimeOutMs}) {}
    // A whole message from another machine to this window's mail server.
    void receiveMessage(const QByteArray& name) {
        TNMMsg client;
        client.Host = "127.0.0.1";
        client.Port = environment.mailPort;
        client.TimeOut = 5000;
        client.FromName = "BeginMessage";
        testing_support::waitedPost(client, "127.0.0.9");
        client.FromName = "127.0.0.9";
        testing_support::waitedPost(client, "Llegado mientras se enviaba");
        client.FromName = "EndMessage";
        ASSERT_TRUE(testing_support::waitedPost(client, name).contains("OK"));
    }
};

// Expected texts are written as Windows-1252 bytes, as the program's own byte strings are, while
// widgets hold Unicode: \xF3 becomes the o with an acute accent.
QString u(const QByteArray& win1252Text) {
    return win1252::toUnicode(win1252Text);
}

}  // namespace

// --- The delivery state through the widgets ---------------------------------

TEST(Delivery, TheOutboxShowsWhyEachMessageFailedAndWhenItIsTriedAgain) {
    // 127.0.0.3 takes no connection at all: its queue is full.
    const SilentListener silent("127.0.0.3");
    // On 127.0.0.2 nothing listens on that port. The silent one is given up
    // on after the time-out, shortened here: the reason is the same.
    Program p(silent.port, nullptr, {.mailTimeOutMs = 2000});
    p.folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'001.txt"),
                   "127.0.0.2\r\nPedido de sillas\r\n");
    p.folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'002.txt"),
                   "127.0.0.3\r\nInventario\r\n");
    p.folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'003.txt"),
                   "recepcion.lan\r\nVisitas\r\n");
    p.sendNow();
    EXPECT_EQ(p.folder.files(u"outbox"_s).size(), 3);
    EXPECT_EQ(p.sound.played, QByteArrayList(3, "outbox\\msgfail.wav"));

    const QList<delivery::Attempt> attempts = p.b().Delivery().attempts();
    ASSERT_EQ(attempts.size(), 3);
    EXPECT_EQ(attempts[0].kind, SockErrorKind::Refused);
    EXPECT_EQ(attempts[1].kind, SockErrorKind::ConnectTimedOut);
    EXPECT_TRUE(attempts[2].kind == SockErrorKind::UnknownName ||
                attempts[2].kind == SockErrorKind::NameTimedOut);
    const QByteArray reasons[] = {
        "conexi\xF3n rechazada: Zaravu no est\xE1 en marcha en 127.0.0.2",
        "sin respuesta: equipo apagado o fuera de la red",
        "nombre desconocido: recepcion.lan",
    };
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    ASSERT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(attempts[row].reason, reasons[row]);
        // The column after the four of the listing: the reason.
        EXPECT_EQ(p.cell(row, 4), u(reasons[row]));
        EXPECT_FALSE(BoxesPage(p.b())
                         .AllBox()
                         ->listing()
                         ->index(row, 2)
                         .data(Qt::DecorationRole)
                         .value<QIcon>()
                         .isNull());
        const QString tip =
            BoxesPage(p.b()).AllBox()->listing()->index(row, 2).data(Qt::ToolTipRole).toString();
        // The tip: when, the reason, then the technical text.
        EXPECT_TRUE(tip.startsWith(u("\xDAltimo intento 12/05 14:30: " + reasons[row] + " (")))
            << tip.toStdString();
        EXPECT_TRUE(tip.endsWith(u("Pr\xF3ximo intento a las 14:35."))) << tip.toStdString();
    }
    // Without desktop notifications the last failure shows in the tip, short
    // enough that the icon's 127 bytes keep its end.
    EXPECT_EQ(p.lastTip(), QByteArray("Escuchando nuevos mensajes\n3 mensajes por enviar\n"
                                      "No entregado a Oficina: nombre desconocido. "
                                      "Reintento a las 14:35."));
    EXPECT_LE(p.lastTip().size(), NotifyIcon::kTipBytes);
}

TEST(Delivery, AFailureGoesToTheDesktopOnceAndLeadsToTheOutbox) {
    const RefusingPort closed;
    RecordingNotifier notifier;
    Program p(closed.port, &notifier);
    p.compose(0, QStringLiteral("Informe"), QStringLiteral("texto"));
    p.clickEnviar();
    ASSERT_EQ(notifier.bodies.size(), 1);
    // Sent at the start: the next pass is the first, 10 s after it.
    EXPECT_EQ(notifier.bodies[0],
              u("No se pudo entregar \xABInforme\xBB a Yo mismo: conexi\xF3n rechazada: Zaravu no "
                "est\xE1 en marcha en 127.0.0.1. Se reintentar\xE1 a las 14:30."));
    EXPECT_EQ(p.lastTip(), QByteArray("Escuchando nuevos mensajes\n1 mensaje por enviar"));

    // The timer's pass failing the same way is not told again.
    p.sendNow();
    EXPECT_EQ(notifier.bodies.size(), 1);
    EXPECT_EQ(p.sound.played, QByteArrayList(2, "outbox\\msgfail.wav"));

    // Activating the notification shows the outbox.
    notifier.lastActivation();
    EXPECT_TRUE(p.b().isVisible());
    EXPECT_EQ(BoxesPage(p.b()).currentBox(), TBoxes::Box::Outbox);
}

// The outbox shows where each message stands without scrolling, beside its
// time, recipient and subject; the inbox keeps the form's columns.
TEST(Delivery, TheDeliveryColumnShowsWithinTheGrid) {
    Program p;
    p.folder.write(QStringLiteral("outbox/2002-05-12 @ 09.00'001.txt"),
                   "127.0.0.2\r\nPedido de sillas\r\n");
    p.folder.write(QStringLiteral("inbox/2002-05-12 @ 10.00'001.txt"), "127.0.0.2\r\nHola\r\n");
    p.b().show();
    ListingView* grid = BoxesPage(p.b()).AllBox();
    const auto columnShows = [grid](int column) {
        return grid->viewport()->rect().contains(
            grid->visualRect(grid->listing()->index(0, column)));
    };
    for (int round = 0; round < 2; ++round) {  // the same again after the inbox
        p.b().ActiveImage3Click(nullptr);
        ASSERT_TRUE(p.waitListed());
        ASSERT_EQ(grid->columnCount(), 5);
        for (int column : {0, 1, 2, 4}) EXPECT_TRUE(columnShows(column)) << column;

        p.b().ActiveImage2Click(nullptr);
        ASSERT_TRUE(p.waitListed());
        ASSERT_EQ(grid->columnCount(), 4);
        const int widths[] = {55, 107, 198, 147};
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(grid->columnWidth(column), widths[column]) << column;
            EXPECT_EQ(grid->horizontalHeader()->visualIndex(column), column) << column;
        }
    }
}

// A notification's "Abrir" opens its message once the inbox is listed; a
// view put up meanwhile (a click on "Entrada") is the user's, and stays.
TEST(Delivery, AClickOnEntradaBeforeTheListingEndsANotificationsOpen) {
    RecordingNotifier notifier;
    Program p(0, &notifier);
    p.b().show();  // no new-message timer of its own
    p.receiveMessage("nuevo.txt");
    ASSERT_TRUE(notifier.lastActivation);
    ListingView* grid = BoxesPage(p.b()).AllBox();

    notifier.lastActivation();
    ASSERT_TRUE(grid->listing()->isReading());
    QTest::mouseClick(BoxesPage(p.b()).ActiveImage2(), Qt::LeftButton);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.b().view(), TBoxes::View::Inbox);
    EXPECT_TRUE(grid->isVisible());
    EXPECT_FALSE(BoxesPage(p.b()).Mensaje()->isVisible());

    // Left alone, the open reaches its message.
    notifier.lastActivation();
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.b().view(), TBoxes::View::Reading);
    EXPECT_EQ(BoxesPage(p.b()).Label2()->text(),
              QStringLiteral("Asunto:  Llegado mientras se enviaba"));
}

namespace {

// Opens the menu of an outbox row and chooses `action` from it.
void chooseFromRowMenu(TBoxes& b, int row, const QString& action) {
    const QRect cell =
        BoxesPage(b).AllBox()->visualRect(BoxesPage(b).AllBox()->listing()->index(row, 0));
    emit BoxesPage(b).AllBox()->customContextMenuRequested(cell.center());
    // The menu pops up and stays open when the request has been handled.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* item : menu->actions()) {
        if (item->text() == action) {
            menu->close();
            item->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << action.toStdString();
    menu->close();
}

}  // namespace

TEST(Delivery, TheRowMenuRetriesAFileAsAPassAndDeletesAfterAsking) {
    bool store = false;
    ScriptedReceiver peer([&](int, const ScriptedReceiver::Pair&) {
        return store ? ScriptedReceiver::Answer{} : ScriptedReceiver::Answer{false, "ERROR"};
    });
    Program p(peer.port());
    p.folder.write(QStringLiteral("outbox/a.txt"), "127.0.0.1\r\nPrimero\r\n");
    p.folder.write(QStringLiteral("outbox/b.txt"), "127.0.0.1\r\nSegundo\r\n");
    p.sendNow();
    p.b().show();
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(p.cell(0, 4), u("el destinatario no pudo guardarlo"));
    EXPECT_TRUE(BoxesPage(p.b())
                    .AllBox()
                    ->listing()
                    ->index(0, 1)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("(respuesta \"ERROR\")")));

    // "Reintentar ahora" on the second row sends that file alone, and puts
    // the status back as a pass does.
    store = true;
    p.b().session().SetStatus(status::kNewMessages);
    const std::size_t before = peer.pairs.size();
    chooseFromRowMenu(p.b(), 1, QStringLiteral("Reintentar ahora"));
    ASSERT_TRUE(p.waitSent());
    EXPECT_EQ(peer.pairs.size(), before + 3);
    EXPECT_EQ(peer.pairs.back().second, QByteArray("b.txt"));
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(p.b().session().status(), status::kNewMessages);
    EXPECT_EQ(p.lastTip(), QByteArray("Tiene mensajes nuevos\n1 mensaje por enviar\n"
                                      "No entregado a Yo mismo: el destinatario no pudo "
                                      "guardarlo. Reintento a las 14:35."));
    EXPECT_LE(p.lastTip().size(), NotifyIcon::kTipBytes);

    // "Borrar" asks; going back keeps the file, confirming deletes it.
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    {
        Answerer no(QStringLiteral("Volver"));
        chooseFromRowMenu(p.b(), 0, QStringLiteral("Borrar"));
        no.answerOpen();
        ASSERT_EQ(no.questions.size(), 1);
        EXPECT_EQ(no.questions[0],
                  u("\xBF"
                    "Borrar sin entregarlo el mensaje \xABPrimero\xBB para Yo mismo?"));
    }
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{QStringLiteral("a.txt")});
    {
        Answerer yes(QStringLiteral("Borrar"));
        chooseFromRowMenu(p.b(), 0, QStringLiteral("Borrar"));
        yes.answerOpen();
        EXPECT_EQ(yes.questions.size(), 1);
    }
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_TRUE(p.b().Delivery().attempts().isEmpty());
    EXPECT_EQ(p.lastTip(), QByteArray("Tiene mensajes nuevos"));

    // The inbox rows have no such menu.
    p.b().ActiveImage2Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    emit BoxesPage(p.b()).AllBox()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// "Comprobar conexión" checks the address line 0 of the row's file names, in
// a dialog, against the ports the window posts to.
TEST(Delivery, TheRowMenuChecksTheRecipientsAddressInADialog) {
    // The answer is ERROR on purpose: the check is about whether the machine takes the connection,
    // not whether it stores mail.
    ScriptedReceiver peer([](int, const ScriptedReceiver::Pair&) {
        return ScriptedReceiver::Answer{false, "ERROR"};
    });
    Program p(peer.port());
    p.folder.write(QStringLiteral("outbox/a.txt"), "127.0.0.1\r\nPrimero\r\n");
    p.b().show();
    p.b().ActiveImage3Click(nullptr);
    EXPECT_TRUE(p.waitListed());
    chooseFromRowMenu(p.b(), 0, win1252::toUnicode("Comprobar conexi\xF3n"));
    QPlainTextEdit* report = nullptr;
    // The dialog fills its report while the check runs, so finding the widget is not enough. The
    // wait lasts until the advice to the user is there, and leaves the pointer in report for the
    // lines below.
    ASSERT_TRUE(waitUntil([&] {
        const auto dialog = p.b().findChild<QDialog*>(QStringLiteral("ReachCheck"));
        report = dialog != nullptr ? dialog->findChild<QPlainTextEdit*>(QStringLiteral("report"))
                                   : nullptr;
        return report != nullptr &&
               report->toPlainText().contains(QStringLiteral("Qu\u00E9 hacer"));
    }));
    const QString text = report->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("acepta la conexi\u00F3n"))) << text.toStdString();
    report->window()->close();
}

// --- The send path's faults -------------------------------------------------------

TEST(SendPath, AReceiverThatTakesNoLineKeepsTheFileWithTheFailureSound) {
    // In an Answer the first member set to true drops the connection, the case called reset;
    // otherwise the second is the text sent back.
    struct Case {
        const char* what;
        ScriptedReceiver::Answer answer;
    } cases[] = {
        {"reset", {true, {}}},
        {"ERROR", {false, "ERROR"}},
    };
    for (const Case& c : cases) {
        ScriptedReceiver peer([&](int index, const ScriptedReceiver::Pair&) {
            // Pair 0 is the opening, 1 the subject and 2 the first body line, "uno". Failing there
            // must keep "dos" and the end from being posted, so three pairs arrive where a full
            // send would make five.
            return index == 2 ? c.answer : ScriptedReceiver::Answer{};
        });
        Program p(peer.port());
        p.compose(0, QStringLiteral("Asunto"), QStringLiteral("uno\ndos"));
        p.clickEnviar();
        EXPECT_EQ(p.folder.files(u"outbox"_s).size(), 1) << c.what;
        EXPECT_EQ(p.sound.played, QByteArrayList{"outbox\\msgfail.wav"}) << c.what;
        EXPECT_EQ(peer.pairs.size(), 3u) << c.what;  // nothing after the failed line
    }
}

TEST(SendPath, AFileWithAnOverlongLineSendsNothing) {
    ScriptedReceiver peer(
        [](int, const ScriptedReceiver::Pair&) { return ScriptedReceiver::Answer{}; });
    Program p(peer.port());
    p.folder.write(QStringLiteral("outbox/largo.txt"),
                   "127.0.0.1\r\nAsunto\r\n" + QByteArray(10000, 'x') + "\r\n");
    p.sendNow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(peer.pairs.empty());
    EXPECT_EQ(p.sound.played, QByteArrayList{"outbox\\msgfail.wav"});
    ASSERT_EQ(p.b().Delivery().attempts().size(), 1);
    EXPECT_EQ(
        p.b().Delivery().attempts()[0].reasonWithDetail(),
        QByteArray("hay una l\xEDnea de m\xE1s de 9999 caracteres (l\xEDnea 2 de 10000 bytes)"));
}

// A message that arrives while a send or a pass waits is unread at its end.
TEST(SendPath, ANewMessageDuringTheWaitIsStillAnnouncedAtTheEnd) {
    struct Case {
        bool pass;
        status::Code before;
        bool arrives;
        status::Code after;
    } cases[] = {
        {true, status::kListening, true, status::kNewMessages},
        {true, status::kNewMessages, true, status::kNewMessages},
        {false, status::kListening, true, status::kNewMessages},
        {false, status::kNewMessages, true, status::kNewMessages},
        // Without one, as before: a send clears, a pass puts back.
        {true, status::kListening, false, status::kListening},
        {true, status::kNewMessages, false, status::kNewMessages},
        {false, status::kListening, false, status::kListening},
        {false, status::kNewMessages, false, status::kListening},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pass " << c.pass << ", status "
                                        << static_cast<int>(c.before) << ", arrives " << c.arrives);
        Program* program = nullptr;
        ScriptedReceiver peer([&](int index, const ScriptedReceiver::Pair&) {
            // The opening pair waits while another machine's message comes in.
            if (index == 0 && c.arrives) program->receiveMessage("recibido.txt");
            return ScriptedReceiver::Answer{};
        });
        Program p(peer.port());
        program = &p;
        p.b().show();  // in view: no window opening meanwhile
        p.b().session().SetStatus(c.before);
        if (c.pass) {
            p.folder.write(QStringLiteral("outbox/pendiente %1.txt").arg(++n),
                           "127.0.0.1\r\nx\r\n");
            p.sendNow();
        } else {
            p.compose(0, QStringLiteral("Asunto"), QStringLiteral("texto"));
            p.clickEnviar();
        }
        EXPECT_EQ(peer.pairs.size(), c.pass ? 3u : 4u);
        EXPECT_EQ(p.folder.files(u"inbox"_s).size(), c.arrives ? 1 : 0);
        EXPECT_EQ(p.b().session().status(), c.after);
        EXPECT_EQ(p.lastTip(), status::StatusText(c.after));
    }
}

TEST(SendPath, AMinimisedWindowOpensOnTheInboxWhenMailArrives) {
    Program p;
    p.icon.trayAvailable = false;  // no notification area: hiding minimises
    p.b().show();
    p.b().ActiveImage4Click(nullptr);
    ASSERT_TRUE(p.b().isMinimized());
    p.receiveMessage("nuevo.txt");
    ASSERT_TRUE(BoxesPage(p.b()).NewMessage()->isActive());
    ASSERT_TRUE(waitUntil([&] { return !BoxesPage(p.b()).NewMessage()->isActive(); }, 6000));
    EXPECT_FALSE(p.b().isMinimized());
    EXPECT_TRUE(p.b().isVisible());
    EXPECT_EQ(BoxesPage(p.b()).currentBox(), TBoxes::Box::Inbox);
    EXPECT_TRUE(p.waitListed());
    EXPECT_EQ(p.cell(0, 3), QStringLiteral("nuevo.txt"));
}

// --- Compose safety ---------------------------------------------------------------

TEST(Compose, TabGoesRecipientSubjectBodyThenSend) {
    Program p;
    TBoxes& b = p.b();
    b.show();
    b.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
    b.ActiveImage1Click(nullptr);
    BoxesPage(b).para()->setFocus();
    const auto focusIs = [](QWidget* widget) {
        QWidget* focus = QApplication::focusWidget();
        return focus == widget || (focus != nullptr && widget->isAncestorOf(focus));
    };
    ASSERT_TRUE(focusIs(BoxesPage(b).para()));
    for (QWidget* next : {static_cast<QWidget*>(BoxesPage(b).asunto()),
                          static_cast<QWidget*>(BoxesPage(b).Mensaje()),
                          static_cast<QWidget*>(BoxesPage(b).Enviar())}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(focusIs(next)) << next->objectName().toStdString() << " expected, focus on "
                                   << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST(Compose, AnEmptyMessageIsSentOnlyWhenTheUserSaysSo) {
    Program p;
    p.compose(0, QString(), QString());
    {
        Answerer back(QStringLiteral("Volver"));
        p.clickEnviar();
        back.answerOpen();
        ASSERT_EQ(back.questions.size(), 1);
        EXPECT_EQ(back.questions[0], u("El mensaje no tiene asunto ni texto. \xBF"
                                       "Enviarlo as\xED?"));
    }
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_TRUE(p.folder.files(u"inbox"_s).isEmpty());
    EXPECT_EQ(BoxesPage(p.b()).para()->currentIndex(), 0);
    {
        Answerer send(QStringLiteral("Enviar"));
        p.clickEnviar();
        send.answerOpen();
        EXPECT_EQ(send.questions.size(), 1);
    }
    ASSERT_TRUE(p.waitSent());
    EXPECT_EQ(p.folder.files(u"inbox"_s).size(), 1);
    // A subject alone, or a body alone, is no empty message.
    p.compose(0, QStringLiteral("Solo asunto"), QString());
    Answerer watch(QStringLiteral("Volver"));
    p.clickEnviar();
    watch.answerOpen();
    EXPECT_TRUE(watch.questions.isEmpty());
    EXPECT_EQ(p.folder.files(u"inbox"_s).size(), 2);
}

TEST(Compose, CharactersTheCodePageLacksGoAsReferencesWithoutAQuestion) {
    const QString smiley = QString::fromUtf8("\xE2\x98\xBA");    // U+263A
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");      // in the code page
    const QString half(QChar(0xD83D));                           // half a character
    EXPECT_TRUE(questions::lostCharacters(QStringLiteral("a") + smiley + euro + grin).isEmpty());
    EXPECT_EQ(questions::lostCharacters(QStringLiteral("a") + half + smiley + half), half);

    Program p;
    p.compose(0, QStringLiteral("Hola ") + smiley, QStringLiteral("precio 5") + euro + grin);
    {
        Answerer watch(QStringLiteral("Volver"));
        p.clickEnviar();
        watch.answerOpen();
        EXPECT_TRUE(watch.questions.isEmpty()) << watch.questions.join(u' ').toStdString();
    }
    const QStringList stored = p.folder.files(u"inbox"_s);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(p.folder.read(u"inbox/"_s + stored[0]),
              QByteArray("127.0.0.1\r\nHola &#9786;\r\nprecio 5\x80&#128512;\r\n"));
    // Half a character still arrives as "?", and the user is asked first.
    p.compose(0, QStringLiteral("Medio ") + half, QString());
    {
        Answerer back(QStringLiteral("Volver"));
        p.clickEnviar();
        back.answerOpen();
        ASSERT_EQ(back.questions.size(), 1);
        EXPECT_TRUE(back.questions[0].contains(QStringLiteral("\"?\"")));
    }
    EXPECT_EQ(p.folder.files(u"inbox"_s).size(), 1);
}

TEST(Compose, AChatLineCarriesCharactersTheCodePageLacks) {
    Program p;
    const QString smiley = QString::fromUtf8("\xE2\x98\xBA");
    p.b().ActiveImage7Click(nullptr);
    BoxesPage(p.b()).LineChat()->setText(QStringLiteral("hola ") + smiley +
                                         QStringLiteral(" &#321;"));
    {
        Answerer watch(QStringLiteral("Volver"));
        QTest::keyClick(BoxesPage(p.b()).LineChat(), Qt::Key_Return);
        watch.answerOpen();
        EXPECT_TRUE(watch.questions.isEmpty());
    }
    EXPECT_TRUE(BoxesPage(p.b()).LineChat()->text().isEmpty());
    p.b().FlushChatPane();
    // The own line, shown as typed.
    const QStringList lines = BoxesPage(p.b()).DizeZuzu()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("hola ") + smiley + QStringLiteral(" &#321;")))
        << lines.join(u'|').toStdString();
}

// The question boxes visible now.
int openQuestions() {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++open;
    return open;
}

// Were a question to wait in a loop of its own, the timer would come inside
// `ask` and answer "Volver" so that it returns; true when it did.
bool answeredInside(const std::function<void()>& ask) {
    bool inside = false;
    QTimer timer;  // gone, unfired, when `ask` returned at once
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        inside = true;
        Answerer(QStringLiteral("Volver")).answerOpen();
    });
    timer.start(0);
    ask();
    return inside;
}

TEST(Compose, MailComesInWhileAQuestionIsOpenAndASecondClickSendsNothing) {
    Program p;
    p.compose(0, QString(), QString());
    ASSERT_FALSE(answeredInside([&] { p.clickEnviar(); }));
    ASSERT_EQ(openQuestions(), 1);
    // The program's own loop takes the mail and stores it meanwhile.
    p.receiveMessage("llegado.txt");
    EXPECT_EQ(p.folder.files(u"inbox"_s), QStringList{QStringLiteral("llegado.txt")});
    EXPECT_EQ(openQuestions(), 1);
    // Another click while it is open neither asks again nor sends.
    p.clickEnviar();
    EXPECT_EQ(openQuestions(), 1);
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    Answerer send(QStringLiteral("Enviar"));
    send.answerOpen();
    EXPECT_EQ(send.questions.size(), 1);
    EXPECT_EQ(openQuestions(), 0);
    ASSERT_TRUE(p.waitSent());
    EXPECT_EQ(p.folder.files(u"inbox"_s).size(), 2);
    EXPECT_TRUE(BoxesPage(p.b()).asunto()->text().isEmpty());
    // Once answered, the next empty message is asked about again.
    p.compose(0, QString(), QString());
    p.clickEnviar();
    EXPECT_EQ(openQuestions(), 1);
    send.answerOpen();
    EXPECT_EQ(send.questions.size(), 2);
    EXPECT_EQ(openQuestions(), 0);
}

TEST(Compose, AChatLineAskedAboutGoesOnceWhenTheUserSaysSo) {
    Program p;
    p.b().ActiveImage7Click(nullptr);
    const QString typed = QStringLiteral("medio ") + QChar(0xD83D);  // half a character
    BoxesPage(p.b()).LineChat()->setText(typed);
    char enter = 13;
    ASSERT_FALSE(
        answeredInside([&] { p.b().LineChatKeyPress(BoxesPage(p.b()).LineChat(), enter); }));
    ASSERT_EQ(openQuestions(), 1);
    EXPECT_EQ(BoxesPage(p.b()).LineChat()->text(), typed);  // kept until the answer
    p.b().LineChatKeyPress(BoxesPage(p.b()).LineChat(), enter);
    EXPECT_EQ(openQuestions(), 1);
    Answerer send(QStringLiteral("Enviar as\u00ED"));
    send.answerOpen();
    EXPECT_EQ(send.questions.size(), 1);
    EXPECT_TRUE(BoxesPage(p.b()).LineChat()->text().isEmpty());
    p.b().FlushChatPane();
    EXPECT_EQ(BoxesPage(p.b()).DizeZuzu()->toPlainText().count(QStringLiteral("medio ")), 1)
        << BoxesPage(p.b()).DizeZuzu()->toPlainText().toStdString();
}

// --- Timers -------------------------------------------------------------------------

// The first pass 10 s after the servers listen, then one every interval.
TEST(Timers, PreciseAndTheRetryIntervalOnlyShortenedForTests) {
    struct Case {
        const char* value;  // nullptr: unset
        int first;
        int interval;
    } cases[] = {
        {nullptr, 10000, 300000}, {"0", 10000, 300000}, {"-5", 10000, 300000},
        {"abc", 10000, 300000},   {"40", 40, 40},       {"20000", 10000, 20000},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr)
            qputenv("ZARAVU_TEST_RETRY_INTERVAL_MS", c.value);
        else
            qunsetenv("ZARAVU_TEST_RETRY_INTERVAL_MS");
        // Start-up reads the variable; the window takes what it is given.
        const int interval = startup::retryIntervalMs(BoxesEnvironment{}.retryIntervalMs);
        EXPECT_EQ(interval, c.interval) << (c.value ? c.value : "unset");
        qunsetenv("ZARAVU_TEST_RETRY_INTERVAL_MS");
        Program p(0, nullptr, {.retryIntervalMs = interval});
        EXPECT_EQ(p.b().session().SendNow()->interval(), c.first) << (c.value ? c.value : "unset");
        EXPECT_TRUE(p.b().session().SendNow()->isActive());
        EXPECT_LE(p.b().session().SendNow()->remainingTime(), c.first);
        p.b().SendNowTimer(p.b().session().SendNow());
        EXPECT_EQ(p.b().session().SendNow()->interval(), c.interval)
            << (c.value ? c.value : "unset");
        EXPECT_TRUE(p.b().session().SendNow()->isActive());
        EXPECT_EQ(p.b().session().SendNow()->timerType(), Qt::PreciseTimer);
        EXPECT_EQ(BoxesPage(p.b()).NewMessage()->timerType(), Qt::PreciseTimer);
        EXPECT_EQ(BoxesPage(p.b()).NewMessage()->interval(), 3000);
    }
}

TEST(Timers, AShortenedRetryIntervalRetriesByItself) {
    const RefusingPort closed;
    // An interval of 40 ms shortens the first wait as well, so no pass has to be started by hand.
    Program p(closed.port, nullptr, {.retryIntervalMs = 40});
    p.folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nx\r\n");
    // The failed file stays in the outbox, so every pass sounds again. The second sound proves
    // that the timer came round by itself; more may follow before the wait notices, hence not an
    // exact count.
    ASSERT_TRUE(waitUntil([&] { return p.sound.played.size() >= 2; }));
    EXPECT_EQ(p.sound.played.first(), QByteArray("outbox\\msgfail.wav"));
}
