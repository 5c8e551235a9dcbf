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

void showMessage(const QByteArray& text) {
    QMessageBox box(QMessageBox::NoIcon, win1252::toUnicode(g_title), win1252::toUnicode(text),
                    QMessageBox::Ok);
    box.exec();
}

void reportError(const char* what) {
    QMessageBox box(QMessageBox::Critical, win1252::toUnicode(g_title), QString::fromUtf8(what),
                    QMessageBox::Ok);
    box.exec();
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
    return true;
}
