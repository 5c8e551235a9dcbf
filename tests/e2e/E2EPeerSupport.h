#pragma once
// What both sides of the end-to-end tests share: checks that count their
// failures, marker files the two sides wait on, and a main window on the
// fixed ports with fakes only at the edges that cannot run here.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace e2e {

// Prints "ok" or "FAIL" with what was checked; failures() counts the latter.
void check(bool ok, const QString& what);
int failures();

// An empty file whose presence tells the other side something.
void touch(const QString& path);
bool waitForFile(const QString& path, int ms = 60000);

// A main window working in WORK, which becomes the current folder.
struct PeerWindow {
    explicit PeerWindow(const QString& work);

    testing_support::FakeNotifyIcon icon;
    testing_support::RecordingSoundPlayer sound;
    Clock clock;
    BoxesEnvironment environment;  // the fixed ports: this is a namespace of our own
    std::unique_ptr<TDizeZuzuList> userList;
    std::unique_ptr<TBoxes> boxes;
};

// A role of a peer program: its name on the command line, and what it runs
// given the working folder (made absolute) and the argument after it, if
// any; it returns its count of failed checks.
struct Role {
    const char* name;
    std::function<int(const QString& work, const QString& extra)> run;
};

// The application on the offscreen platform under the program's title, then
// the roles with its arguments (ROLE WORK ...); with fewer, the usage and 2.
int runPeer(int argc, char** argv, const char* usage,
            const std::function<int(const QStringList&)>& roles);

// runPeer with the role the arguments name (ROLE WORK [EXTRA]): 0 where all
// its checks passed, 1 where one failed or an error ended it, 2 (and the
// usage) where the arguments name no role.
int runRoles(int argc, char** argv, const char* usage, const std::vector<Role>& roles);

}  // namespace e2e
