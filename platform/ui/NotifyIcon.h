#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QTimer;

// The desktop's notification area, as the main window uses it: one icon with
// a tip, whose mouse activity arrives as the mouse message codes of the
// original shell interface.
class NotifyIcon : public QObject {
    Q_OBJECT
public:
    enum Action { Add = 0, Modify = 1, Delete = 2 };

    // The mouse message codes that reach the main window's tray handler.
    static constexpr int kLeftButtonUp = 514;
    static constexpr int kLeftDoubleClick = 515;
    static constexpr int kRightButtonUp = 517;
    // The shell's tip field holds 128 bytes with its terminating zero; a
    // longer tip is cut there.
    static constexpr qsizetype kTipBytes = 127;

    using QObject::QObject;

    // Add shows the icon (empty until a modify), Modify sets picture and tip,
    // Delete removes it. Returns false when the desktop refused.
    virtual bool notify(Action action, const QIcon& icon, const QByteArray& tip) = 0;
    virtual bool available() const = 0;
    // Where the pointer is, when the desktop can tell.
    virtual std::optional<QPoint> cursorPosition() const = 0;
    // The pop-up menu, for a desktop that draws the icon's menu itself; an
    // area that only reports mouse messages leaves it to the tray handler.
    virtual void setMenu(QMenu* /*menu*/) {}

signals:
    void mouseMessage(int code);
};

// The two kinds of notification area on a Linux desktop. An XEmbed tray
// docks the icon's window and passes its clicks; a StatusNotifierItem host
// (KDE Plasma, GNOME's AppIndicator, most panels today) reads the icon and
// its menu over the session bus, draws the menu itself and reports one
// activation, never a double-click.
enum class TrayKind { XEmbed, StatusNotifierItem };

// The kind Qt's xcb tray takes at this moment: a StatusNotifierItem when the
// session bus has a StatusNotifierWatcher with a host registered, else
// XEmbed. Qt decides once, when the program's first tray icon is made.
TrayKind trayKindOnSessionBus();

// The mouse message code an activation of the icon stands for on each kind.
int mouseMessageFor(int activationReason, TrayKind kind);

// Whether a notification area of either kind is there now: a
// StatusNotifierItem host on the session bus, or an XEmbed tray's selection
// owner on the X server.
bool notificationAreaPresent();

// The notification icon of a real desktop, on QSystemTrayIcon. Qt chooses
// the kind of area once, when the icon is made, and would never turn to a
// panel that comes later; so without any area the icon is made only when
// one appears (the StatusNotifierWatcher's name and its hosts followed on
// the bus, the XEmbed selection looked at every second), and what it was
// told meanwhile is given to it then.
class SystemNotifyIcon : public NotifyIcon {
    Q_OBJECT
public:
    explicit SystemNotifyIcon(QObject* parent = nullptr);
    ~SystemNotifyIcon() override;

    bool notify(Action action, const QIcon& icon, const QByteArray& tip) override;
    bool available() const override;
    std::optional<QPoint> cursorPosition() const override;
    void setMenu(QMenu* menu) override;

    // The kind in use; XEmbed until an icon is made.
    TrayKind kind() const { return m_kind; }
    bool made() const { return m_icon != nullptr; }

signals:
    // A notification area appeared after the program and the icon is in it.
    void appeared();

private slots:
    void lookForArea();

private:
    void followAreas();
    void makeIcon();
    void applyMenu();

    TrayKind m_kind = TrayKind::XEmbed;
    QSystemTrayIcon* m_icon = nullptr;
    QTimer* m_look = nullptr;
    // What the icon shows once made.
    bool m_shown = false;
    QIcon m_picture;
    QString m_tip;
    QPointer<QMenu> m_menu;
};
