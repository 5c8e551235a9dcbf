// The chat's sending loop and its incoming side, measured.
//  1. One line to 45 ticked users on loopback (127.0.0.2 to 127.0.0.46, port
//     6712), five of whom refuse connections, against 45 bare exchanges with
//     a blocking socket to the same addresses in the same run.
//  2. What the pane costs per incoming line, without the network.
//  3. Bursts of 5000 incoming lines: time, the longest the window went
//     without handling a timer, and resident memory across the bursts.
//  4. A presence probe round of 45 entries, 40 of them silent (addresses on
//     a veth of the namespace that nobody holds): how late the window's
//     thread handles a 1 ms timer during the round against the same time
//     idle, and a chat line to the 5 live users during the round and idle.
// Runs in a private network namespace of its own, so port 6712 is ours and
// nothing leaves the machine; where none can be made it says so and uses a
// free loopback port instead.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/Boxes.h"
#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "presence/PresenceMonitor.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

using bench::field;
using bench::median;

constexpr int kUsers = 45;
constexpr int kRounds = 15;
constexpr int kBurstLines = 5000;
constexpr int kBurstSenders = 4;

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Before any thread exists: a network namespace of our own with loopback up.
bool enterPrivateNetwork() {
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + uid + " 1")) return false;
        if (!writeFile("/proc/self/gid_map", "0 " + gid + " 1")) return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Inside the private namespace: a veth pair holding 10.78.0.1, so that
// 10.78.0.2 to 10.78.0.41 are on a network where nobody answers.
bool addSilentNetwork() {
    return std::system(
               "ip link add zbp0 type veth peer name zbp1 && "
               "ip addr add 10.78.0.1/24 dev zbp0 && ip link set zbp0 up && "
               "ip link set zbp1 up") == 0;
}

QByteArray silentAddress(int k) {
    return "10.78.0." + QByteArray::number(2 + k);
}

// How late a 1 ms timer of the window's thread fires, while `until` is false.
struct Lateness {
    double medianMs = 0;
    double worstMs = 0;
    int ticks = 0;
};

Lateness measureLateness(const std::function<bool()>& until, int atLeastMs) {
    std::vector<double> late;
    QElapsedTimer since;
    QElapsedTimer total;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        late.push_back(std::max(0.0, static_cast<double>(since.nsecsElapsed()) / 1e6 - 1.0));
        since.restart();
    });
    total.start();
    since.start();
    ticker.start();
    while (!until() || total.elapsed() < atLeastMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    Lateness result;
    result.ticks = static_cast<int>(late.size());
    if (!late.empty()) {
        result.medianMs = median(late);
        result.worstMs = *std::max_element(late.begin(), late.end());
    }
    return result;
}

QHostAddress userAddress(int i) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i));
}

bool refuses(int i) {
    return i % 9 == 5;  // 5, 14, 23, 32, 41: nobody listens there
}

// The other instances: a listener per address on a thread of its own, which
// reads both fields and answers "OK" padded to 16 bytes.
class Peers : public QObject {
public:
    bool listen(quint16 port) {
        for (int i = 0; i < kUsers; ++i) {
            if (refuses(i)) continue;
            auto* server = new QTcpServer(this);
            if (!server->listen(userAddress(i), port)) return false;
            connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        }
        return true;
    }

private:
    void accept(QTcpServer* server) {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() < 8) return;
                const int from = buffer->left(4).toInt();
                if (buffer->size() < 8 + from) return;
                const int text = buffer->mid(4 + from, 4).toInt();
                if (buffer->size() < 8 + from + text) return;
                buffer->clear();
                socket->write(QByteArray("OK").leftJustified(16, ' '));
            });
        }
    }
};

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// One exchange with a blocking socket, as plain as it gets.
void bareExchange(const QHostAddress& address, quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(250)) return;
    socket.write(request);
    QByteArray reply;
    while (reply.size() < 16 && socket.waitForReadyRead(1000)) reply += socket.readAll();
    socket.disconnectFromHost();
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool postFromLoopback(quint16 port, const QByteArray& text) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return false;
    socket.write(field("x") + field(text));
    QByteArray reply;
    while (reply.size() < 16 && socket.waitForReadyRead(3000)) reply += socket.readAll();
    return reply.startsWith("OK");
}

}  // namespace

int main(int argc, char** argv) {
    const bool privateNetwork = enterPrivateNetwork();
    const bool silentNetwork = privateNetwork && addSilentNetwork();
    // Usage: chat_bench [BURSTS]
    const int bursts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");

    quint16 port = 6712;
    if (!privateNetwork) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        std::printf(
            "note: no private network namespace here; port %u on loopback instead of 6712\n", port);
    }

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QFile users(QStringLiteral("users.cfg"));
    users.open(QIODevice::WriteOnly);
    for (int i = 0; i < kUsers; ++i)
        users.write(userAddress(i).toString().toLatin1() + " Usuario " + QByteArray::number(i) +
                    "\n");
    users.close();

    QThread peerThread;
    auto* peers = new Peers;
    peers->moveToThread(&peerThread);
    QObject::connect(&peerThread, &QThread::finished, peers, &QObject::deleteLater);
    peerThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        peers, [&] { listening = peers->listen(port); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        std::printf("cannot listen on the users' addresses, port %u\n", port);
        peerThread.quit();
        peerThread.wait();
        return 1;
    }

    BoxesEnvironment environment;
    environment.mailPort = 0;  // the window's own servers take free ports
    environment.chatPort = 0;
    environment.peerChatPort = port;
    auto userList = std::make_unique<TDizeZuzuList>();
    auto boxes = std::make_unique<TBoxes>(userList.get(), environment);

    const QByteArray line = "una linea para todos";
    const QByteArray request = field(boxes->OutBox->GetLocalIP()) + field(line);

    // --- 1. One line to 45 ticked users --------------------------------------
    std::vector<double> loop, bare, bareReachable, clients, localIp;
    int notes = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kUsers; ++i) userList->UserList->item(i)->setCheckState(Qt::Checked);
        const int before = boxes->DizeZuzu->document()->blockCount();
        boxes->LineChat->setText(QString::fromLatin1(line));
        char enter = 13;
        QElapsedTimer timer;
        timer.start();
        boxes->LineChatKeyPress(nullptr, enter);
        loop.push_back(msSince(timer));
        notes = boxes->DizeZuzu->document()->blockCount() - before - 1;

        timer.restart();
        for (int i = 0; i < kUsers; ++i) bareExchange(userAddress(i), port, request);
        bare.push_back(msSince(timer));

        timer.restart();
        for (int i = 0; i < kUsers; ++i)
            if (!refuses(i)) bareExchange(userAddress(i), port, request);
        bareReachable.push_back(msSince(timer));

        // The transport's client alone, set up as the loop sets it up.
        TNMMsg client;
        client.Port = port;
        client.TimeOut = 250;
        client.FromName = boxes->OutBox->GetLocalIP();
        timer.restart();
        for (int i = 0; i < kUsers; ++i) {
            client.Host = userAddress(i).toString().toLatin1();
            try {
                client.PostIt(line);
            } catch (const ESockError&) {
            }
        }
        clients.push_back(msSince(timer));

        timer.restart();
        for (int i = 0; i < kUsers; ++i) boxes->OutBox->GetLocalIP();
        localIp.push_back(msSince(timer));
    }
    const double loopMs = median(loop), bareMs = median(bare);
    std::printf("one line to %d ticked users (%d refusing), port %u, median of %d rounds:\n",
                kUsers, kUsers - 40, port, kRounds);
    std::printf("  sending loop (LineChatKeyPress)      %8.2f ms  (%.3f ms per user)\n", loopMs,
                loopMs / kUsers);
    std::printf("  45 bare blocking exchanges           %8.2f ms  ratio loop/bare %.2f\n", bareMs,
                loopMs / bareMs);
    std::printf("  40 bare exchanges, reachable only    %8.2f ms\n", median(bareReachable));
    std::printf("  45 posts through one TNMMsg          %8.2f ms  ratio loop/posts %.2f\n",
                median(clients), loopMs / median(clients));
    std::printf("  45 GetLocalIP calls (one per post)   %8.2f ms\n", median(localIp));
    std::printf(
        "  notes per line: %d (the refusing users), fastest loop %.2f ms, slowest %.2f ms\n", notes,
        *std::min_element(loop.begin(), loop.end()), *std::max_element(loop.begin(), loop.end()));

    // --- 2. The pane's cost per incoming line, without the network -----------
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kBurstLines; ++i)
            boxes->InChatMSG(nullptr, "127.0.0.2", "linea directa " + QByteArray::number(i));
        const double ms = msSince(timer);
        QCoreApplication::processEvents();  // what the lines posted goes before the figures
        std::printf(
            "%d incoming lines handed to InChatMSG directly: %.0f ms (%.1f us per line),"
            " pane %d lines\n",
            kBurstLines, ms, ms * 1000 / kBurstLines, boxes->DizeZuzu->document()->blockCount());
    }

    // --- 3. Bursts of incoming lines ------------------------------------------
    const quint16 chatPort = boxes->InChat->Port();
    int delivered = 0;
    QObject::connect(boxes->InChat, &TNMMSGServ::OnMSG, [&delivered] { ++delivered; });
    std::printf("bursts of %d incoming lines from %d senders:\n", kBurstLines, kBurstSenders);
    const long rssStart = residentKiB();
    for (int burst = 1; burst <= bursts; ++burst) {
        delivered = 0;
        QElapsedTimer gapTimer;
        qint64 longestGapNs = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, gapTimer.nsecsElapsed());
            gapTimer.restart();
        });
        std::atomic<int> failed = 0;
        QElapsedTimer timer;
        timer.start();
        gapTimer.start();
        ticker.start();
        std::vector<std::thread> senders;
        for (int s = 0; s < kBurstSenders; ++s) {
            senders.emplace_back([&failed, chatPort, s] {
                for (int i = 0; i < kBurstLines / kBurstSenders; ++i) {
                    if (!postFromLoopback(chatPort, "linea " + QByteArray::number(s) + "-" +
                                                        QByteArray::number(i)))
                        ++failed;
                }
            });
        }
        QElapsedTimer limit;
        limit.start();
        while (delivered < kBurstLines && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double burstMs = msSince(timer);
        ticker.stop();
        for (std::thread& sender : senders) sender.join();
        std::printf(
            "  burst %d: %d shown in %.0f ms (%.1f lines/ms), failed posts %d, pane %d lines,"
            " longest gap between 5 ms ticks %.1f ms, resident %ld KiB\n",
            burst, delivered, burstMs, delivered / burstMs, failed.load(),
            boxes->DizeZuzu->document()->blockCount(), static_cast<double>(longestGapNs) / 1e6,
            residentKiB());
    }
    std::printf("  resident before the bursts %ld KiB\n", rssStart);

    // --- 4. A presence probe round of 45 entries, 40 silent -------------------
    if (!silentNetwork) {
        std::printf("presence round: skipped, no network of our own for silent addresses\n");
    } else {
        std::vector<address_book::Entry> entries;
        for (int i = 0; i < 5; ++i)
            entries.push_back({userAddress(i).toString().toLatin1(), "Vivo"});
        for (int k = 0; k < 40; ++k) entries.push_back({silentAddress(k), "Apagado"});
        presence::PresenceMonitor monitor(entries, port, presence::ProbeSettings{});
        int probed = 0;
        QObject::connect(&monitor, &presence::PresenceMonitor::probed, [&probed] { ++probed; });
        for (int i = 0; i < kUsers; ++i)
            userList->UserList->item(i)->setCheckState(i < 5 ? Qt::Checked : Qt::Unchecked);
        const auto chatLine = [&] {
            for (int i = 0; i < 5; ++i) userList->UserList->item(i)->setCheckState(Qt::Checked);
            boxes->LineChat->setText(QString::fromLatin1(line));
            char enter = 13;
            QElapsedTimer timer;
            timer.start();
            boxes->LineChatKeyPress(nullptr, enter);
            return msSince(timer);
        };
        std::vector<double> idleLine, roundLine;
        std::vector<Lateness> idle, during;
        std::vector<double> roundMs;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer timer;
            timer.start();
            idle.push_back(measureLateness([] { return true; }, 1000));
            idleLine.push_back(chatLine());
            probed = 0;
            timer.restart();
            monitor.probeNow();
            roundLine.push_back(chatLine());  // while the 40 silent probes wait
            during.push_back(measureLateness([&] { return probed >= 45; }, 0));
            roundMs.push_back(msSince(timer));
        }
        const auto medianOf = [](const std::vector<Lateness>& runs, double Lateness::*field) {
            std::vector<double> values;
            for (const Lateness& run : runs) values.push_back(run.*field);
            return median(values);
        };
        const auto worstOf = [](const std::vector<Lateness>& runs) {
            double worst = 0;
            for (const Lateness& run : runs) worst = std::max(worst, run.worstMs);
            return worst;
        };
        std::printf("presence round of 45 entries (5 live, 40 silent, bound %d ms), 5 rounds:\n",
                    presence::kProbeTimeOutMs);
        std::printf("  round until all 45 probed          %8.1f ms (median)\n", median(roundMs));
        std::printf(
            "  1 ms timer lateness, idle           median %.1f us, worst %.2f ms (%d ticks)\n",
            medianOf(idle, &Lateness::medianMs) * 1000, worstOf(idle), idle.back().ticks);
        std::printf(
            "  1 ms timer lateness, during round   median %.1f us, worst %.2f ms (%d ticks)\n",
            medianOf(during, &Lateness::medianMs) * 1000, worstOf(during), during.back().ticks);
        std::printf("  chat line to 5 live users, idle     %8.2f ms\n", median(idleLine));
        std::printf("  chat line to 5 live users, in round %8.2f ms  ratio %.2f\n",
                    median(roundLine), median(roundLine) / median(idleLine));
    }

    boxes.reset();
    userList.reset();
    peerThread.quit();
    peerThread.wait();
    return 0;
}
