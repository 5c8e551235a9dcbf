/*
 * Takes a peer program from its command line to an exit code: runRoles finds the named role and
 * runs it inside runPeer, while the QApplication is alive. Roles report through check, which adds
 * to one process-wide count. touch and waitForFile let separate processes take turns.
 */
#include "tests/e2e/E2EPeerSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/ui/Application.h"

namespace e2e {

namespace {
int failureCount = 0;
}  // namespace

void check(bool ok, const QString& what) {
    std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAIL", qPrintable(what));
    if (!ok) ++failureCount;
}

int failures() {
    return failureCount;
}

void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

bool waitForFile(const QString& path, int ms) {
    return testing_support::waitUntil([&] { return QFile::exists(path); }, ms);
}

PeerWindow::PeerWindow(const QString& work) {
    QDir::setCurrent(work);
    environment.notifyIcon = &icon;
    environment.sound = &sound;
    environment.clock = &clock;
    userList = std::make_unique<TDizeZuzuList>();
    // TBoxes gets a raw pointer to the list; boxes is declared after userList, so it is destroyed
    // first.
    boxes = std::make_unique<TBoxes>(userList.get(), environment);
    boxes->show();
}

int runPeer(int argc, char** argv, const char* usage,
            const std::function<int(const QStringList&)>& roles) {
    // Must precede QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    const QStringList args = QCoreApplication::arguments();
    // args[0] is the program, so three entries make args[1] and args[2] valid.
    if (args.size() < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    return roles(args);
}

int runRoles(int argc, char** argv, const char* usage, const std::vector<Role>& roles) {
    return runPeer(argc, argv, usage, [&](const QStringList& args) {
        const auto role = std::find_if(roles.begin(), roles.end(), [&](const Role& r) {
            return args[1] == QLatin1String(r.name);
        });
        if (role == roles.end()) {
            std::fprintf(stderr, "unknown role %s\n%s\n", qPrintable(args[1]), usage);
            return 2;
        }
        try {
            // Resolved before a role changes folder. An exit status keeps eight bits, so a raw
            // count of 256 would read as 0.
            return role->run(QDir(args[2]).absolutePath(), args.value(3)) == 0 ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "FAIL: %s\n", error.what());
            return 1;
        }
    });
}

}  // namespace e2e
