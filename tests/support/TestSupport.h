#pragma once

#include <QIcon>
#include <QObject>
#include <QTimer>
#include <optional>
#include <vector>

#include "platform/ui/NotifyIcon.h"
#include "tests/support/LogicSupport.h"

// What tests of the windows share, beside the logic's support.
namespace testing_support {

// Stands in for the desktop's notification area, which cannot run here.
class FakeNotifyIcon : public NotifyIcon {
    Q_OBJECT
public:
    struct Call {
        Action action;
        qint64 iconKey;
        QByteArray tip;
    };
    using NotifyIcon::NotifyIcon;

    bool notify(Action action, const QIcon& icon, const QByteArray& tip) override;
    bool available() const override { return trayAvailable; }
    std::optional<QPoint> cursorPosition() const override { return cursor; }

    // Lets a test press the icon: emits the mouse message as the desktop would.
    void send(int code) { emit mouseMessage(code); }

    bool trayAvailable = true;
    std::optional<QPoint> cursor = QPoint(100, 100);
    bool shown = false;
    std::vector<Call> calls;
};

// Closes every modal message box that opens while it lives and keeps its
// text: those open now when closeOpen() is called, and those the event loop
// finds open while it runs. The program's boxes open without a loop of their
// own, so a box opened by a call is open when the call returns.
class MessageBoxCatcher : public QObject {
    Q_OBJECT
public:
    MessageBoxCatcher();
    void closeOpen();
    QStringList texts;
    QStringList titles;

private:
    QTimer m_timer;
};

}  // namespace testing_support
