#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <memory>
#include <optional>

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

    using QObject::QObject;

    // Add shows the icon (empty until a modify), Modify sets picture and tip,
    // Delete removes it. Returns false when the desktop refused.
    virtual bool notify(Action action, const QIcon& icon, const QByteArray& tip) = 0;
    virtual bool available() const = 0;
    // Where the pointer is, when the desktop can tell.
    virtual std::optional<QPoint> cursorPosition() const = 0;

signals:
    void mouseMessage(int code);
};

// The notification icon of a real desktop, on QSystemTrayIcon.
class SystemNotifyIcon : public NotifyIcon {
    Q_OBJECT
public:
    explicit SystemNotifyIcon(QObject* parent = nullptr);
    ~SystemNotifyIcon() override;

    bool notify(Action action, const QIcon& icon, const QByteArray& tip) override;
    bool available() const override;
    std::optional<QPoint> cursorPosition() const override;

private:
    QSystemTrayIcon* m_icon = nullptr;
};
