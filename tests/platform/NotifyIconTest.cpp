#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/NotifyIcon.h"

namespace {

QIcon someIcon() {
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    return QIcon(picture);
}

}  // namespace

// A panel started after the program (at login, say) must still get the
// icon, or a hidden window could never be shown again: without a
// notification area the add reports the refusal but the icon stays
// registered, keeps its picture and tip, and docks when an area appears.
TEST(SystemNotifyIcon, WithoutANotificationAreaTheIconWaitsForOne) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    SystemNotifyIcon icon;
    EXPECT_FALSE(icon.available());
    EXPECT_FALSE(icon.notify(NotifyIcon::Add, QIcon(), QByteArray()));
    const QSystemTrayIcon* tray = icon.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());

    EXPECT_TRUE(icon.notify(NotifyIcon::Modify, someIcon(),
                            "C\xF3"
                            "digo"));
    EXPECT_FALSE(tray->icon().isNull());
    EXPECT_EQ(tray->toolTip(), QString::fromUtf8("Código"));

    EXPECT_TRUE(icon.notify(NotifyIcon::Delete, QIcon(), QByteArray()));
    EXPECT_FALSE(tray->isVisible());
}
