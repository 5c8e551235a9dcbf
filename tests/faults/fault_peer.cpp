// The peers of the fault suite, run beside the real program in a private
// network namespace where it holds the mail port.
// Usage: fault_peer ROLE ARGS...
//   deliver WORK                  a main window in WORK sends every outbox file
//                                 once (one retry pass) and prints what it kept
//   deliver-kill WORK INBOX PID   the same, killing PID (SIGKILL) as soon as a
//                                 ".part" file appears in INBOX
//   post FILE                     posts FILE's pairs as the sender does and
//                                 prints the closing pair's reply
//   break-off FILE N PID          posts the opening pair and N lines of FILE,
//                                 then kills PID (SIGKILL) unless it is 0
//   closings N                    posts N bare closing pairs to 127.0.0.1 and
//                                 prints how many were answered OK, ERROR, or lost
//   stream HOST MIB               from HOST (127.0.0.x) posts an opening pair and
//                                 lines of 9,999 bytes until MIB MiB went, then
//                                 the closing pair; prints the closing reply
// With FAULT_PEER_GO set, deliver touches WORK/ready and waits for that file.
// The message goes to line 0 of FILE, port 6711: from 127.0.0.x for 127.0.0.x.
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <cstdio>
#include <memory>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "platform/ui/Application.h"
#include "tests/e2e/E2EPeerSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitTransmitted.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMsg.h"

namespace {

QStringList outboxFiles() {
    return QDir(QStringLiteral("outbox")).entryList({QStringLiteral("*.txt")}, QDir::Files);
}

// One retry pass of a main window whose own servers take free ports, since
// the receiver holds the fixed ones here.
int deliver(const QString& work, const QString& watchedInbox, pid_t victim) {
    QDir::setCurrent(work);
    testing_support::FakeNotifyIcon icon;
    testing_support::RecordingSoundPlayer sound;
    Clock clock;
    BoxesEnvironment environment;
    environment.mailPort = 0;
    environment.chatPort = 0;
    environment.notifyIcon = &icon;
    environment.sound = &sound;
    environment.clock = &clock;
    TDizeZuzuList userList;
    TBoxes boxes(&userList, environment);
    std::unique_ptr<QFileSystemWatcher> watcher;
    if (victim > 0) {
        watcher = std::make_unique<QFileSystemWatcher>(QStringList{watchedInbox});
        QObject::connect(watcher.get(), &QFileSystemWatcher::directoryChanged, [&] {
            if (!QDir(watchedInbox).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty())
                ::kill(victim, SIGKILL);
        });
    }
    // Several senders start their passes together when told to.
    e2e::touch(QStringLiteral("ready"));
    const QString go = qEnvironmentVariable("FAULT_PEER_GO");
    if (!go.isEmpty() && !e2e::waitForFile(go)) return 1;
    application::guarded([&] { boxes.SendNowTimer(nullptr); });
    testing_support::waitTransmitted(boxes.session(), 120000);
    std::printf("kept %lld\n", static_cast<long long>(outboxFiles().size()));
    for (const QByteArray& played : sound.played) std::printf("sound %s\n", played.constData());
    return 0;
}

// The pairs of a file as the sender posts them; `lines` < 0: all and the
// closing pair. Returns the closing reply, "lost" when a pair failed.
QByteArray post(const QString& path, int lines) {
    const QByteArrayList file = message_file::readLines(QFile::encodeName(path));
    TNMMsg client;
    client.Host = file.value(0);
    client.Port = 6711;
    client.TimeOut = 20000;
    try {
        client.FromName = receiver::kBeginMessage;
        testing_support::waitedPost(client, client.Host);
        client.FromName = client.Host;
        const int count = lines < 0 ? int(file.size()) - 1 : std::min(lines, int(file.size()) - 1);
        for (int i = 1; i <= count; ++i) testing_support::waitedPost(client, file[i]);
        if (lines >= 0) return "broken off";
        client.FromName = receiver::kEndMessage;
        return testing_support::waitedPost(client, QFileInfo(path).fileName().toLatin1()).trimmed();
    } catch (const testing_support::PostFailed& error) {
        std::fprintf(stderr, "post failed: %s\n", error.what());
        return "lost";
    }
}

// Bare closing pairs, each a message of no lines for the receiver.
int closings(int count) {
    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = 6711;
    client.TimeOut = 20000;
    client.FromName = receiver::kEndMessage;
    int ok = 0;
    int refused = 0;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        try {
            const QByteArray reply =
                testing_support::waitedPost(client, "vacio-" + QByteArray::number(i) + ".txt");
            if (reply.contains("OK"))
                ++ok;
            else
                ++refused;
        } catch (const testing_support::PostFailed&) {
            ++lost;
        }
    }
    std::printf("ok %d\nerror %d\nlost %d\n", ok, refused, lost);
    return 0;
}

// A message that only ends past the receiver's bounds, if at all.
int stream(const QByteArray& host, qint64 mebibytes) {
    TNMMsg client;
    client.Host = host;
    client.Port = 6711;
    client.TimeOut = 20000;
    const QByteArray line(int(message_file::kMaxLine), 'x');
    const qint64 lines = (mebibytes << 20) / line.size() + 1;
    try {
        client.FromName = receiver::kBeginMessage;
        testing_support::waitedPost(client, host);
        client.FromName = host;
        for (qint64 i = 0; i < lines; ++i) testing_support::waitedPost(client, line);
        client.FromName = receiver::kEndMessage;
        std::printf(
            "reply %s\n",
            testing_support::waitedPost(client, "flujo-" + host + ".txt").trimmed().constData());
    } catch (const testing_support::PostFailed& error) {
        std::printf("lost %s\n", error.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return e2e::runPeer(argc, argv, "usage: fault_peer ROLE ARGS...", [](const QStringList& a) {
        const QString& role = a[1];
        if (role == QLatin1String("deliver")) return deliver(QDir(a[2]).absolutePath(), {}, 0);
        if (role == QLatin1String("deliver-kill") && a.size() == 5 && a[4].toInt() > 0)
            return deliver(QDir(a[2]).absolutePath(), QDir(a[3]).absolutePath(), a[4].toInt());
        if (role == QLatin1String("post")) {
            std::printf("reply %s\n", post(a[2], -1).constData());
            return 0;
        }
        if (role == QLatin1String("break-off") && a.size() == 5) {
            std::printf("%s\n", post(a[2], a[3].toInt()).constData());
            if (a[4].toInt() > 0) ::kill(a[4].toInt(), SIGKILL);
            return 0;
        }
        if (role == QLatin1String("closings")) return closings(a[2].toInt());
        if (role == QLatin1String("stream") && a.size() == 4)
            return stream(a[2].toLatin1(), a[3].toLongLong());
        std::fprintf(stderr, "unknown role %s\n", qPrintable(role));
        return 2;
    });
}
