#include "tests/e2e/E2EPeerSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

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
    boxes = std::make_unique<TBoxes>(userList.get(), environment);
    boxes->show();
}

int runPeer(int argc, char** argv, const char* usage,
            const std::function<int(const QStringList&)>& roles) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    return roles(args);
}

}  // namespace e2e
