#include <gtest/gtest.h>

#include <csignal>

#include <QCoreApplication>
#include <QProcess>
#include <QString>

namespace {

struct Ended {
    bool finished = false;
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Starts the child in `mode`, sends it SIGTERM once it is ready, and waits
// for it to end (the wait's bound only stops a test that would hang).
Ended terminate(const QString& mode, int requests = 1) {
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/termination_child"),
                {mode, QStringLiteral("200")});
    Ended ended;
    if (!child.waitForStarted()) return ended;
    while (!child.readAllStandardOutput().contains("listo"))
        if (!child.waitForReadyRead(30000)) return ended;
    for (int n = 0; n < requests; ++n) ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    ended.finished = child.waitForFinished(30000);
    if (!ended.finished) {
        child.kill();
        child.waitForFinished();
    }
    ended.code = child.exitCode();
    ended.status = child.exitStatus();
    ended.out = child.readAllStandardOutput();
    ended.err = child.readAllStandardError();
    return ended;
}

}  // namespace

// A request ends the event loop, and the program returns from main in order.
TEST(Termination, ARequestEndsTheEventLoop) {
    const Ended ended = terminate(QStringLiteral("free"));
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, QProcess::NormalExit);
    EXPECT_EQ(ended.code, 0);
    EXPECT_TRUE(ended.out.contains("cerrado en orden"));
    EXPECT_TRUE(ended.err.isEmpty()) << ended.err.constData();
}

// Whatever holds the user-interface thread, a request ends the process once
// its grace is over, with exit code 0 and a line saying so; a second one
// ends it at once.
TEST(Termination, AHeldWindowStillEnds) {
    for (const int requests : {1, 2}) {
        const Ended ended = terminate(QStringLiteral("held"), requests);
        ASSERT_TRUE(ended.finished) << requests;
        EXPECT_EQ(ended.status, QProcess::NormalExit);
        EXPECT_EQ(ended.code, 0);
        EXPECT_FALSE(ended.out.contains("cerrado en orden"));
        if (requests == 1) {
            EXPECT_TRUE(ended.err.contains("no ha terminado a tiempo"));
        }
    }
}
