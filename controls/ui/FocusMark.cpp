#include "controls/ui/FocusMark.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QPen>
#include <QWidget>
#include <mutex>

namespace focus_mark {
namespace {

bool g_keyboard = true;  // before any press, as a screen reader starts

class Follower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
        const bool pointer = type == QEvent::MouseButtonPress ||
                             type == QEvent::MouseButtonDblClick || type == QEvent::TouchBegin;
        if ((key && !g_keyboard) || (pointer && g_keyboard)) {
            g_keyboard = key;
            // The control that has the keys draws its mark again, or not.
            if (QWidget* focused = QApplication::focusWidget()) focused->update();
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void followKeyboard() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(new Follower(app));
    });
}

bool keyboardInUse() {
    return g_keyboard;
}

void paint(QPainter& painter, const QRect& area) {
    const QRect mark = area.adjusted(1, 1, -2, -2);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(mark);
    QPen dashes(Qt::white, 2, Qt::CustomDashLine);
    dashes.setDashPattern({2, 2});
    painter.setPen(dashes);
    painter.drawRect(mark);
}

}  // namespace focus_mark
