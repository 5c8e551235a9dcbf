#pragma once

#include <QApplication>
#include <QByteArray>

// The application object: its title, which captions every message box of the
// program, and the default report of an error that an event handler did not
// catch: a message box with the error's message, after which the program goes on.
class ZaravuApplication : public QApplication {
    Q_OBJECT
public:
    ZaravuApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

namespace application {

// The title is Windows-1252 bytes, like every text of the system.
void setTitle(const QByteArray& title);
QByteArray title();

// A modal message box captioned with the title, one OK button.
void showMessage(const QByteArray& text);

// The default error report; `what` is the exception's message (UTF-8).
void reportError(const char* what);

// Runs a handler body under the default error report, for the places where
// an error would otherwise leave the event loop (timer slots, socket events).
template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        reportError(error.what());
    }
}

}  // namespace application
