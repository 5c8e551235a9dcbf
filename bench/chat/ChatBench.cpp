// The chat's sending loop and its incoming side, measured.
//  1. One line to 45 ticked users on loopback (port 6712): 40 live and 5
//     silent (their SYN dropped by nftables), then 40 live and 5 refusing,
//     against a bare serial fan-out with POSIX sockets (each connection
//     bounded by 250 ms, closed with a reset, as the client does) and the
//     ideal of max(per-user time), all in the same run, with the CPU of the
//     window's thread for each.
//  2. A flood of incoming lines: the receiving process's CPU per line (every
//     thread but the senders': the window's, the server's worker) against
//     a bare blocking POSIX server's CPU per line for the same senders; the
//     longest stall inside (a 1 ms timer's lateness) and outside (the
//     command line's local socket answering "status") during 5000-line
//     bursts, and resident memory across them.
//  3. A presence probe round of 45 entries, 40 of them silent (addresses on
//     a veth of the namespace that nobody holds): how late the window's
//     thread handles a 1 ms timer during the round against the same time
//     idle, and a chat line to the 5 live users during the round and idle.
// Runs in a private network namespace of its own, so port 6712 is ours and
// nothing leaves the machine; where none can be made it says so and uses a
// free loopback port instead (and has no silent users). The window is drawn
// on QT_QPA_PLATFORM (offscreen unless set, e.g. xcb under Xvfb).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "bench/support/OwnThread.h"
#include "bench/support/PrivateNetwork.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "cli/LocalChannel.h"
#include "cli/ui/InstanceService.h"
#include "platform/LocalTime.h"
#include "platform/ui/Application.h"
#include "presence/PresenceMonitor.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

// The line has gone out when the fan-out has ended it everywhere; its posts
// run from the event loop, so the loop runs until then.
void waitForLineOut(const TBoxes& boxes) {
    const auto* lines = boxes.session().findChild<chat::ChatFanOut*>();
    while (lines != nullptr && lines->Sending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

using bench::field;
using bench::median;

constexpr int kEntries = 45;  // the address book, at its bound: 40 live, 5 not
constexpr int kUsers = 45;    // all ticked for a line
constexpr int kRounds = 15;
constexpr int kBurstLines = 5000;
constexpr int kBurstSenders = 4;
constexpr int kFloodRounds = 7;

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
    // The event loop waits as the program's does (no polling loop of the
    // bench's own, which would keep the thread busy and its timers early).
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (until() && total.elapsed() >= atLeastMs) loop.quit();
    });
    total.start();
    since.start();
    ticker.start();
    check.start(1);
    loop.exec();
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

// Five users have nobody listening: they refuse, or, while their SYN is
// dropped, are silent.
bool refuses(int i) {
    return i % 9 == 5;  // 5, 14, 23, 32, 41
}

// Drops every SYN to the silent users' port, so their connections hang as
// with a machine that is off; inside the namespace only.
bool dropSilentUsersSyn(quint16 port) {
    std::string set;
    for (int i = 0; i < kEntries; ++i)
        if (refuses(i)) set += (set.empty() ? "" : ", ") + userAddress(i).toString().toStdString();
    const std::string rules =
        "nft add table ip zbench && "
        "nft add chain ip zbench out '{ type filter hook output priority 0; }' && "
        "nft add rule ip zbench out ip daddr '{ " +
        set + " }' tcp dport " + std::to_string(port) + " tcp flags syn drop";
    return std::system(rules.c_str()) == 0;
}

// One chat post as the client makes it, with bare POSIX calls: a
// non-blocking connect bounded by 250 ms, then blocking writes and reads,
// the reply bounded by 3 s, closed with a reset. Returns its milliseconds.
double bareChatPost(const QHostAddress& host, quint16 port, const QByteArray& request) {
    const auto start = bench::Clock::now();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(host.toIPv4Address());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&wait, 1, 250) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (connected) {
        ::send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL);
        char reply[16];
        int got = 0;
        pollfd wait{fd, POLLIN, 0};
        while (got < 16 && ::poll(&wait, 1, 3000) == 1) {
            const ssize_t n =
                ::recv(fd, reply + got, sizeof reply - static_cast<std::size_t>(got), 0);
            if (n <= 0) break;
            got += static_cast<int>(n);
        }
    }
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

// A bare blocking server on its own thread: accept, read both fields,
// reply "OK" padded to 16 bytes, close; its thread's CPU for `lines` lines.
class BareLineServer {
public:
    explicit BareLineServer(int lines) : m_lines(lines) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = bench::loopbackAddress(0);
        // The baseline is meaningless without its server: the bench stops here.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1024) != 0) {
            std::perror("bare server");
            std::exit(1);
        }
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~BareLineServer() {
        m_thread.join();
        ::close(m_fd);
    }
    BareLineServer(const BareLineServer&) = delete;
    BareLineServer& operator=(const BareLineServer&) = delete;
    double cpuMs() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_cpuMs;
    }
    quint16 port = 0;

private:
    void serve() {
        const double start = bench::threadCpuMs();
        for (int served = 0; served < m_lines; ++served) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            char head[4];
            char buffer[10000];
            bool ok = bench::readExactly(fd, head, 4);
            const int from = ok ? std::atoi(std::string(head, 4).c_str()) : 0;
            ok = ok && bench::readExactly(fd, buffer, from) && bench::readExactly(fd, head, 4);
            const int text = ok ? std::atoi(std::string(head, 4).c_str()) : 0;
            ok = ok && bench::readExactly(fd, buffer, text);
            if (ok) ::send(fd, "OK              ", 16, MSG_NOSIGNAL);
            ::close(fd);
        }
        m_cpuMs = bench::threadCpuMs() - start;
    }
    int m_lines;
    int m_fd = -1;
    double m_cpuMs = 0;
    std::thread m_thread;
};

// Posts `lines` chat lines to port from `senders` threads with the bare client;
// adds the CPU the sender threads used to `sendersCpuMs` when given, so that
// a measure of the whole process can leave the load out.
int flood(quint16 port, int lines, int senders, double* sendersCpuMs = nullptr) {
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    std::vector<double> cpu(static_cast<std::size_t>(senders));
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&failed, &cpu, port, lines, senders, s] {
            const double start = bench::threadCpuMs();
            for (int i = 0; i < lines / senders; ++i) {
                const QByteArray request =
                    field("127.0.0.1") +
                    field("linea de chat " + QByteArray::number(s) + "-" + QByteArray::number(i));
                char reply[16];
                if (!bench::barePost(port, request, reply)) ++failed;
            }
            cpu[static_cast<std::size_t>(s)] = bench::threadCpuMs() - start;
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (sendersCpuMs != nullptr)
        for (const double used : cpu) *sendersCpuMs += used;
    return failed;
}

// The other instances: a listener per address on a thread of its own, which
// reads both fields and answers "OK" padded to 16 bytes.
class Peers : public QObject {
public:
    bool listen(quint16 port) {
        for (int i = 0; i < kEntries; ++i) {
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

// What a second instance waits for the window: from a thread of its own,
// the local socket is asked for the status every 2 ms until stop(), and
// each answer's time kept.
class StatusAsker {
public:
    StatusAsker(bool serviceUp, const QString& serverName)
        : m_thread([this, serviceUp, serverName] {
              while (serviceUp && m_asking) {
                  QElapsedTimer timer;
                  timer.start();
                  const local_channel::CallResult result = local_channel::call(
                      serverName, QJsonObject{{QStringLiteral("op"), QStringLiteral("status")}},
                      std::nullopt, 5000);
                  if (result.kind == local_channel::CallResult::Answered)
                      m_answers.push_back(msSince(timer));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~StatusAsker() { stop(); }
    StatusAsker(const StatusAsker&) = delete;
    StatusAsker& operator=(const StatusAsker&) = delete;

    void stop() {
        m_asking = false;
        if (m_thread.joinable()) m_thread.join();
    }
    // After stop(): how often it was answered, the median and the worst time.
    std::size_t answered() const { return m_answers.size(); }
    double medianMs() const { return m_answers.empty() ? 0.0 : median(m_answers); }
    double worstMs() const {
        return m_answers.empty() ? 0.0 : *std::max_element(m_answers.begin(), m_answers.end());
    }

private:
    std::atomic<bool> m_asking = true;
    std::vector<double> m_answers;
    std::thread m_thread;
};

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    local_time::cacheZone();  // as the program starts
    const bool privateNetwork = bench::enterPrivateNetwork();
    const bool silentNetwork = privateNetwork && addSilentNetwork();
    // Usage: chat_bench [BURSTS] | chat_bench flood (the flood of part 2 alone, for a profile)
    const bool floodOnly = argc > 1 && std::strcmp(argv[1], "flood") == 0;
    const int bursts = argc > 1 && !floodOnly ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
    for (int i = 0; i < kEntries; ++i)
        users.write(userAddress(i).toString().toLatin1() + " Usuario " + QByteArray::number(i) +
                    "\n");
    users.close();

    bench::OnOwnThread<Peers> peers;
    if (!peers.call([&](Peers& p) { return p.listen(port); })) {
        std::printf("cannot listen on the users' addresses, port %u\n", port);
        return 1;
    }

    BoxesEnvironment environment;
    environment.mailPort = 0;  // the window's own servers take free ports
    environment.chatPort = 0;
    environment.peerChatPort = port;
    auto userList = std::make_unique<TDizeZuzuList>();
    auto boxes = std::make_unique<TBoxes>(userList.get(), environment);

    const QByteArray line = "una linea para todos";
    const QByteArray request = field(boxes->session().OutBox()->GetLocalIP()) + field(line);

    // --- 1. One line to 45 ticked users --------------------------------------
    if (!floodOnly)
        std::printf("one line to %d ticked users, port %u, median of %d rounds:\n", kUsers, port,
                    kRounds);
    for (const bool silent : floodOnly ? std::vector<bool>{} : std::vector<bool>{true, false}) {
        if (silent && !(privateNetwork && dropSilentUsersSyn(port))) {
            std::printf("  40 live + 5 silent: skipped, nftables cannot drop their SYN here\n");
            continue;
        }
        if (!silent && privateNetwork) std::system("nft delete table ip zbench 2>/dev/null");
        std::vector<int> ticked;
        for (int i = 0; i < kEntries; ++i) ticked.push_back(i);
        std::vector<double> loop, loopCpu, serial, serialCpu, ideal;
        int notes = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kEntries; ++i)
                userList->UserList->item(i)->setCheckState(Qt::Unchecked);
            for (int i : ticked) userList->UserList->item(i)->setCheckState(Qt::Checked);
            boxes->FlushChatPane();
            const int before = BoxesPage(*boxes).DizeZuzu()->document()->blockCount();
            BoxesPage(*boxes).LineChat()->setText(QString::fromLatin1(line));
            char enter = 13;
            QElapsedTimer timer;
            double cpu = bench::threadCpuMs();
            timer.start();
            boxes->LineChatKeyPress(nullptr, enter);
            waitForLineOut(*boxes);
            loop.push_back(msSince(timer));
            loopCpu.push_back(bench::threadCpuMs() - cpu);
            boxes->FlushChatPane();
            notes = BoxesPage(*boxes).DizeZuzu()->document()->blockCount() - before - 1;

            // The bare serial fan-out, and the longest single post of it.
            double longest = 0;
            cpu = bench::threadCpuMs();
            timer.restart();
            for (int i : ticked)
                longest = std::max(longest, bareChatPost(userAddress(i), port, request));
            serial.push_back(msSince(timer));
            serialCpu.push_back(bench::threadCpuMs() - cpu);
            ideal.push_back(longest);
        }
        const double loopMs = median(loop);
        std::printf("  40 live + 5 %s:\n", silent ? "silent (SYN dropped)" : "refusing");
        std::printf(
            "    fan-out (LineChatKeyPress)        %8.2f ms  CPU %6.2f ms  (goal <= 300 ms)\n",
            loopMs, median(loopCpu));
        std::printf("    bare serial fan-out               %8.2f ms  CPU %6.2f ms  ratio %.3f\n",
                    median(serial), median(serialCpu), loopMs / median(serial));
        std::printf("    ideal max(per-user time)          %8.2f ms               ratio %.3f\n",
                    median(ideal), loopMs / median(ideal));
        std::printf("    notes per line %d; fan-out fastest %.2f ms, slowest %.2f ms\n", notes,
                    *std::min_element(loop.begin(), loop.end()),
                    *std::max_element(loop.begin(), loop.end()));
    }
    for (int i = 0; i < kEntries; ++i) userList->UserList->item(i)->setCheckState(Qt::Unchecked);

    // --- 2. A flood of incoming lines ------------------------------------------
    boxes->show();
    boxes->ActiveImage7Click(boxes.get());  // the chat view: the pane is drawn
    QCoreApplication::processEvents();
    {
        // The same senders against a bare blocking server.
        std::vector<double> bareCpu, uiCpu, windowCpuPerLine;
        const quint16 chatPort = boxes->session().InChat()->Port();
        int delivered = 0;
        const auto connection = QObject::connect(boxes->session().InChat(), &TNMMSGServ::OnMSG,
                                                 [&delivered] { ++delivered; });
        for (int round = 0; round < kFloodRounds; ++round) {
            BareLineServer bare(kBurstLines);
            flood(bare.port, kBurstLines, kBurstSenders);
            bareCpu.push_back(bare.cpuMs() * 1000 / kBurstLines);

            delivered = 0;
            // The receiving side is the whole process but the senders: the
            // window's thread, the server's worker and every other thread.
            const double cpu = bench::processCpuMs();
            const double windowCpu = bench::threadCpuMs();
            double sendersCpu = 0;
            std::thread senders([chatPort, &sendersCpu] {
                flood(chatPort, kBurstLines, kBurstSenders, &sendersCpu);
            });
            // Waits in the event loop, as the program does, until the last line.
            QEventLoop loop;
            const auto last =
                QObject::connect(boxes->session().InChat(), &TNMMSGServ::OnMSG, &loop, [&] {
                    if (delivered >= kBurstLines) loop.quit();
                });
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            if (delivered < kBurstLines) loop.exec();
            QObject::disconnect(last);
            QCoreApplication::processEvents();  // the last batch into the pane
            senders.join();
            windowCpuPerLine.push_back((bench::threadCpuMs() - windowCpu) * 1000 / kBurstLines);
            uiCpu.push_back((bench::processCpuMs() - cpu - sendersCpu) * 1000 / kBurstLines);
        }
        QObject::disconnect(connection);
        std::printf("a flood of %d incoming lines from %d senders, median of %d rounds:\n",
                    kBurstLines, kBurstSenders, kFloodRounds);
        std::printf(
            "  receiving process CPU per line    %7.1f us (every thread but the senders;"
            " the window's thread alone %.1f us)\n",
            median(uiCpu), median(windowCpuPerLine));
        std::printf("  bare blocking server CPU per line %7.1f us  ratio %.2f (goal <= 1.5)\n",
                    median(bareCpu), median(uiCpu) / median(bareCpu));
        std::printf("  per round, receiver / bare:");
        for (std::size_t r = 0; r < uiCpu.size(); ++r)
            std::printf(" %.1f/%.1f", uiCpu[r], bareCpu[r]);
        std::printf(" us\n");
    }

    // One batch shown, the pane at 199 lines: what a frame of a flood costs.
    for (const int lines : {1, 20, 150, 1000}) {
        std::vector<double> shown;
        for (int round = 0; round < 9; ++round) {
            for (int i = 0; i < lines; ++i)
                boxes->InChatMSG(nullptr, "127.0.0.2", "linea directa " + QByteArray::number(i));
            QElapsedTimer timer;
            timer.start();
            boxes->FlushChatPane();
            QCoreApplication::processEvents();  // and drawn
            shown.push_back(msSince(timer));
        }
        std::printf("  one batch of %4d lines shown and drawn: %.2f ms (median of 9)\n", lines,
                    median(shown));
    }

    if (floodOnly) {
        boxes.reset();
        userList.reset();
        peers.stop();
        return 0;
    }

    // The stall during bursts: a 1 ms timer's lateness inside, the local
    // socket's answer time outside.
    InstanceService service(boxes->session());
    const QString socketName = work.filePath(QStringLiteral("bench.sock"));
    QString socketError;
    const bool serviceUp = service.listen(socketName, &socketError);
    const quint16 chatPort = boxes->session().InChat()->Port();
    int delivered = 0;
    QObject::connect(boxes->session().InChat(), &TNMMSGServ::OnMSG, [&delivered] { ++delivered; });
    std::printf("bursts of %d incoming lines from %d senders:\n", kBurstLines, kBurstSenders);
    {
        // The same two measures with no burst: what the machine itself adds.
        StatusAsker asker(serviceUp, service.fullServerName());
        const Lateness idle = measureLateness([] { return true; }, 1000);
        asker.stop();
        std::printf(
            "  idle, same run: 1 ms timer late by %.1f us median, %.2f ms worst; local socket"
            " answered %zu times, median %.2f ms, worst %.2f ms\n",
            idle.medianMs * 1000, idle.worstMs, asker.answered(), asker.medianMs(),
            asker.worstMs());
    }
    const long rssStart = residentKiB();
    for (int burst = 1; burst <= bursts; ++burst) {
        delivered = 0;
        StatusAsker asker(serviceUp, service.fullServerName());
        int failed = 0;
        QElapsedTimer timer;
        timer.start();
        std::thread senders(
            [&failed, chatPort] { failed = flood(chatPort, kBurstLines, kBurstSenders); });
        const Lateness late = measureLateness([&] { return delivered >= kBurstLines; }, 0);
        QCoreApplication::processEvents();
        const double burstMs = msSince(timer);
        senders.join();
        asker.stop();
        boxes->FlushChatPane();
        std::printf(
            "  burst %d: %d shown in %.0f ms, failed posts %d, pane %d lines; inside: 1 ms timer"
            " late by %.1f us median, %.2f ms worst (goal <= 5); outside: local socket answered"
            " %zu times, median %.2f ms, worst %.2f ms; resident %ld KiB\n",
            burst, delivered, burstMs, failed,
            BoxesPage(*boxes).DizeZuzu()->document()->blockCount(), late.medianMs * 1000,
            late.worstMs, asker.answered(), asker.medianMs(), asker.worstMs(), residentKiB());
    }
    std::printf("  resident before the bursts %ld KiB\n", rssStart);

    // --- 3. A presence probe round of 45 entries, 40 silent -------------------
    if (!silentNetwork) {
        std::printf("presence round: skipped, no network of our own for silent addresses\n");
    } else {
        const int live[] = {0, 1, 2, 4, 5};  // the first five live users
        std::vector<address_book::Entry> entries;
        for (int i : live) entries.push_back({userAddress(i).toString().toLatin1(), "Vivo"});
        for (int k = 0; k < 40; ++k) entries.push_back({silentAddress(k), "Apagado"});
        presence::PresenceMonitor monitor(entries, port, presence::ProbeSettings{});
        int probed = 0;
        QObject::connect(&monitor, &presence::PresenceMonitor::probed, [&probed] { ++probed; });
        for (int i = 0; i < kEntries; ++i)
            userList->UserList->item(i)->setCheckState(Qt::Unchecked);
        const auto chatLine = [&] {
            for (int i : live) userList->UserList->item(i)->setCheckState(Qt::Checked);
            BoxesPage(*boxes).LineChat()->setText(QString::fromLatin1(line));
            char enter = 13;
            QElapsedTimer timer;
            timer.start();
            boxes->LineChatKeyPress(nullptr, enter);
            waitForLineOut(*boxes);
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
    peers.stop();
    return 0;
}
