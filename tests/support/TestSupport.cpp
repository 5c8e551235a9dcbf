#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QMessageBox>

namespace testing_support {

bool FakeNotifyIcon::notify(Action action, const QIcon& icon, const QByteArray& tip) {
    // Logged before the availability check, so refused calls are on record too.
    calls.push_back({action, icon.cacheKey(), tip});
    if (!trayAvailable) return false;
    if (action == Add) shown = true;
    if (action == Delete) shown = false;
    return true;
}

MessageBoxCatcher::MessageBoxCatcher() {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxCatcher::closeOpen);
    m_timer.start();
}

void MessageBoxCatcher::closeOpen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        texts << box->text();
        titles << box->windowTitle();
        box->done(QMessageBox::Ok);
    }
}

}  // namespace testing_support
