#include "platform/ui/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <exception>

#include "platform/Win1252.h"

namespace application {
namespace {
QByteArray g_title;
}

bool useSpanishQtTexts() {
    // The program's own texts are Spanish whatever the session's language,
    // so Qt's buttons and dialogs must be too. One translator for the whole
    // program, kept for its life.
    static QTranslator* translator = nullptr;
    if (translator != nullptr) return true;
    auto* candidate = new QTranslator(QCoreApplication::instance());
    if (!candidate->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete candidate;
        return false;  // the translations are not installed: Qt's English stays
    }
    QCoreApplication::installTranslator(candidate);
    translator = candidate;
    return true;
}

void setTitle(const QByteArray& title) {
    g_title = title;
    QApplication::setApplicationName(win1252::toUnicode(title));
}

QByteArray title() {
    return g_title;
}

namespace {

// The window a box belongs to: the active one, or the window that owns the
// active box, so that a box never lives inside another box that may go
// first. None when no window of the program is active.
QWidget* ownerWindow() {
    QWidget* window = QApplication::activeWindow();
    while (qobject_cast<QMessageBox*>(window) != nullptr)
        window = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    return window;
}

// Shows the box without a loop of its own: the caller, and the handler that
// called it, return at once while the box stays open; the program's loop
// keeps serving the sockets and timers. It blocks the input of the window
// it belongs to, or of every window when none is active, as a modal box does.
QMessageBox* openBox(QMessageBox::Icon icon, const QString& text) {
    QWidget* owner = ownerWindow();
    auto* box = new QMessageBox(icon, win1252::toUnicode(g_title), text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
    return box;
}

}  // namespace

QMessageBox* showMessage(const QByteArray& text) {
    return openBox(QMessageBox::NoIcon, win1252::toUnicode(text));
}

QMessageBox* reportError(const char* what) {
    return openBox(QMessageBox::Critical, QString::fromUtf8(what));
}

}  // namespace application

ZaravuApplication::ZaravuApplication(int& argc, char** argv) : QApplication(argc, argv) {
    application::useSpanishQtTexts();
}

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
