#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "chat/ui/DizeZuzuList.h"
#include "cli/CommandLine.h"
#include "mail/Receiver.h"
#include "platform/Win1252.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace testing_support;

namespace {

// A main window as start-up makes it, posting to its own servers.
struct Program : BoxesHarness {
    // With no arguments the address book is written but names nobody; passing false for writeUsers
    // is the separate case of having no users.cfg at all.
    explicit Program(const QByteArray& usersCfg = {}, bool writeUsers = true)
        : BoxesHarness({.usersCfg = usersCfg, .writeUsers = writeUsers}) {}
};

// Tries a real TCP connection to the loopback address and gives up after two seconds. The system
// completes the handshake for any listening socket, so the server needs no turn of the event loop
// before this returns. A true result shows that something listens there, not that it answers the
// protocol.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Closes the pop-up menu as soon as it shows, remembering that it did.
struct MenuWatcher {
    // aboutToShow comes before the menu is on screen, so closing it right there would be too
    // early. The zero timer puts the close off until the event loop runs, which also happens
    // inside the menu's own loop if it is run modally, and so lets the test go on. The lambda
    // keeps a pointer to this watcher, which must therefore outlive any showing of the menu.
    explicit MenuWatcher(QMenu* menu) {
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            opened = true;
            QTimer::singleShot(0, menu, &QMenu::close);
        });
    }
    bool opened = false;
};

}  // namespace

TEST(StartUp, BothWindowsHiddenAndTheIconShowsListening) {
    Program program("10.0.0.1 Uno\n");
    EXPECT_FALSE(program.boxes->isVisible());
    EXPECT_FALSE(program.userList->isVisible());
    ASSERT_EQ(program.icon.calls.size(), 2u);
    EXPECT_EQ(program.icon.calls[0].action, NotifyIcon::Add);
    EXPECT_EQ(program.icon.calls[1].action, NotifyIcon::Modify);
    EXPECT_EQ(program.icon.calls[1].tip, QByteArray("Escuchando nuevos mensajes"));
    EXPECT_EQ(program.icon.calls[1].iconKey, BoxesPage(*program.boxes).imagenOn().cacheKey());
}

TEST(StartUp, StateFieldsHoldTheirInitialValues) {
    Program program;
    const TBoxes& boxes = *program.boxes;
    EXPECT_EQ(boxes.session().status(), status::kListening);
    EXPECT_EQ(BoxesPage(boxes).currentBox(), TBoxes::Box::None);
    EXPECT_EQ(boxes.session().chatIndex(), 0);
    EXPECT_EQ(boxes.session().userCount(), 0);
    for (int i = 0; i < address_book::kAddressSlots; ++i)
        EXPECT_TRUE(boxes.session().userAddress(i).isEmpty());
    ASSERT_NE(boxes.session().ReceiveBuffers(), nullptr);
    EXPECT_TRUE(boxes.session().ReceiveBuffers()->isEmpty());
    for (TNMMsg* sender : boxes.session().chatSender()) EXPECT_NE(sender, nullptr);
    EXPECT_EQ(boxes.session().SendNow()->interval(), 10000);  // the first pass; then every 300000
    EXPECT_TRUE(boxes.session().SendNow()->isActive());
    EXPECT_EQ(BoxesPage(boxes).NewMessage()->interval(), 3000);
    EXPECT_FALSE(BoxesPage(boxes).NewMessage()->isActive());
}

TEST(StartUp, TheAddressBookFillsBothListsInFileOrderNoneTicked) {
    Program program("# puestos\n192.168.1.10 Sala Norte\n10.0.0.5 Almac\xE9n\n10.0.0.9 Caja\n");
    TBoxes& boxes = *program.boxes;
    QListWidget* list = program.userList->UserList;
    ASSERT_EQ(boxes.session().userCount(), 3);
    ASSERT_EQ(BoxesPage(boxes).para()->count(), 3);
    ASSERT_EQ(list->count(), 3);
    const char* names[] = {"Sala Norte", "Almac\xE9n", "Caja"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(win1252::fromUnicode(BoxesPage(boxes).para()->itemText(i)), QByteArray(names[i]));
        EXPECT_EQ(list->item(i)->text(), BoxesPage(boxes).para()->itemText(i));
        EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(boxes.session().userAddress(1), QByteArray("10.0.0.5"));
    EXPECT_EQ(BoxesPage(boxes).para()->currentIndex(), -1) << "no recipient is chosen at start";
    EXPECT_TRUE(BoxesPage(boxes).para()->currentText().isEmpty());
    EXPECT_EQ(boxes.NameOfAddress("10.0.0.5"), QByteArray("Almac\xE9n"));
}

TEST(StartUp, WithoutUsersCfgBothListsAreEmptyAndTheServersListen) {
    Program program({}, false);
    EXPECT_EQ(program.boxes->session().userCount(), 0);
    EXPECT_EQ(BoxesPage(*program.boxes).para()->count(), 0);
    EXPECT_EQ(program.userList->UserList->count(), 0);
    EXPECT_TRUE(accepts(program.environment.mailPort));
    EXPECT_TRUE(accepts(program.environment.chatPort));
}

// The environment is copied once the first window is up, so it carries the ports that window
// already listens on. The first program has to stay alive until the end, since its servers are
// what keep those ports taken. Failure is reported by an exception from the constructor.
TEST(StartUp, APortThatIsTakenFailsTheMainWindowsCreation) {
    Program first;
    BoxesEnvironment environment = first.environment;
    TDizeZuzuList list;
    EXPECT_THROW(TBoxes(&list, environment), std::exception);
}

TEST(NameOfAddress, FirstMatchByteForByteElseTheAddressItself) {
    Program program("10.0.0.1 Uno\n10.0.0.1 Otro\nhost-A.lan Mesa\n");
    TBoxes& boxes = *program.boxes;
    EXPECT_EQ(boxes.NameOfAddress("10.0.0.1"), QByteArray("Uno"));
    EXPECT_EQ(boxes.NameOfAddress("HOST-A.lan"), QByteArray("HOST-A.lan"));
    EXPECT_EQ(boxes.NameOfAddress("10.0.0.1 "), QByteArray("10.0.0.1 "));
    EXPECT_EQ(boxes.NameOfAddress("10.9.9.9"), QByteArray("10.9.9.9"));
}

TEST(Layout, ControlsSitWhereTheFormPutsThem) {
    Program program;
    TBoxes& boxes = *program.boxes;
    struct Place {
        const char* name;
        QRect rect;
        bool visible;
    };
    const Place places[] = {
        {"ActiveImage1", {79, 0, 70, 53}, true},    {"ActiveImage2", {1, 60, 70, 53}, true},
        {"ActiveImage3", {0, 132, 70, 53}, true},   {"ActiveImage4", {442, 9, 35, 35}, true},
        {"ActiveImage5", {442, 293, 35, 35}, true}, {"ActiveImage6", {442, 372, 35, 35}, true},
        {"ActiveImage7", {443, 332, 35, 35}, true}, {"Label1", {80, 72, 353, 16}, true},
        {"Label2", {80, 112, 353, 16}, true},       {"para", {144, 72, 201, 24}, true},
        {"Enviar", {352, 72, 75, 25}, true},        {"asunto", {144, 104, 281, 24}, true},
        {"Mensaje", {80, 138, 345, 239}, true},     {"AllBox", {80, 64, 353, 313}, false},
        {"DizeZuzu", {80, 64, 353, 313}, false},    {"LineChat", {184, 384, 249, 24}, false},
    };
    boxes.show();
    for (const Place& place : places) {
        auto* widget = boxes.findChild<QWidget*>(QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr) << place.name;
        EXPECT_EQ(widget->geometry(), place.rect) << place.name;
        EXPECT_EQ(widget->isVisible(), place.visible) << place.name;
    }
    EXPECT_EQ(boxes.size(), QSize(481, 424));
    EXPECT_TRUE(boxes.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(BoxesPage(boxes).Label1()->text(), QStringLiteral("Para:"));
    EXPECT_EQ(BoxesPage(boxes).Label2()->text(), QStringLiteral("Asunto:"));
    EXPECT_EQ(BoxesPage(boxes).Enviar()->text(), QStringLiteral("&Enviar"));
    EXPECT_EQ(BoxesPage(boxes).AllBox()->columnCount(), 4);
    EXPECT_EQ(BoxesPage(boxes).AllBox()->rowCount(), 1);
    const int widths[] = {55, 107, 198, 147};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(BoxesPage(boxes).AllBox()->columnWidth(c), widths[c]);
    EXPECT_EQ(BoxesPage(boxes).AllBox()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(program.userList->size(), QSize(154, 208));
    EXPECT_EQ(program.userList->UserList->geometry(), QRect(8, 8, 137, 193));
    EXPECT_EQ(BoxesPage(boxes).para()->palette().color(QPalette::Base), QColor(82, 140, 214));
    EXPECT_EQ(BoxesPage(boxes).DizeZuzu()->palette().color(QPalette::Text), QColor(Qt::yellow));
}

TEST(ChatPane, StartsWithTheBannerTheWebAddressAndTheTitle) {
    Program program;
    const QStringList lines =
        BoxesPage(*program.boxes).DizeZuzu()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    const QByteArray banner = win1252::fromUnicode(lines[0]);
    EXPECT_TRUE(banner.startsWith("       _-\xA8 ")) << banner.constData();
    EXPECT_TRUE(banner.endsWith(" \xA8-_"));
    EXPECT_TRUE(win1252::fromUnicode(lines[1]).startsWith("       www."));
    EXPECT_TRUE(win1252::fromUnicode(lines[1]).endsWith(".example"));
    EXPECT_EQ(lines[2], QStringLiteral("DizeZuzu (- conected -)"));
    EXPECT_EQ(lines[3], QString(25, QLatin1Char('-')));
}

TEST(Status, EachCodeHasItsTipAndIcon) {
    Program program;
    TBoxes& boxes = *program.boxes;
    struct Case {
        int code;
        QByteArray tip;
        bool newMessagesIcon;
    };
    const Case cases[] = {{0, "Escuchando nuevos mensajes", false},
                          {1, "Tiene mensajes nuevos", true},
                          {2, "Enviando Mensaje", false},
                          {3,
                           "C\xF3"
                           "digo de STATUS DESCONOCIDO",
                           false},
                          {-1,
                           "C\xF3"
                           "digo de STATUS DESCONOCIDO",
                           false}};
    for (const Case& c : cases) {
        // A code from outside the program's own, too.
        boxes.session().SetStatus(static_cast<status::Code>(c.code));
        boxes.UpdateTrayIcon(NotifyIcon::Modify);
        const FakeNotifyIcon::Call& last = program.icon.calls.back();
        EXPECT_EQ(last.action, NotifyIcon::Modify);
        EXPECT_EQ(last.tip, c.tip) << c.code;
        EXPECT_EQ(last.iconKey,
                  (c.newMessagesIcon ? BoxesPage(boxes).imagenOFF() : BoxesPage(boxes).imagenOn())
                      .cacheKey())
            << c.code;
    }
    EXPECT_EQ(BoxesPage(boxes).imagenOn().availableSizes().value(0), QSize(16, 16));
    EXPECT_EQ(BoxesPage(boxes).imagenOFF().availableSizes().value(0), QSize(24, 24));
}

TEST(Tray, DoubleClickShowsTheWindowAndLeavesTheViewAsItWas) {
    Program program;
    BoxesPage(*program.boxes).asunto()->setText(QStringLiteral("pendiente"));
    program.icon.send(NotifyIcon::kLeftDoubleClick);
    EXPECT_TRUE(program.boxes->isVisible());
    EXPECT_FALSE(program.userList->isVisible());
    EXPECT_EQ(BoxesPage(*program.boxes).asunto()->text(), QStringLiteral("pendiente"));
}

// A window that is shown but covered by another is not in view either: the
// double-click and "&Propiedades" bring it to the front.
TEST(Tray, DoubleClickBringsACoveredWindowToTheFront) {
    Program program;
    program.boxes->show();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    program.icon.send(NotifyIcon::kLeftDoubleClick);
    EXPECT_TRUE(QTest::qWaitForWindowActive(program.boxes.get()));

    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    BoxesPage(*program.boxes).Properties1()->trigger();
    EXPECT_TRUE(QTest::qWaitForWindowActive(program.boxes.get()));
}

TEST(Tray, RightButtonReleaseOpensTheMenuWithoutShowingTheWindow) {
    Program program;
    MenuWatcher watcher(BoxesPage(*program.boxes).PopupMenu1());
    program.icon.send(NotifyIcon::kRightButtonUp);
    EXPECT_TRUE(watcher.opened);
    // It pops up without a loop of its own: still open once the press is handled.
    EXPECT_TRUE(BoxesPage(*program.boxes).PopupMenu1()->isVisible());
    EXPECT_FALSE(program.boxes->isVisible());
}

TEST(Tray, WithoutTheCursorPositionTheWindowShowsInstead) {
    Program program;
    program.icon.cursor.reset();
    MenuWatcher watcher(BoxesPage(*program.boxes).PopupMenu1());
    program.icon.send(NotifyIcon::kRightButtonUp);
    EXPECT_FALSE(watcher.opened);
    EXPECT_TRUE(program.boxes->isVisible());
}

TEST(Tray, OtherMouseMessagesDoNothing) {
    Program program;
    MenuWatcher watcher(BoxesPage(*program.boxes).PopupMenu1());
    for (int code : {512, 513, NotifyIcon::kLeftButtonUp, 516, 518, 519}) program.icon.send(code);
    EXPECT_FALSE(watcher.opened);
    EXPECT_FALSE(program.boxes->isVisible());
}

TEST(Menu, HasItsFourItemsInOrderWithTheDefaultFirst) {
    Program program;
    const QList<QAction*> actions = BoxesPage(*program.boxes).PopupMenu1()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&Propiedades"));
    EXPECT_EQ(BoxesPage(*program.boxes).PopupMenu1()->defaultAction(), actions[0]);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Acerca de..."));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("&Salir"));
}

TEST(Menu, AboutShowsTheFourLinesAndTheVersionUnderTheTitle) {
    Program program;
    MessageBoxCatcher boxes;
    BoxesPage(*program.boxes).Acercade1()->trigger();
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.titles[0], QStringLiteral("Zaravu!!!"));
    const QStringList lines = boxes.texts[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    // The version --version prints ("zaravu 0.1"), on the last line.
    EXPECT_EQ(lines[4], QStringLiteral("Versi\u00F3n ") + command_line::versionText().mid(7));
    EXPECT_EQ(lines[1], QStringLiteral("Zaravu es un programa desarrollado por:"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("y distribuido por ")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("  [ ")) &&
                lines[3].endsWith(QStringLiteral(" ]")));
}

TEST(Menu, SalirClosesTheListWindowFirstAndTheIconGoesWithTheWindow) {
    Program program;
    program.boxes->show();
    program.userList->show();
    bool ended = false;
    QObject::connect(program.userList.get(), &TDizeZuzuList::Closed, [&] {
        ended = true;
        EXPECT_TRUE(program.boxes->isVisible()) << "the list window closes before the main window";
    });
    BoxesPage(*program.boxes).Shutdown1()->trigger();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(program.userList->isVisible());
    EXPECT_FALSE(program.boxes->isVisible());
    program.boxes.reset();
    EXPECT_EQ(program.icon.calls.back().action, NotifyIcon::Delete);
    EXPECT_FALSE(program.icon.shown);
}

// The list window is never shown here, yet its Closed signal must still come, as that is what
// marks the end of the program.
TEST(Menu, ACloseCommandEndsTheProgramAsSalirDoes) {
    Program program;
    program.boxes->show();
    bool ended = false;
    QObject::connect(program.userList.get(), &TDizeZuzuList::Closed, [&] { ended = true; });
    program.boxes->close();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(program.boxes->isVisible());
}

TEST(HidePanel, HidesTheMainWindowAndTheListWindowWhenShown) {
    Program program;
    program.boxes->show();
    program.boxes->ActiveImage4Click(nullptr);
    EXPECT_FALSE(program.boxes->isVisible());
    EXPECT_FALSE(program.userList->isVisible());

    // A second round with the list window open, since the first could not show that it gets
    // hidden.
    program.boxes->show();
    program.userList->show();
    program.boxes->ActiveImage4Click(nullptr);
    EXPECT_FALSE(program.boxes->isVisible());
    EXPECT_FALSE(program.userList->isVisible());
}

TEST(HidePanel, WithoutANotificationAreaMinimisesSoTheWindowCanBeReachedAgain) {
    Program program;
    // Changed after the window was made, so the test passes only if the window asks about the
    // notification area when it hides, not just once at start-up.
    program.icon.trayAvailable = false;
    program.boxes->show();
    program.userList->show();
    program.boxes->ActiveImage4Click(nullptr);
    EXPECT_TRUE(program.boxes->isMinimized());
    EXPECT_FALSE(program.userList->isVisible());
}
