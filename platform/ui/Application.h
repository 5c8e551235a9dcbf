#pragma once

#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <utility>

class QMessageBox;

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

// Qt's own texts ("OK", "Cancel", the file dialog's labels) in Spanish,
// from Qt's installed translations; false when they are not installed.
bool useSpanishQtTexts();

// The title is Windows-1252 bytes, like every text of the system.
void setTitle(const QByteArray& title);
QByteArray title();

// A modal message box captioned with the title, one OK button. It opens
// without a loop of its own and the call returns at once; the box deletes
// itself when answered (connect to its finished() to act then).
QMessageBox* showMessage(const QByteArray& text);

// The default error report, shown as showMessage() shows its box; `what` is
// the exception's message (UTF-8).
QMessageBox* reportError(const char* what);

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

namespace detail {

// A handler's parameters, so that its guarded wrapper takes the same ones
// and connect() hands it as many of the signal's arguments as it takes.
template <typename Call>
struct GuardedWrap;
template <typename Class, typename Result, typename... Params>
struct GuardedWrap<Result (Class::*)(Params...) const> {
    template <typename Handler>
    static auto wrap(Handler handler) {
        return [handler = std::move(handler)](Params... params) {
            guarded([&] { handler(std::forward<Params>(params)...); });
        };
    }
};

}  // namespace detail

// Connects `signal` of `sender` to `handler` while `context` lives, as
// QObject::connect does, with the handler run under the default error
// report. The handler is a lambda that takes none, some or all of the
// signal's arguments.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, const QObject* context,
                                       Handler handler) {
    return QObject::connect(
        sender, signal, context,
        detail::GuardedWrap<decltype(&Handler::operator())>::wrap(std::move(handler)));
}

}  // namespace application
