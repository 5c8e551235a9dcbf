#include "platform/NotifyIcon.h"

#include <QCursor>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/Win1252.h"

namespace {
// The shell's tip field holds 128 bytes with its terminating zero.
constexpr qsizetype kTipBytes = 127;

// An added icon has no picture until its first modify; the tray is given a
// clear one meanwhile, since it refuses to show an icon without any.
QIcon clearIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}
}  // namespace

SystemNotifyIcon::SystemNotifyIcon(QObject* parent)
    : NotifyIcon(parent), m_icon(new QSystemTrayIcon(this)) {
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                switch (why) {
                    case QSystemTrayIcon::DoubleClick:
                        emit mouseMessage(kLeftDoubleClick);
                        break;
                    case QSystemTrayIcon::Context:
                        emit mouseMessage(kRightButtonUp);
                        break;
                    default:
                        emit mouseMessage(kLeftButtonUp);
                        break;
                }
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
            m_icon->setToolTip(win1252::toUnicode(tip.left(kTipBytes)));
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
    return QCursor::pos();
}
