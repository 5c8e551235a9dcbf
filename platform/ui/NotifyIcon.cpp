#include "platform/ui/NotifyIcon.h"

#include <xcb/xcb.h>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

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

namespace {

// An XEmbed tray holds the selection _NET_SYSTEM_TRAY_S<screen> on X.
bool xembedTrayPresent() {
    auto* x11 =
        qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return false;
    xcb_connection_t* connection = x11->connection();
    const QByteArray name = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()),
        nullptr);
    if (atom == nullptr) return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (owner == nullptr) return false;
    const bool present = owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return present;
}

}  // namespace

bool notificationAreaPresent() {
    return xembedTrayPresent() || trayKindOnSessionBus() == TrayKind::StatusNotifierItem;
}

SystemNotifyIcon::SystemNotifyIcon(QObject* parent) : NotifyIcon(parent) {
    if (notificationAreaPresent())
        makeIcon();
    else
        followAreas();
}

SystemNotifyIcon::~SystemNotifyIcon() = default;

void SystemNotifyIcon::followAreas() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &SystemNotifyIcon::lookForArea);
        // A watcher without a host is no area yet: its host's registration is.
        bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(lookForArea()));
    }
    // The X server tells a new tray to the root window's clients; asking for
    // the selection's owner every second is as good and needs no event filter.
    if (qApp->nativeInterface<QNativeInterface::QX11Application>() != nullptr) {
        m_look = new QTimer(this);
        m_look->setInterval(1000);
        connect(m_look, &QTimer::timeout, this, &SystemNotifyIcon::lookForArea);
        m_look->start();
    }
}

void SystemNotifyIcon::lookForArea() {
    if (m_icon != nullptr || !notificationAreaPresent()) return;
    if (m_look != nullptr) m_look->stop();
    makeIcon();
    emit appeared();
}

void SystemNotifyIcon::makeIcon() {
    m_kind = trayKindOnSessionBus();
    m_icon = new QSystemTrayIcon(this);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                emit mouseMessage(mouseMessageFor(why, m_kind));
            });
    applyMenu();
    m_icon->setIcon(m_picture.isNull() ? clearIcon() : m_picture);
    m_icon->setToolTip(m_tip);
    if (m_shown) m_icon->show();
}

bool SystemNotifyIcon::notify(Action action, const QIcon& icon, const QByteArray& tip) {
    switch (action) {
        case Add:
            // Registered even while the desktop has no notification area:
            // the icon then docks when one appears, as a panel started after
            // the program does, and the window can be reached again.
            m_shown = true;
            m_tip.clear();
            if (m_icon != nullptr) {
                if (m_icon->icon().isNull()) m_icon->setIcon(clearIcon());
                m_icon->setToolTip(QString());
                m_icon->show();
            }
            return available();
        case Modify:
            if (!m_shown) return false;
            m_picture = icon;
            m_tip = win1252::decodeText(tip.left(NotifyIcon::kTipBytes));
            if (m_icon != nullptr) {
                m_icon->setIcon(m_picture);
                m_icon->setToolTip(m_tip);
            }
            return true;
        case Delete:
            if (!m_shown) return false;
            m_shown = false;
            if (m_icon != nullptr) m_icon->hide();
            return true;
    }
    return false;
}

bool SystemNotifyIcon::available() const {
    // Qt's own question would fix the kind of area: it is asked only once
    // the icon is made.
    return m_icon != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QPoint> SystemNotifyIcon::cursorPosition() const {
    // A compositor tells no client where the pointer is on the screen: a menu
    // put there would open inside whatever window had the pointer last.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return std::nullopt;
    return QCursor::pos();
}

void SystemNotifyIcon::setMenu(QMenu* menu) {
    m_menu = menu;
    applyMenu();
}

void SystemNotifyIcon::applyMenu() {
    // An XEmbed tray would pop a context menu up by itself on a right click,
    // beside the tray handler's own: there the handler keeps the menu.
    if (m_icon == nullptr || m_menu.isNull() || m_kind != TrayKind::StatusNotifierItem) return;
    m_icon->setContextMenu(m_menu);
    // A host reads the item's menu when the item registers: an item already
    // shown registers again to have it read.
    if (m_icon->isVisible()) {
        m_icon->hide();
        m_icon->show();
    }
}
