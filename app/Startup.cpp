#include "app/Startup.h"

#include <sys/resource.h>

#include <QFont>
#include <exception>
#include <memory>

#include "app/Boxes.h"
#include "chat/DizeZuzuList.h"
#include "mail/MessageFile.h"
#include "platform/Application.h"
#include "platform/CanberraSound.h"
#include "platform/Clock.h"
#include "platform/NotifyIcon.h"
#include "platform/Termination.h"

namespace startup {
namespace {

// The fonts of the design are not on a Debian desktop; their stand-in keeps
// the layout as designed.
void substituteFonts() {
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
}

// Window shapes, moves and the tray need X11: on a Wayland desktop ask for
// XWayland unless the user chose a platform.
void preferX11() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

// The two servers together may hold 2048 connections, past the usual soft
// limit of open files.
void raiseFileLimit() {
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int run(int argc, char** argv) {
    preferX11();
    raiseFileLimit();
    // 1. Initialise the application; 2. its title.
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    // The program's life is bound to the principal window, not to the last
    // window closed: an about box closed while both windows are hidden must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    substituteFonts();
    termination::quitOnSignals();

    try {
        SystemNotifyIcon notifyIcon;
        CanberraSoundPlayer sound;
        Clock clock;
        BoxesEnvironment environment;
        environment.notifyIcon = &notifyIcon;
        environment.sound = &sound;
        environment.clock = &clock;

        // 3. The chat user list window first: it is the principal window.
        auto userList = std::make_unique<TDizeZuzuList>();
        QObject::connect(userList.get(), &TDizeZuzuList::Closed, &app, &QCoreApplication::quit);
        // 4. Then the main window, which fills the chat user list.
        auto boxes = std::make_unique<TBoxes>(userList.get(), environment);
        // The mail port is ours now, so no other instance writes here: what
        // an interrupted write of ours left behind can go.
        message_file::removeStaleParts(message_file::kInbox);
        message_file::removeStaleParts(message_file::kOutbox);
        // 5. Both stay hidden; without a notification area the main window
        // shows, so that the program can be reached.
        if (!notifyIcon.available()) boxes->show();
        // 6. The event loop until the principal window closes.
        app.exec();
        // The main window is destroyed first, then the chat user list window.
        boxes.reset();
        userList.reset();
    } catch (const std::exception& error) {
        application::reportError(error.what());
    }
    return 0;
}

}  // namespace startup
