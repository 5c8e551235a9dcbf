#include <gtest/gtest.h>

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/ui/NotifyIcon.h"

namespace {

QIcon someIcon() {
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    return QIcon(picture);
}

}  // namespace

// A panel started after the program (at login, say) must still get the
// icon, or a hidden window could never be shown again: without a
// notification area the add reports the refusal, and no Qt icon is made
// yet (Qt would fix the kind of area for good), but the picture and tip
// are kept for the icon made when an area appears.
TEST(SystemNotifyIcon, WithoutANotificationAreaTheIconWaitsForOne) {
    if (notificationAreaPresent()) GTEST_SKIP() << "this desktop has a notification area";
    SystemNotifyIcon icon;
    EXPECT_FALSE(icon.available());
    EXPECT_FALSE(icon.notify(NotifyIcon::Add, QIcon(), QByteArray()));
    EXPECT_FALSE(icon.made());
    EXPECT_EQ(icon.findChild<QSystemTrayIcon*>(), nullptr);
    EXPECT_TRUE(icon.notify(NotifyIcon::Modify, someIcon(),
                            "C\xF3"
                            "digo"));
    EXPECT_TRUE(icon.notify(NotifyIcon::Delete, QIcon(), QByteArray()));
    EXPECT_FALSE(icon.notify(NotifyIcon::Modify, someIcon(), "otro"));
}

// What each activation of the icon stands for on each kind of area. A
// StatusNotifierItem panel never reports a double-click: its one activation
// is the way to the window, as a double-click on an XEmbed icon.
TEST(SystemNotifyIcon, ActivationsMapToTheTrayHandlersCodesOnEachKind) {
    struct Case {
        QSystemTrayIcon::ActivationReason why;
        TrayKind kind;
        int code;
    };
    const Case cases[] = {
        {QSystemTrayIcon::DoubleClick, TrayKind::XEmbed, NotifyIcon::kLeftDoubleClick},
        {QSystemTrayIcon::Context, TrayKind::XEmbed, NotifyIcon::kRightButtonUp},
        {QSystemTrayIcon::Trigger, TrayKind::XEmbed, NotifyIcon::kLeftButtonUp},
        {QSystemTrayIcon::MiddleClick, TrayKind::XEmbed, NotifyIcon::kLeftButtonUp},
        {QSystemTrayIcon::Trigger, TrayKind::StatusNotifierItem, NotifyIcon::kLeftDoubleClick},
        {QSystemTrayIcon::Context, TrayKind::StatusNotifierItem, NotifyIcon::kRightButtonUp},
        {QSystemTrayIcon::MiddleClick, TrayKind::StatusNotifierItem, NotifyIcon::kLeftButtonUp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mouseMessageFor(c.why, c.kind), c.code)
            << "reason " << c.why << " on kind " << static_cast<int>(c.kind);
    }
}

// Without a StatusNotifierWatcher on the session bus (none here, or no bus
// at all), Qt docks an XEmbed icon, and the menu stays with the tray handler.
TEST(SystemNotifyIcon, WithoutAWatcherTheKindIsXEmbedAndTheMenuStaysOut) {
    SystemNotifyIcon icon;
    if (icon.kind() != TrayKind::XEmbed) GTEST_SKIP() << "this session has a StatusNotifierWatcher";
    QMenu menu;
    icon.setMenu(&menu);
    const QSystemTrayIcon* tray = icon.findChild<QSystemTrayIcon*>();
    EXPECT_TRUE(tray == nullptr || tray->contextMenu() == nullptr);
}
