// The desktop notifications of new mail and chat lines, on a real
// notification server (dunst) on a private session bus, read back from the
// bus by dbus-monitor (notify_test.sh starts all three and names the
// monitor's log in ZARAVU_TEST_MONITOR_LOG). The main window runs on free
// loopback ports and mails itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ChatNotices.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Win1252.h"
#include "platform/ui/DBusNotifier.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.9.9.9 Maria Pia\n";

// One Notify call as the bus carried it, and the id the server gave back.
struct NotifyCall {
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    uint id = 0;
};

// Reads the monitor's log: method calls of Notify with their arguments,
// matched to their returns by serial.
class BusLog {
public:
    QList<NotifyCall> calls() const {
        QFile file(qEnvironmentVariable("ZARAVU_TEST_MONITOR_LOG"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QList<NotifyCall> calls;
        QHash<QString, int> bySerial;
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (line.startsWith(QLatin1String("method call")) &&
                line.contains(QLatin1String("member=Notify"))) {
                bySerial.insert(field(line, "serial="), int(calls.size()));
                calls.append(parseCall(lines, i + 1));
            } else if (line.startsWith(QLatin1String("method return"))) {
                const auto call = bySerial.constFind(field(line, "reply_serial="));
                if (call != bySerial.constEnd() && i + 1 < lines.size())
                    calls[*call].id = lines[i + 1].trimmed().section(QLatin1Char(' '), 1).toUInt();
            }
        }
        return calls;
    }
    // Waits until the server has answered `count` calls in all.
    bool waitForCalls(int count) const {
        return waitUntil(
            [&] {
                const QList<NotifyCall> all = calls();
                return all.size() >= count && all[count - 1].id != 0;
            },
            10000);
    }

private:
    static QString field(const QString& line, const char* name) {
        const int at = line.indexOf(QLatin1String(name));
        return at < 0 ? QString()
                      : line.mid(at + int(qstrlen(name))).section(QLatin1Char(' '), 0, 0);
    }
    // The arguments: strings may run over several lines until their quote.
    static NotifyCall parseCall(const QStringList& lines, int from) {
        QStringList strings;
        QList<uint> numbers;
        for (int i = from; i < lines.size() && lines[i].startsWith(QLatin1Char(' ')); ++i) {
            const QString arg = lines[i].trimmed();
            if (arg.startsWith(QLatin1String("uint32 "))) numbers.append(arg.mid(7).toUInt());
            if (!arg.startsWith(QLatin1String("string \""))) continue;
            QString text = lines[i].mid(lines[i].indexOf(QLatin1Char('"')) + 1);
            while (!text.endsWith(QLatin1Char('"')) && i + 1 < lines.size())
                text += QLatin1Char('\n') + lines[++i];
            text.chop(1);
            strings.append(text);
        }
        NotifyCall call;
        call.replacesId = numbers.value(0);
        // app_name, app_icon, summary, body, then the actions and the hints.
        call.summary = strings.value(2);
        call.body = strings.value(3);
        call.actions = strings.mid(4, 2);
        return call;
    }
};

struct Program : BoxesHarness {
    explicit Program(DesktopNotifier* notifier)
        : BoxesHarness({.usersCfg = kUsers, .notifier = notifier}) {}
    // Mails itself ("Yo mismo", the first entry) and waits until it is stored.
    void mailSelf(const QString& subject, const QString& body) {
        b().ActiveImage1Click(nullptr);
        BoxesPage(b()).para()->setCurrentIndex(0);
        BoxesPage(b()).asunto()->setText(subject);
        BoxesPage(b()).Mensaje()->setPlainText(body);
        QTest::mouseClick(BoxesPage(b()).Enviar(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return !folder.files(QStringLiteral("inbox")).filter(QStringLiteral(".txt")).isEmpty();
        }));
    }
};

// The server's own action: what a click on the notification does in dunst
// (its default action), sent back over the bus as ActionInvoked.
// Activates the notification dunst shows first until `shown` holds: on a
// loaded machine the call can come before dunst has put the notification on
// screen, and then it acts on nothing.
bool activateFirstNotificationUntil(const std::function<bool()>& shown) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (QProcess::execute(QStringLiteral("dunstctl"),
                              {QStringLiteral("action"), QStringLiteral("0")}) != 0)
            return false;
        if (waitUntil(shown, 500)) return true;
    }
    return false;
}

bool onScreen() {
    return !qEnvironmentVariableIsEmpty("ZARAVU_TEST_MONITOR_LOG");
}

}  // namespace

class DesktopNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onScreen()) GTEST_SKIP() << "runs under notify_test.sh";
        // Notifications of earlier tests go, so the first shown is this test's.
        QProcess::execute(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        baseline = int(log.calls().size());
        // The notifier learns of the server from the bus, without waiting on it.
        ASSERT_TRUE(waitUntil([&] { return notifier.available(); }));
    }
    NotifyCall call(int i) const { return log.calls().value(baseline + i); }
    bool waitForCalls(int count) const { return log.waitForCalls(baseline + count); }

    DBusNotifier notifier;
    BusLog log;
    int baseline = 0;
};

TEST_F(DesktopNotifications, ANewMailNamesItsSenderAndSubjectAndOpensForReading) {
    Program p(&notifier);
    p.mailSelf(QStringLiteral("Reunión <a las 5> & café"), QStringLiteral("cuerpo"));
    ASSERT_TRUE(waitForCalls(1));
    const NotifyCall mail = call(0);
    EXPECT_EQ(mail.summary, QStringLiteral("Yo mismo"));
    // dunst reads markup: the subject's own characters are escaped.
    EXPECT_EQ(mail.body, QStringLiteral("Reunión &lt;a las 5&gt; &amp; café"));
    EXPECT_EQ(mail.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Abrir")}));
    // Everything else of a new mail stays: status, sound.
    EXPECT_TRUE(p.sound.played.contains("inbox\\newmsg.wav"));

    ASSERT_TRUE(
        activateFirstNotificationUntil([&] { return BoxesPage(p.b()).Mensaje()->isReadOnly(); }));
    EXPECT_TRUE(p.b().isVisible());
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), QStringLiteral("cuerpo"));
    EXPECT_EQ(BoxesPage(p.b()).Label2()->text(),
              QStringLiteral("Asunto:  Reunión <a las 5> & café"));
    EXPECT_EQ(p.b().session().status(), status::kListening);
}

TEST_F(DesktopNotifications, ABurstOfChatLinesFromOneSenderIsOneNotification) {
    Program p(&notifier);
    p.b().InChatMSG(nullptr, "127.0.0.1", "hola");
    ASSERT_TRUE(waitForCalls(1));
    const uint first = call(0).id;
    EXPECT_EQ(call(0).replacesId, 0u);
    EXPECT_EQ(call(0).summary, QStringLiteral("DizeZuzu"));
    EXPECT_EQ(call(0).body, QStringLiteral("Yo mismo: hola"));
    p.b().InChatMSG(nullptr, "127.0.0.1", win1252::fromUnicode(QStringLiteral("¿estás?")));
    p.b().InChatMSG(nullptr, "127.0.0.1", QByteArray(400, 'x'));
    // Every later call replaces the one notification, which ends up showing
    // all three lines (lines that come while a call is on its way go together).
    const auto lastBody = [&] { return log.calls().value(log.calls().size() - 1); };
    ASSERT_TRUE(waitUntil(
        [&] { return lastBody().body.count(QLatin1Char('\n')) == 2 && lastBody().id != 0; }));
    for (int i = 1; i < int(log.calls().size()) - baseline; ++i) {
        EXPECT_EQ(call(i).replacesId, first);
        EXPECT_EQ(call(i).id, first);
    }
    const QStringList lines = lastBody().body.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[1], QStringLiteral("Yo mismo: ¿estás?"));
    EXPECT_EQ(lines[2].size(), chat::ChatNotices::kLineChars);
    EXPECT_TRUE(lines[2].endsWith(QChar(0x2026)));
    // Another sender has a notification of its own.
    const int before = int(log.calls().size()) - baseline;
    p.b().InChatMSG(nullptr, "10.9.9.9", "buenas");
    ASSERT_TRUE(waitForCalls(before + 1));
    EXPECT_EQ(call(before).replacesId, 0u);
    EXPECT_NE(call(before).id, first);
    EXPECT_EQ(call(before).body, QStringLiteral("Maria Pia: buenas"));
}

TEST_F(DesktopNotifications, ALineWhileTheChatIsOnScreenRaisesNone) {
    Program p(&notifier);
    p.b().show();
    p.b().ActiveImage7Click(nullptr);
    ASSERT_TRUE(BoxesPage(p.b()).DizeZuzu()->isVisible());
    p.b().InChatMSG(nullptr, "127.0.0.1", "ya lo ves");
    // The line the user could see raised nothing: the next notification,
    // after the window is hidden, is the first and holds only the new line.
    p.b().hide();
    p.b().InChatMSG(nullptr, "127.0.0.1", "ahora no");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(call(0).body, QStringLiteral("Yo mismo: ahora no"));
    EXPECT_EQ(log.calls().size(), baseline + 1);
}

TEST_F(DesktopNotifications, ActivatingAChatNotificationOpensTheChat) {
    Program p(&notifier);
    p.b().InChatMSG(nullptr, "10.9.9.9", "ven");
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(activateFirstNotificationUntil(
        [&] { return p.b().isVisible() && BoxesPage(p.b()).DizeZuzu()->isVisible(); }));
}

// A bus without a notification service (ZARAVU_TEST_BARE_BUS), a connection
// of each test's own to it, and a notifier on that.
class DesktopNotificationsWithoutService : public ::testing::Test {
protected:
    void SetUp() override {
        address = qEnvironmentVariable("ZARAVU_TEST_BARE_BUS");
        if (address.isEmpty()) GTEST_SKIP() << "runs under notify_test.sh";
        bus.emplace(QDBusConnection::connectToBus(
            address,
            QLatin1String(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        ASSERT_TRUE(bus->isConnected());
        notifier.emplace(*bus);
    }

    QString address;
    std::optional<QDBusConnection> bus;
    std::optional<DBusNotifier> notifier;
};

// Nothing is sent, nothing fails, and the mail arrives as ever.
TEST_F(DesktopNotificationsWithoutService, NothingShowsAndTheMailStillArrives) {
    EXPECT_FALSE(notifier->available());
    Program p(&*notifier);
    p.mailSelf(QStringLiteral("sin servicio"), QStringLiteral("cuerpo"));
    EXPECT_EQ(p.folder.files(QStringLiteral("inbox")).filter(QStringLiteral(".txt")).size(), 1);
    EXPECT_TRUE(p.sound.played.contains("inbox\\newmsg.wav"));
}

// A notification server that starts after the program (a desktop that
// brings it up late, or one restarted) is followed by its name: it is used
// once it is there, and left once it is gone, without the program asking
// the bus before each notice.
TEST_F(DesktopNotificationsWithoutService, AServerStartedLaterIsFollowed) {
    QTest::qWait(200);  // the first answers about the name have come
    ASSERT_FALSE(notifier->available());

    QProcessEnvironment onBare = QProcessEnvironment::systemEnvironment();
    onBare.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QProcess server;
    server.setProcessEnvironment(onBare);
    server.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(server.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return notifier->available(); }, 20000));

    // What it is sent shows there.
    auto displayed = [&] {
        QProcess count;
        count.setProcessEnvironment(onBare);
        count.start(QStringLiteral("dunstctl"),
                    {QStringLiteral("count"), QStringLiteral("displayed")});
        count.waitForFinished();
        return QString::fromUtf8(count.readAllStandardOutput()).trimmed();
    };
    notifier->notify(QStringLiteral("Tarde"), QStringLiteral("llega"));
    EXPECT_TRUE(waitUntil([&] { return displayed() == QLatin1String("1"); }, 10000))
        << displayed().toStdString();

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return !notifier->available(); }));
}

// The name of the window that has the keyboard, as the window manager says.
QString activeWindowName() {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
    xdotool.waitForFinished();
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// The window that opens three seconds after a mail leaves the keyboard to
// the window the user types in, another program's (a window manager that
// honours the request runs: openbox).
TEST(NewMessageWindow, ShowsWithoutTakingTheKeyboard) {
    if (qEnvironmentVariableIsEmpty("ZARAVU_TEST_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs a window manager (notify_test.sh with openbox)";
    Program p(nullptr);
    QProcess typing;
    typing.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("typing"),
                                              QStringLiteral("escribiendo")});
    ASSERT_TRUE(waitUntil([] { return activeWindowName() == QStringLiteral("typing"); }, 10000));
    p.mailSelf(QStringLiteral("hola"), QString());
    ASSERT_TRUE(waitUntil([&] { return p.b().isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.b()));
    // A window manager that gives the keys away does so as it maps the window.
    EXPECT_FALSE(waitUntil([] { return activeWindowName() == QStringLiteral("Boxes"); }, 1500));
    EXPECT_EQ(activeWindowName(), QStringLiteral("typing"));
    typing.kill();
    typing.waitForFinished();
}
