#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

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

// The notification icon of a real desktop, on QSystemTrayIcon.
class SystemNotifyIcon : public NotifyIcon {
    Q_OBJECT
public:
    explicit SystemNotifyIcon(QObject* parent = nullptr);
    ~SystemNotifyIcon() override;

    bool notify(Action action, const QIcon& icon, const QByteArray& tip) override;
    bool available() const override;
    std::optional<QPoint> cursorPosition() const override;
    void setMenu(QMenu* menu) override;

    TrayKind kind() const { return m_kind; }

private:
    TrayKind m_kind;
    QSystemTrayIcon* m_icon = nullptr;
};
