#include "platform/ui/NotifyIcon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/Win1252.h"

namespace {
// An added icon has no picture until its first modify; the tray is given a
// clear one meanwhile, since it refuses to show an icon without any.
QIcon clearIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
}  // namespace

TrayKind trayKindOnSessionBus() {
    // The same question Qt's tray asks before it chooses the bus over XEmbed.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(kWatcherService))
        return TrayKind::XEmbed;
    QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                           kWatcherService, bus);
    const bool hostRegistered = watcher.property("IsStatusNotifierHostRegistered").toBool();
    return hostRegistered ? TrayKind::StatusNotifierItem : TrayKind::XEmbed;
}

int mouseMessageFor(int activationReason, TrayKind kind) {
    switch (static_cast<QSystemTrayIcon::ActivationReason>(activationReason)) {
        case QSystemTrayIcon::DoubleClick:
            return NotifyIcon::kLeftDoubleClick;
        case QSystemTrayIcon::Context:
            return NotifyIcon::kRightButtonUp;
        case QSystemTrayIcon::Trigger:
            // The host's one activation is the user's way to the window.
            return kind == TrayKind::StatusNotifierItem ? NotifyIcon::kLeftDoubleClick
                                                        : NotifyIcon::kLeftButtonUp;
        default:
            return NotifyIcon::kLeftButtonUp;
    }
}

SystemNotifyIcon::SystemNotifyIcon(QObject* parent)
    : NotifyIcon(parent), m_kind(trayKindOnSessionBus()), m_icon(new QSystemTrayIcon(this)) {
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                emit mouseMessage(mouseMessageFor(why, m_kind));
            });
}

SystemNotifyIcon::~SystemNotifyIcon() = default;

bool SystemNotifyIcon::notify(Action action, const QIcon& icon, const QByteArray& tip) {
    switch (action) {
        case Add:
            // Registered even while the desktop has no notification area:
            // the icon then docks when one appears, as a panel started after
            // the program does, and the window can be reached again.
            if (m_icon->icon().isNull()) m_icon->setIcon(clearIcon());
            m_icon->setToolTip(QString());
            m_icon->show();
            return available();
        case Modify:
            if (!m_icon->isVisible()) return false;
            m_icon->setIcon(icon);
            m_icon->setToolTip(win1252::toUnicode(tip.left(NotifyIcon::kTipBytes)));
            return true;
        case Delete:
            if (!m_icon->isVisible()) return false;
            m_icon->hide();
            return true;
    }
    return false;
}

bool SystemNotifyIcon::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QPoint> SystemNotifyIcon::cursorPosition() const {
    // A compositor tells no client where the pointer is on the screen: a menu
    // put there would open inside whatever window had the pointer last.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return std::nullopt;
    return QCursor::pos();
}

void SystemNotifyIcon::setMenu(QMenu* menu) {
    // An XEmbed tray would pop a context menu up by itself on a right click,
    // beside the tray handler's own: there the handler keeps the menu.
    if (m_kind != TrayKind::StatusNotifierItem) return;
    m_icon->setContextMenu(menu);
    // A host reads the item's menu when the item registers: an item already
    // shown registers again to have it read.
    if (m_icon->isVisible()) {
        m_icon->hide();
        m_icon->show();
    }
}
