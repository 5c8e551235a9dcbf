/*
 * Shows the program's message boxes under one shared title and turns exceptions that escape event
 * handlers into an error box. The title should be set before the first box, which otherwise has no
 * caption of its own.
 */
#include "platform/ui/Application.h"

#include <QMessageBox>
#include <QString>
#include <exception>

#include "platform/Win1252.h"

namespace application {
namespace {
QByteArray g_title;
}

void setTitle(const QByteArray& title) {
    g_title = title;
    QApplication::setApplicationName(win1252::toUnicode(title));
}

QByteArray title() {
    return g_title;
}

void showMessage(const QByteArray& text) {
    QMessageBox box(QMessageBox::NoIcon, win1252::toUnicode(g_title), win1252::toUnicode(text),
                    QMessageBox::Ok);
    box.exec();
}

void reportError(const char* what) {
    // The title is Windows-1252 but the exception text is UTF-8, hence the two conversions.
    QMessageBox box(QMessageBox::Critical, win1252::toUnicode(g_title), QString::fromUtf8(what),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace application

ZaravuApplication::ZaravuApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ZaravuApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        application::reportError(error.what());
    } catch (...) {
        application::reportError("Unknown error");
    }
    // After an error the event counts as handled.
    return true;
}
