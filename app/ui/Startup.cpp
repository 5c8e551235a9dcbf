#include "app/ui/Startup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>
#include <QTextStream>
#include <exception>
#include <memory>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ui/DizeZuzuList.h"
#include "cli/Client.h"
#include "cli/CommandLine.h"
#include "cli/LocalChannel.h"
#include "cli/WorkFolder.h"
#include "cli/ui/InstanceService.h"
#include "mail/MessageFile.h"
#include "mail/OfficeBook.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Termination.h"
#include "platform/ui/Application.h"
#include "platform/ui/CanberraSound.h"
#include "platform/ui/DBusNotifier.h"
#include "platform/ui/NotifyIcon.h"
#include "transport/NMMSGServ.h"

namespace startup {
namespace {

// The fonts of the design are not on a Debian desktop; their stand-in keeps
// the layout as designed. Emoji, which it lacks, come from the colour emoji
// font where it is installed; elsewhere a missing glyph is the font's box.
void substituteFonts() {
    const QStringList standIn = {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")};
    QFont::insertSubstitutions(QStringLiteral("Verdana"), standIn);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), standIn);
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

// Message buffers grow to megabytes and go when their message does. glibc
// serves blocks from 128 KiB up with their own mappings, but raises that
// threshold to the size of each such block freed (up to 32 MiB): from then
// on buffers live in the heap, where growing one copies it and a freed one
// stays resident behind the others. A fixed threshold keeps every large
// buffer in a mapping of its own, grown in place and returned when freed,
// so that the memory held stays what the receiver's bounds count.
void keepLargeBlocksMapped() {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

// The desktop knows the program as "zaravu": its windows' WM_CLASS, its
// desktop entry and its icon. Window captions keep the form's own.
void identifyToDesktop() {
    QCoreApplication::setApplicationName(QStringLiteral("zaravu"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zaravu"));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/zaravu.png").arg(size));
    QApplication::setWindowIcon(icon);
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void printError(const QString& text) {
    QTextStream(stderr) << "zaravu: " << text << Qt::endl;
}

// Help, version, refused arguments and the script commands need no window,
// no display and no port.
int runWithoutWindow(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Parsed again now that the parser's own texts can be Spanish.
    command_line::installSpanishTexts();
    const QStringList arguments = argumentsOf(argc, argv);
    return client::run(command_line::parse(arguments), arguments);
}

}  // namespace

std::string errorText(const std::exception& error) {
    // Another instance most likely holds the port; say so in the user's words.
    if (const auto* listen = dynamic_cast<const transport::ListenError*>(&error))
        return "No se puede escuchar en el puerto " + std::to_string(listen->port()) +
               ": \u00bfhay otro Zaravu en marcha en este equipo?";
    return error.what();
}

int retryIntervalMs(int usual) {
    bool valid = false;
    const int interval = qEnvironmentVariableIntValue("ZARAVU_TEST_RETRY_INTERVAL_MS", &valid);
    return valid && interval > 0 ? interval : usual;
}

int run(int argc, char** argv) {
    const command_line::Invocation invocation = command_line::parse(argumentsOf(argc, argv));
    if (invocation.mode != command_line::Mode::Run) return runWithoutWindow(argc, argv);
    // Wherever the start is held, a termination request ends it.
    termination::endOnSignals();

    preferX11();
    raiseFileLimit();
    keepLargeBlocksMapped();
    local_time::cacheZone();
    // The application, then its title, before any window or message box bears it.
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    identifyToDesktop();

    QString error;
    const QString folder = client::enterFolder(invocation, &error);
    if (folder.isEmpty()) {
        printError(error);
        return 2;
    }
    // A second start by this user on this folder shows the first one's
    // window instead of failing on its ports.
    const QString socketName = local_channel::socketName(folder, &error);
    if (socketName.isEmpty()) {
        // Nobody else's socket is used: this start goes on without one.
        printError(error);
        error.clear();
    } else if (client::showRunning(socketName, &error)) {
        if (!error.isEmpty()) {
            printError(error);
            return 1;
        }
        QTextStream(stdout)
            << QStringLiteral("Zaravu ya está en marcha en %1: se muestra su ventana.").arg(folder)
            << Qt::endl;
        return 0;
    }
    for (const QString& note : work_folder::startupNotes(folder, invocation.userFolder))
        printError(note);

    // The program's life is bound to the principal window, not to the last
    // window closed: an about box closed while both windows are hidden must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    substituteFonts();

    try {
        SystemNotifyIcon notifyIcon;
        CanberraSoundPlayer sound;
        Clock clock;
        DBusNotifier notifier;
        BoxesEnvironment environment;
        environment.notifyIcon = &notifyIcon;
        environment.sound = &sound;
        environment.presence = presence::ProbeSettings{};  // who is there, in the chat list
        environment.clock = &clock;
        environment.notifier = &notifier;
        environment.addressBooks = office_book::sources(invocation.userFolder);
        environment.retryIntervalMs = retryIntervalMs(environment.retryIntervalMs);
        environment.discovery = true;  // announced and browsed through avahi-daemon

        // The chat user list window first: it is the principal window, whose
        // closing ends the program.
        auto userList = std::make_unique<TDizeZuzuList>();
        QObject::connect(userList.get(), &TDizeZuzuList::Closed, &app, &QCoreApplication::quit);
        // Then the main window, which fills the chat user list made above.
        auto boxes = std::make_unique<TBoxes>(userList.get(), environment);
        // A panel that draws the icon's menu itself gets the window's.
        notifyIcon.setMenu(BoxesPage(*boxes).PopupMenu1());

        // The ports are this instance's: the command line may reach it now.
        auto service = std::make_unique<InstanceService>(boxes->session());
        if (!socketName.isEmpty() && !service->listen(socketName, &error)) printError(error);
        // The mail port is ours now, so no other instance writes here: what
        // an interrupted write of ours left behind can go.
        message_file::removeStaleParts(message_file::kInbox);
        message_file::removeStaleParts(message_file::kOutbox);
        // Both stay hidden, reached from the tray icon; without a notification
        // area the main window shows, so that the program can be reached.
        if (!notifyIcon.available()) boxes->show();
        // The event loop runs until the principal window closes; a termination
        // request now closes the windows in order.
        termination::quitOnSignals();
        app.exec();
        // The main window is destroyed first, then the chat user list window.
        service.reset();
        boxes.reset();
        userList.reset();
    } catch (const std::exception& error) {
        // On standard error as well: a log or a script sees it without the box.
        printError(QString::fromStdString(errorText(error)));
        // The box opens without a loop of its own: the program's loop runs
        // until the user closes it, and then the program ends.
        QMessageBox* box = application::reportError(errorText(error).c_str());
        QObject::connect(box, &QObject::destroyed, &app, &QCoreApplication::quit);
        app.exec();
    }
    return 0;
}

}  // namespace startup
