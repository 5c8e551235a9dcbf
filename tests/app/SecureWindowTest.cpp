#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "cli/KeyCommands.h"
#include "mail/DeliveryState.h"
#include "mail/MailSender.h"
#include "mail/SecureMarks.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "presence/Probe.h"
#include "tests/app/Answerer.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/WaitedPost.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMsg.h"
#include "transport/SecureClient.h"
#include "transport/SecureContext.h"
#include "transport/SecureIdentity.h"
#include "transport/TrustStore.h"

using namespace testing_support;

namespace {

// What the window asks the desktop to tell (the notifier is the window's
// seam to the notification service).
class RecordingNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& body, std::function<void()>) override {
        told << title + QStringLiteral(": ") + body;
    }
    bool available() const override { return true; }
    QStringList told;
};

QString pane(const BoxesHarness& h) {
    return BoxesPage(h.b()).DizeZuzu()->toPlainText();
}

QStringList inbox(const BoxesHarness& h) {
    return h.folder.files(QStringLiteral("inbox")).filter(QStringLiteral(".txt"));
}

}  // namespace

TEST(SecureWindow, MailToAnInstanceWithClaveGoesEncryptedAndIsMarked) {
    BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n", .withClave = true});
    const QFileInfo key(h.folder.path() + QStringLiteral("/clave/zaravu.key"));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    ASSERT_FALSE(h.b().OwnFingerprint().isEmpty());
    h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
    const QByteArray name = inbox(h).first().toLatin1();
    EXPECT_EQ(h.b().SecureMark(name),
              "cifrado, huella " + secure_identity::grouped(h.b().OwnFingerprint()));
    ASSERT_TRUE(waitUntil([&] {
        return h.folder.files(QStringLiteral("outbox")).filter(QStringLiteral(".txt")).isEmpty();
    }));
    // The listing says it too.
    h.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(h.waitListed());
    const QModelIndex subject = BoxesPage(h.b()).AllBox()->listing()->index(0, 2);
    EXPECT_TRUE(
        subject.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("cifrado, huella ")));
    EXPECT_FALSE(subject.data(Qt::DecorationRole).value<QIcon>().isNull());
}

namespace {

// Written before the window starts: this user met the address's key before.
std::function<void(const WorkFolder&)> knownPin(const QByteArray& fingerprint) {
    return [fingerprint](const WorkFolder& folder) {
        QDir(folder.path()).mkdir(QStringLiteral("clave"));
        folder.write(QStringLiteral("clave/conocidos.txt"), "127.0.0.1 " + fingerprint + "\r\n");
    };
}

// The outbox row menu's entry `action`, chosen as the user does; the
// captions of the entries the menu showed.
QStringList chooseFromRowMenu(const BoxesHarness& h, int row, const QString& action) {
    TBoxes& b = h.b();
    b.ActiveImage3Click(nullptr);
    EXPECT_TRUE(h.waitListed());
    QStringList shown;
    const QRect cell =
        BoxesPage(b).AllBox()->visualRect(BoxesPage(b).AllBox()->listing()->index(row, 0));
    emit BoxesPage(b).AllBox()->customContextMenuRequested(cell.center());
    // The menu pops up and stays open when the request has been handled.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_NE(menu, nullptr);
    if (menu == nullptr) return shown;
    QAction* chosen = nullptr;
    for (QAction* item : menu->actions()) {
        if (item->isVisible()) shown << item->text();
        if (item->isVisible() && item->text() == action) chosen = item;
    }
    menu->close();
    if (chosen != nullptr) chosen->trigger();
    return shown;
}

TrustStore storeOf(const BoxesHarness& h) {
    return TrustStore(h.folder.path() + QStringLiteral("/clave"),
                      h.folder.path() + QStringLiteral("/users.cfg"));
}

}  // namespace

TEST(SecureWindow, AChangedKeyKeepsTheMailUntilAcceptedAndPlainMailFromAPinIsMarked) {
    // This user pinned another key for the address.
    const QByteArray otherKey = "SHA256:" + QByteArray(64, 'b');
    RecordingNotifier notifier;
    BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n",
                    .withClave = true,
                    .notifier = &notifier,
                    .prepare = knownPin(otherKey)});
    h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    const QList<delivery::Attempt> attempts = h.b().Delivery().attempts();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(attempts[0].outcome, mail_sender::Outcome::KeyChanged);
    EXPECT_EQ(attempts[0].reason, "la clave de Yo cambi\xF3");
    EXPECT_TRUE(inbox(h).isEmpty());
    ASSERT_FALSE(notifier.told.isEmpty());
    EXPECT_TRUE(notifier.told.last().contains(QString::fromUtf8("la clave de Yo cambió")))
        << notifier.told.last().toStdString();

    // Plain mail from the pinned address is stored, and marked.
    h.folder.write(QStringLiteral("outbox/plain.txt"), "127.0.0.1\r\nSin cifrar\r\nhola\r\n");
    const auto sent = testing_support::waitedTransmission(nullptr, "outbox\\plain.txt",
                                                          h.environment.mailPort, "127.0.0.1");
    ASSERT_EQ(sent.outcome, mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return inbox(h).contains(QStringLiteral("plain.txt")); }));
    EXPECT_EQ(h.b().SecureMark("plain.txt"), secure_marks::kUnverified);
    EXPECT_TRUE(notifier.told.filter(QStringLiteral("Correo sin cifrar: El correo de Yo")).size() ==
                1)
        << notifier.told.join(QLatin1Char('\n')).toStdString();

    // Accepted (as --trust does), the next attempt delivers it encrypted.
    TrustStore trust = storeOf(h);
    ASSERT_EQ(trust.presented("127.0.0.1"), h.b().OwnFingerprint());
    ASSERT_EQ(trust.accept("127.0.0.1", h.b().OwnFingerprint()), TrustStore::Change::Done);
    h.sendNow();
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 2; }));
    EXPECT_TRUE(h.b().Delivery().attempts().isEmpty());
}

// "Aceptar la clave nueva" pins the key its question showed, even when a
// connection with yet another key comes while the question is open.
TEST(SecureWindow, AcceptingAChangedKeyPinsTheKeyTheQuestionShowed) {
    const QByteArray oldKey = "SHA256:" + QByteArray(64, 'b');
    const QByteArray later = "SHA256:" + QByteArray(64, 'e');
    BoxesHarness h(
        {.usersCfg = "127.0.0.1 Yo\r\n", .withClave = true, .prepare = knownPin(oldKey)});
    h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    ASSERT_EQ(h.b().Delivery().attempts().size(), 1);
    ASSERT_EQ(h.b().Delivery().attempts()[0].outcome, mail_sender::Outcome::KeyChanged);

    TrustStore elsewhere = storeOf(h);
    const Answerer yes(QStringLiteral("Aceptar"),
                       [&] { elsewhere.notePresented("127.0.0.1", later); });
    const QStringList shown = chooseFromRowMenu(h, 0, QStringLiteral("Aceptar la clave nueva"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Aceptar la clave nueva")))
        << shown.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !yes.questions.isEmpty(); }));
    EXPECT_TRUE(yes.questions[0].contains(
        QString::fromLatin1(secure_identity::grouped(h.b().OwnFingerprint()))));
    EXPECT_TRUE(yes.questions[0].contains(QString::fromLatin1(secure_identity::grouped(oldKey))));
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
    EXPECT_EQ(elsewhere.pinned("127.0.0.1"), h.b().OwnFingerprint());
    EXPECT_EQ(elsewhere.presented("127.0.0.1"), later) << "the later key still waits";
}

// The administrator's pin holds where the folder has no channel of its
// own: mail to that address waits and the chat line fails, while an
// address without a pin is served as always.
TEST(SecureWindow, WithoutClaveTheAdministratorsPinKeepsTheAddressOffThePlainWire) {
    BoxesHarness h({.usersCfg = "#clave 127.0.0.1 SHA256:" + QByteArray(64, 'd') +
                                "\r\n127.0.0.1 Yo\r\nlocalhost Otro\r\n"});
    ASSERT_FALSE(QFileInfo::exists(h.folder.path() + QStringLiteral("/clave")));
    h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    const QList<delivery::Attempt> attempts = h.b().Delivery().attempts();
    ASSERT_EQ(attempts.size(), 1);
    EXPECT_EQ(attempts[0].outcome, mail_sender::Outcome::SecureUnavailable);
    EXPECT_EQ(attempts[0].reason, "canal cifrado no disponible: esta carpeta no tiene clave/");
    EXPECT_TRUE(inbox(h).isEmpty());

    const int before = static_cast<int>(pane(h).count(QStringLiteral("hola secreta")));
    h.b().ChatTo("hola secreta", {0});
    ASSERT_TRUE(waitUntil([&] { return pane(h).contains(QStringLiteral("Desconectado")); }));
    EXPECT_EQ(pane(h).count(QStringLiteral("hola secreta")), before + 1);

    // Another entry of the book, with no pin: the plain wire.
    h.compose(1, QStringLiteral("Llano"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
    EXPECT_EQ(h.b().Delivery().attempts().size(), 1);
}

// A peer reinstalled without clave/ keeps its mail waiting behind its
// first-use pin; forgotten, from the row's menu or the command line while
// the window runs, the next pass tries it unpinned.
TEST(SecureWindow, AForgottenPinLetsTheWaitingMailGoUnpinned) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    const QByteArray oldKey = "SHA256:" + QByteArray(64, 'b');
    for (const bool fromMenu : {true, false}) {
        SCOPED_TRACE(fromMenu ? "menu" : "command line");
        BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n",
                        .withClave = true,
                        .peerSecurePort = refusingPort,
                        .prepare = knownPin(oldKey)});
        h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
        h.clickEnviar();
        ASSERT_EQ(h.b().Delivery().attempts().size(), 1);
        const delivery::Attempt waiting = h.b().Delivery().attempts()[0];
        EXPECT_EQ(waiting.outcome, mail_sender::Outcome::SecureUnavailable);
        EXPECT_EQ(waiting.reason,
                  "canal cifrado no disponible: si Yo ya no lo tiene, \"Olvidar la clave\" o "
                  "zaravu --forget 127.0.0.1");
        EXPECT_TRUE(inbox(h).isEmpty());
        if (fromMenu) {
            const Answerer yes(QStringLiteral("Olvidar"));
            const QStringList shown =
                chooseFromRowMenu(h, 0, win1252::toUnicode("Olvidar la clave\x85"));
            EXPECT_FALSE(shown.contains(QStringLiteral("Aceptar la clave nueva")));
            ASSERT_TRUE(waitUntil([&] { return !yes.questions.isEmpty(); }));
            EXPECT_TRUE(
                yes.questions[0].contains(QString::fromLatin1(secure_identity::grouped(oldKey))));
        } else {
            QString printed;
            QString errors;
            QTextStream out(&printed);
            QTextStream err(&errors);
            ASSERT_EQ(key_commands::forget(h.folder.path(), {QStringLiteral("users.cfg")},
                                           QStringLiteral("127.0.0.1"), out, err),
                      0)
                << errors.toStdString();
            out.flush();
            EXPECT_TRUE(printed.contains(QString::fromLatin1(secure_identity::grouped(oldKey))));
            h.sendNow();
        }
        // Refused on 6713, then the plain wire: delivered, and nobody pinned.
        ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
        ASSERT_TRUE(h.waitSent());
        EXPECT_TRUE(h.b().Delivery().attempts().isEmpty());
        EXPECT_FALSE(storeOf(h).pinned("127.0.0.1"));
    }
}

namespace {

enum class Shown { Nothing, Lock, Warning };

// The reading view's picture of how the open message came: the one the
// listing draws for the row, beside the words and clear of the button.
void expectReadingMark(const BoxesHarness& h, Shown expected) {
    TBoxes& b = h.b();
    const int row = BoxesPage(b).AllBox()->currentRow();
    SCOPED_TRACE("row " + std::to_string(row));
    const auto* icon = BoxesPage(b).Label1()->findChild<QLabel*>(QStringLiteral("SecureMark1"));
    const bool visible = icon != nullptr && icon->isVisibleTo(&b);
    if (expected == Shown::Nothing) {
        EXPECT_FALSE(visible);
        EXPECT_FALSE(BoxesPage(b).Label1()->text().contains(QStringLiteral("cifrado")))
            << BoxesPage(b).Label1()->text().toStdString();
        return;
    }
    ASSERT_TRUE(visible);
    const QIcon listed =
        BoxesPage(b).AllBox()->listing()->index(row, 2).data(Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(listed.isNull());
    EXPECT_EQ(icon->pixmap().toImage(), listed.pixmap(16, 16).toImage());
    const bool lock = expected == Shown::Lock;
    // The style's own warning, and a picture of our own for the padlock.
    const QImage warning =
        b.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16).toImage();
    EXPECT_EQ(icon->pixmap().toImage() == warning, !lock);
    EXPECT_EQ(icon->accessibleName(),
              lock ? QStringLiteral("Mensaje cifrado") : QStringLiteral("Mensaje sin cifrar"));
    EXPECT_EQ(icon->accessibleDescription(), BoxesPage(b).Label1()->toolTip());
    // A screen reader gets the label's whole text, not the elided one.
    const QString named =
        QAccessible::queryAccessibleInterface(BoxesPage(b).Label1())->text(QAccessible::Name);
    EXPECT_TRUE(named.endsWith(BoxesPage(b).Label1()->toolTip())) << named.toStdString();
    EXPECT_TRUE(named.startsWith(QStringLiteral("De:"))) << named.toStdString();
    EXPECT_TRUE(BoxesPage(b).Label1()->text().contains(lock ? QStringLiteral("cifrado, huella")
                                                            : QStringLiteral("sin cifrar")))
        << BoxesPage(b).Label1()->text().toStdString();
    // Between the sender's name and the words, clear of the button.
    const QFontMetrics metrics = BoxesPage(b).Label1()->fontMetrics();
    const QString text = BoxesPage(b).Label1()->text();
    const int words = metrics.horizontalAdvance(
        text.left(text.indexOf(lock ? QStringLiteral("cifrado") : QStringLiteral("sin"))));
    EXPECT_GE(icon->x(), metrics.horizontalAdvance(QStringLiteral("De:     Yo")));
    EXPECT_LE(icon->geometry().right(), words);
    EXPECT_LE(icon->mapTo(&b, QPoint(icon->width(), 0)).x(),
              BoxesPage(b).Enviar()->geometry().left());
}

}  // namespace

// One message of each kind, read one after the other in both directions, so
// that the picture changes and goes with the message.
TEST(SecureWindow, TheReadingViewShowsTheListingsPictureOfHowAMessageCame) {
    BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n", .withClave = true});
    h.compose(0, QStringLiteral("Cifrado"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
    // Plain from the address pinned by now, and one of which nothing is known.
    h.folder.write(QStringLiteral("outbox/plain.txt"), "127.0.0.1\r\nSin cifrar\r\nhola\r\n");
    ASSERT_EQ(testing_support::waitedTransmission(nullptr, "outbox\\plain.txt",
                                                  h.environment.mailPort, "127.0.0.1")
                  .outcome,
              mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 2; }));
    h.folder.write(QStringLiteral("inbox/unmarked.txt"), "127.0.0.1\r\nSin marca\r\nhola\r\n");

    TBoxes& b = h.b();
    b.ActiveImage2Click(nullptr);
    ASSERT_TRUE(h.waitListed());
    ASSERT_EQ(BoxesPage(b).AllBox()->rowCount(), 3);
    std::vector<Shown> expected;
    for (int row = 0; row < 3; ++row) {
        const QByteArray mark = b.SecureMark(BoxesPage(b).AllBox()->cellText(row, 3));
        expected.push_back(mark.isEmpty()                      ? Shown::Nothing
                           : mark == secure_marks::kUnverified ? Shown::Warning
                                                               : Shown::Lock);
    }
    ASSERT_EQ(std::set<Shown>(expected.begin(), expected.end()).size(), 3U);

    BoxesPage(b).AllBox()->setCurrentCell(0, 0);
    b.AllBoxDblClick(nullptr);
    expectReadingMark(h, expected[0]);
    for (int row = 1; row < 3; ++row) {
        b.ActiveImage6Click(nullptr);
        expectReadingMark(h, expected[static_cast<std::size_t>(row)]);
    }
    for (int row = 1; row >= 0; --row) {
        b.ActiveImage5Click(nullptr);
        expectReadingMark(h, expected[static_cast<std::size_t>(row)]);
    }
    // The other views have no such picture.
    const auto* icon = BoxesPage(b).Label1()->findChild<QLabel*>(QStringLiteral("SecureMark1"));
    ASSERT_NE(icon, nullptr);
    b.ActiveImage2Click(nullptr);
    EXPECT_FALSE(icon->isVisibleTo(&b));
    ASSERT_TRUE(h.waitListed());
    BoxesPage(b).AllBox()->setCurrentCell(0, 0);
    b.AllBoxDblClick(nullptr);
    b.ActiveImage1Click(nullptr);
    EXPECT_FALSE(icon->isVisibleTo(&b));
    EXPECT_EQ(BoxesPage(b).Label1()->text(), QStringLiteral("Para:"));
}

TEST(SecureWindow, AFolderWithoutClaveHasNoKeyAndMailsAsAlways) {
    BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n"});
    EXPECT_TRUE(h.b().OwnFingerprint().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(h.folder.path() + QStringLiteral("/clave")));
    h.compose(0, QStringLiteral("Asunto"), QStringLiteral("cuerpo"));
    h.clickEnviar();
    ASSERT_TRUE(waitUntil([&] { return inbox(h).size() == 1; }));
    EXPECT_TRUE(h.b().SecureMark(inbox(h).first().toLatin1()).isEmpty());
}

namespace {

// One peer's pairs over the private channel, on a thread of its own so
// that the window decides the closing pair meanwhile.
secure_client::Outcome postPrivately(const BoxesHarness& h, const secure_channel::Context& client,
                                     const QList<secure_client::Pair>& pairs) {
    secure_client::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = h.environment.securePort;
    settings.protocol = secure_channel::kMailProtocol;
    secure_client::Outcome outcome;
    std::atomic<bool> done = false;
    std::thread exchange([&] {
        outcome = secure_client::run(client, settings, pairs, -1);
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); }, 20000);
    exchange.join();
    EXPECT_TRUE(ended);
    return outcome;
}

}  // namespace

TEST(SecureWindow, APlainPairFromThatAddressNeverJoinsAMessageOfThePrivateChannel) {
    // The mark says every pair came over the channel: a plain pair to the
    // mail port from the same address, between the lines of a message that
    // arrives privately, is no part of that message.
    BoxesHarness h({.usersCfg = "127.0.0.1 Yo\r\n", .withClave = true});
    const secure_identity::Identity peer = secure_identity::makeIdentity(-60, 3600);
    const secure_channel::Context client(peer, secure_channel::Context::Side::Client);
    ASSERT_TRUE(client.valid());
    const secure_client::Outcome begun =
        postPrivately(h, client, {{"BeginMessage", "127.0.0.1"}, {"127.0.0.1", "Asunto"}});
    ASSERT_EQ(begun.replies.size(), 2);
    EXPECT_EQ(rawPost(h.environment.mailPort, "127.0.0.1", "linea falsa"),
              QByteArray("OK              "));
    const secure_client::Outcome ended = postPrivately(
        h, client, {{"127.0.0.1", "secreto"}, {"EndMessage", "m.txt", /*deferred=*/true}});
    ASSERT_EQ(ended.replies.size(), 2);
    EXPECT_TRUE(ended.replies.last().startsWith("OK"));
    EXPECT_EQ(h.folder.read(QStringLiteral("inbox/m.txt")),
              QByteArray("127.0.0.1\r\nAsunto\r\nsecreto\r\n"));
    EXPECT_EQ(h.b().SecureMark("m.txt"),
              "cifrado, huella " + secure_identity::grouped(peer.fingerprint));
}

// Over the private channel the line reaches the window's own chat server, and
// the address is pinned by it; another key for a pinned user gets the usual
// note and nothing in the clear.
TEST(SecureWindow, AChatLineGoesOverThePrivateChannelOrNotAtAll) {
    // A port where nothing listens: the channel is refused there.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    struct Case {
        const char* name;
        bool pinnedElsewhere;
        bool channelRefused;
        bool arrives;  // else the line fails with the usual note
    } cases[] = {
        {"first use", false, false, true},
        {"another key pinned", true, false, false},
        // Not pinned: the plain wire, as every peer without the channel gets it.
        {"no channel there", false, true, true},
        {"pinned, no channel there", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pin =
            c.pinnedElsewhere ? "#clave 127.0.0.1 SHA256:" + QByteArray(64, 'd') + "\r\n" : "";
        BoxesHarness h({.usersCfg = pin + "127.0.0.1 Yo\r\n",
                        .withClave = true,
                        .peerSecurePort = c.channelRefused ? refusingPort : quint16(0)});
        const int before = static_cast<int>(pane(h).count(QStringLiteral("hola secreta")));
        h.b().ChatTo("hola secreta", {0});
        if (c.arrives) {
            // The own line, then the line as it arrived.
            ASSERT_TRUE(waitUntil(
                [&] { return pane(h).count(QStringLiteral("hola secreta")) == before + 2; }));
            TrustStore trust(h.folder.path() + QStringLiteral("/clave"),
                             h.folder.path() + QStringLiteral("/users.cfg"));
            // Pinned only when it came over the channel.
            EXPECT_EQ(trust.pinned("127.0.0.1"),
                      c.channelRefused ? std::nullopt
                                       : std::optional<QByteArray>(h.b().OwnFingerprint()));
        } else {
            ASSERT_TRUE(
                waitUntil([&] { return pane(h).contains(QStringLiteral("Desconectado")); }));
            EXPECT_EQ(pane(h).count(QStringLiteral("hola secreta")), before + 1);
        }
    }
}

TEST(SecureWindow, AnUnpinnedUserSilentWhenLastAskedIsNotKeptWaitingTwice) {
    struct Case {
        const char* name;
        bool waitForPresence;  // the line goes once the presence round found the user silent
        bool pinned;
        bool channelTried;
    } cases[] = {
        {"not asked yet", false, false, true},
        {"silent when asked", true, false, false},
        {"silent when asked, pinned", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's chat port takes no connection, as with a machine that
        // is off; its private channel is a listener that counts who comes.
        FullBacklogListener off;
        ASSERT_TRUE(off.full());
        QTcpServer channel;
        ASSERT_TRUE(channel.listen(QHostAddress::LocalHost));
        int tried = 0;
        QObject::connect(&channel, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = channel.nextPendingConnection()) {
                ++tried;
                socket->deleteLater();  // closed at once: no channel there
            }
        });
        const QByteArray pin =
            c.pinned ? "#clave 127.0.0.1 SHA256:" + QByteArray(64, 'd') + "\r\n" : "";
        BoxesHarness h(
            {.usersCfg = pin + "127.0.0.1 Apagado\r\n",
             .withClave = true,
             .peerChatPort = off.port(),
             .peerSecurePort = channel.serverPort(),
             .presence = presence::ProbeSettings{.intervalMs = 600000, .timeOutMs = 100}});
        if (c.waitForPresence) {
            ASSERT_TRUE(waitUntil([&] {
                return h.b().userListWindow()->UserList->item(0)->toolTip().contains(
                    QStringLiteral("sin respuesta"));
            }));
        }
        h.b().ChatTo("hola", {0});
        ASSERT_TRUE(waitUntil([&] { return pane(h).contains(QStringLiteral("Desconectado")); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(tried > 0, c.channelTried) << tried;
    }
}
