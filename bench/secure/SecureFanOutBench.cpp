// A chat line from the window's own fan-out (LineChatKeyPress, as the
// program posts it) to 45 ticked users who all have the private channel, 5
// of them silent (every SYN to them dropped by nftables, on both chat
// ports), inside a private network namespace: the users are 127.0.0.2 to
// 127.0.0.46, one receiving instance behind all of them (its mail and chat
// servers on 6711/6712 and its listener on 6713, on a thread of their own,
// taking up to 64 connections from the window's one address). Measured in
// the same run:
//   pinned    every line after the first to each user
//   unpinned  the first line to each user (clave/conocidos.txt made anew),
//             typed once the window's first presence round has ended, and
//             typed as the window opens, before it knows who is silent
//   plain     the same window without clave/, on the plain wire alone
//   ideal     max(per-user time): a silent user's 250 ms bound
// with the CPU of the window's thread for each.
//
//   secure_fanout_bench [rounds]   (default 9; medians are reported)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "bench/support/BenchTiming.h"
#include "bench/support/OwnThread.h"
#include "bench/support/PrivateNetwork.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/LocalTime.h"
#include "platform/ui/Application.h"
#include "presence/Probe.h"
#include "transport/NMMSGServ.h"
#include "transport/SecureContext.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

// The line has gone out when the fan-out has ended it everywhere; its posts
// run from the event loop, so the loop runs until then.
void waitForLineOut(const TBoxes& boxes) {
    const auto* lines = boxes.session().findChild<chat::ChatFanOut*>();
    while (lines != nullptr && lines->Sending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

constexpr int kUsers = 45;
constexpr quint16 kChatPort = 6712;
constexpr quint16 kSecurePort = 6713;

QByteArray userAddress(int i) {
    return "127.0.0." + QByteArray::number(2 + i);
}

bool silent(int i) {
    return i % 9 == 5;  // 5, 14, 23, 32, 41
}

// Drops every SYN to the silent users on both chat ports, as with machines
// that are off; inside the namespace only.
bool dropSilentUsersSyn() {
    std::string set;
    for (int i = 0; i < kUsers; ++i)
        if (silent(i)) set += (set.empty() ? "" : ", ") + userAddress(i).toStdString();
    const std::string rules =
        "nft add table ip zbench && "
        "nft add chain ip zbench out '{ type filter hook output priority 0; }' && "
        "nft add rule ip zbench out ip daddr '{ " +
        set + " }' tcp dport '{ " + std::to_string(kChatPort) + ", " + std::to_string(kSecurePort) +
        " }' tcp flags syn drop";
    return std::system(rules.c_str()) == 0;
}

// The instance behind every user's address, living on its own thread.
class Receiver : public QObject {
public:
    bool start(const QString& clave) {
        try {
            m_mail = std::make_unique<TNMMSGServ>(6711, 3000, this);
            m_chat = std::make_unique<TNMMSGServ>(kChatPort, 250, this);
        } catch (const std::exception&) {
            return false;
        }
        transport::ServerLimits limits;
        limits.maxConnectionsPerPeer = 64;  // the window's one address stands for 45 machines
        m_listener = std::make_shared<transport::SecureListener>(
            std::make_shared<secure_channel::Context>(secure_identity::makeIdentity(-60, 3600),
                                                      secure_channel::Context::Side::Server),
            std::make_shared<TrustStore>(clave, clave + QStringLiteral("/none.cfg")),
            std::array{m_mail->SecureRoute(), m_chat->SecureRoute()}, 3000, limits);
        m_mail->AttachSecure(m_listener);
        m_chat->AttachSecure(m_listener);
        return m_listener->listen(kSecurePort) == kSecurePort;
    }
    ~Receiver() override { m_listener.reset(); }  // before the servers it feeds

private:
    std::unique_ptr<TNMMSGServ> m_mail;
    std::unique_ptr<TNMMSGServ> m_chat;
    std::shared_ptr<transport::SecureListener> m_listener;
};

struct Figures {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    int notes = 0;
};

// A window in `folder` (users.cfg there; clave/ there or not).
struct Window {
    explicit Window(const QString& folder) {
        QDir::setCurrent(folder);
        BoxesEnvironment environment;
        environment.mailPort = 0;  // its own servers on free ports
        environment.chatPort = 0;
        environment.securePort = 0;
        environment.peerChatPort = kChatPort;
        environment.peerSecurePort = kSecurePort;
        environment.presence = presence::ProbeSettings{};  // as the program starts
        list = std::make_unique<TDizeZuzuList>();
        boxes = std::make_unique<TBoxes>(list.get(), environment);
    }
    // One line to every user, as typed: its wall time and the window's CPU.
    void line(Figures* figures) {
        for (int i = 0; i < kUsers; ++i) list->UserList->item(i)->setCheckState(Qt::Checked);
        boxes->FlushChatPane();
        const int before = BoxesPage(*boxes).DizeZuzu()->document()->blockCount();
        BoxesPage(*boxes).LineChat()->setText(QStringLiteral("una linea de charla para todos"));
        char enter = 13;
        QElapsedTimer timer;
        const double cpu = bench::threadCpuMs();
        timer.start();
        boxes->LineChatKeyPress(nullptr, enter);
        waitForLineOut(*boxes);
        if (figures == nullptr) return;
        figures->wallMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        figures->cpuMs.push_back(bench::threadCpuMs() - cpu);
        boxes->FlushChatPane();
        figures->notes = BoxesPage(*boxes).DizeZuzu()->document()->blockCount() - before - 1;
    }
    // Until the first presence round has told who is there (or 10 s).
    void waitForPresence() {
        QElapsedTimer waited;
        waited.start();
        const auto settled = [&] {
            for (int i = 0; i < kUsers; ++i)
                if (list->UserList->item(i)->toolTip().contains(QStringLiteral("sin comprobar")))
                    return false;
            return true;
        };
        while (!settled() && waited.elapsed() < 10000) {
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
        }
    }
    std::unique_ptr<TDizeZuzuList> list;
    std::unique_ptr<TBoxes> boxes;
};

void print(const char* what, const Figures& figures, double ideal) {
    const double wall = bench::median(figures.wallMs);
    std::printf("  %-34s %8.1f ms  CPU %6.1f ms  ratio to ideal %.2f  notes %d\n", what, wall,
                bench::median(figures.cpuMs), wall / ideal, figures.notes);
}

}  // namespace

int main(int argc, char** argv) {
    local_time::cacheZone();
    if (!bench::enterPrivateNetwork()) {
        std::printf("skipped: no network namespace of our own can be made here\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");

    QTemporaryDir work;
    const QString secureFolder = work.path() + QStringLiteral("/cifrado");
    const QString plainFolder = work.path() + QStringLiteral("/llano");
    const QString peerClave = work.path() + QStringLiteral("/receptor");
    for (const QString& folder : {secureFolder + QStringLiteral("/clave"), plainFolder, peerClave})
        QDir().mkpath(folder);
    QByteArray users;
    for (int i = 0; i < kUsers; ++i)
        users += userAddress(i) + " Usuario " + QByteArray::number(i) + "\r\n";
    for (const QString& folder : {secureFolder, plainFolder}) {
        QFile file(folder + QStringLiteral("/users.cfg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(users) != users.size()) return 1;
    }

    bench::OnOwnThread<Receiver> receiver;
    const bool listening = receiver.call([&](Receiver& r) { return r.start(peerClave); });
    const auto stop = [&](int code) {
        receiver.stop();
        return code;
    };
    if (!listening) {
        std::printf("cannot listen on 6711 to 6713 in the namespace\n");
        return stop(1);
    }

    Figures pinned, unpinned, unpinnedAtStart, plain;
    {
        // The first line to each user pins its key; then five go silent.
        Window window(secureFolder);
        window.line(nullptr);
        if (!QFile::exists(secureFolder + QStringLiteral("/clave/conocidos.txt"))) {
            std::printf("the first line did not go over the private channel\n");
            return stop(1);
        }
        if (!dropSilentUsersSyn()) {
            std::printf("skipped: nftables cannot drop the silent users' SYN here\n");
            return stop(0);
        }
        window.line(nullptr);  // warm-up
        for (int round = 0; round < rounds; ++round) window.line(&pinned);
    }
    for (int round = 0; round <= rounds; ++round) {
        // A window that has pinned nobody yet, the line typed once it has
        // seen who is there, or at once; round 0 warms up.
        for (Figures* figures : {&unpinned, &unpinnedAtStart}) {
            QFile::remove(secureFolder + QStringLiteral("/clave/conocidos.txt"));
            Window window(secureFolder);
            if (figures == &unpinned) window.waitForPresence();
            window.line(round == 0 ? nullptr : figures);
        }
    }
    {
        Window window(plainFolder);
        window.line(nullptr);
        for (int round = 0; round < rounds; ++round) window.line(&plain);
    }

    const double ideal = 250.0;
    std::printf(
        "A chat line to %d ticked users, %d of them silent (SYN dropped), median of %d "
        "rounds (goal <= 300 ms):\n",
        kUsers, 5, rounds);
    print("private channel, keys pinned", pinned, ideal);
    print("private channel, first line to each", unpinned, ideal);
    print("  the same, typed as the window opens", unpinnedAtStart, ideal);
    print("plain wire (no clave/)", plain, ideal);
    std::printf("  ideal max(per-user time): %.0f ms, the silent users' connection bound\n", ideal);
    QDir::setCurrent(work.path());
    return stop(0);
}
