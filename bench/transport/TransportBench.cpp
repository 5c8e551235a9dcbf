// Measures the message transport against bare POSIX sockets on loopback:
// sequential posts through TNMMsg to a TNMMSGServ (each pair delivered to a
// handler on the user-interface thread), the same exchange against an inline
// one-thread server (the limit) and a thread-per-connection server, then 50
// concurrent clients checking that every pair arrives once, in completion order,
// the user-interface thread's timer gaps during a stream of posts, and 1,024
// connections at once.
//
//   transport_bench [posts [inline|transport|client|server|notifier|poll|notifierserver]]
//   (default 5000 posts; a second argument runs that one configuration alone)
//   transport_bench serve PORT | transport_bench post|barepost HOST PORT POSTS
//   (the halves of across_namespaces.sh; barepost: a bare blocking client)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "bench/transport/NotifierServer.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

using bench::barePost;
using bench::BareServer;
using bench::Clock;
using bench::field;
using bench::median;
using bench::microsPerPost;

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Closed with a reset by default, as TNMMsg closes; withFin: an orderly close.
double benchBare(bool threadPerConnection, int posts, bool withFin = false) {
    BareServer server(threadPerConnection);
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    char reply[16];
    return microsPerPost(posts, [&](int count) {
        for (int i = 0; i < count; ++i)
            if (!barePost(server.port, request, reply, !withFin))
                std::fprintf(stderr, "bare post failed\n");
    });
}

// Counts deliveries and waits for the last of a run in an event loop that
// the handler itself ends: processEvents(WaitForMoreEvents) would block for
// good once the last delivery has been handled (as it does without GLib).
class DeliveryWait {
public:
    explicit DeliveryWait(TNMMSGServ& server) {
        QObject::connect(&server, &TNMMSGServ::OnMSG, &m_loop, [this] {
            if (++m_delivered >= m_target) m_loop.quit();
        });
    }
    void start() { m_delivered = 0; }
    void waitFor(int count) {
        m_target = count;
        if (m_delivered < count) m_loop.exec();
    }

private:
    QEventLoop m_loop;
    int m_delivered = 0;
    int m_target = 0;
};

// The bench's client, posting to a loopback port as the mail does.
void aimAtLoopback(TNMMsg& msg, int port) {
    msg.Host = "127.0.0.1";
    msg.Port = port;
    msg.TimeOut = 3000;
    msg.FromName = "bench";
}

double benchTransport(int posts) {
    TNMMSGServ server(0, 3000);
    DeliveryWait deliveries(server);
    TNMMsg msg;
    aimAtLoopback(msg, server.Port());
    const QByteArray text = "a line of mail text of a usual length";
    return microsPerPost(posts, [&](int count) {
        deliveries.start();
        testing_support::chainedPosts(msg, count, text);
        deliveries.waitFor(count);
    });
}

// Where the time goes: each side of the transport against a bare other side.
double benchBareClientToServer(int posts, bool withFin = false) {
    TNMMSGServ server(0, 3000);
    DeliveryWait deliveries(server);
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    char reply[16];
    return microsPerPost(posts, [&](int count) {
        deliveries.start();
        for (int i = 0; i < count; ++i) barePost(server.Port(), request, reply, !withFin);
        deliveries.waitFor(count);
    });
}

// The same with the other form of the worker: socket notifiers in a QThread.
double benchBareClientToNotifierServer(int posts) {
    QEventLoop loop;
    int delivered = 0;
    int target = 0;
    bench::NotifierServer server([&](const QByteArray&, const QByteArray&) {
        if (++delivered >= target) loop.quit();
    });
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    char reply[16];
    return microsPerPost(posts, [&](int count) {
        delivered = 0;
        target = count;
        for (int i = 0; i < count; ++i) barePost(server.port(), request, reply);
        if (delivered < count) loop.exec();
    });
}

double benchClientToBareServer(int posts) {
    BareServer server(false);
    TNMMsg msg;
    aimAtLoopback(msg, server.port);
    return microsPerPost(posts, [&](int count) {
        testing_support::chainedPosts(msg, count, "a line of mail text of a usual length");
    });
}

// What the same waiting costs without QTcpSocket: a non-blocking POSIX socket
// watched by socket notifiers inside a local event loop with a time bound,
// as PostIt waits. Only to show where the time goes.
bool notifierPost(quint16 port, const QByteArray& request, char* reply) {
    const int fd = bench::noDelaySocket(SOCK_NONBLOCK);
    sockaddr_in address = bench::loopbackAddress(port);
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(3000);
    auto waitFor = [&](QSocketNotifier::Type type) {
        QSocketNotifier notifier(fd, type);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
    };
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
        errno == EINPROGRESS) {
        waitFor(QSocketNotifier::Write);
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0 &&
            ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size()) {
            int got = 0;
            while (got < 16 && bound.isActive()) {
                waitFor(QSocketNotifier::Read);
                const ssize_t r = ::recv(fd, reply + got, 16 - got, 0);
                if (r <= 0) break;
                got += static_cast<int>(r);
            }
            ok = got == 16;
        }
    }
    ::close(fd);
    return ok;
}

// The floor of a client that works as PostIt does on the socket (non-blocking
// connect, one send, an abortive close once the reply is in) but waits in
// poll() on the one socket, with no event loop: where the event loop's wait
// begins to cost. Only to show where the time goes.
bool pollPost(quint16 port, const QByteArray& request, char* reply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = bench::loopbackAddress(port);
    int got = 0;
    if ((::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
         errno == EINPROGRESS) &&
        ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size()) {
        while (got < 16) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 3000) <= 0) break;
            const ssize_t r = ::recv(fd, reply + got, 16 - got, 0);
            if (r <= 0) break;
            got += static_cast<int>(r);
        }
    }
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
    return got == 16;
}

double benchPollClientToBareServer(int posts) {
    BareServer server(false);
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    char reply[16];
    return microsPerPost(posts, [&](int count) {
        for (int i = 0; i < count; ++i) pollPost(server.port, request, reply);
    });
}

double benchNotifierClientToBareServer(int posts) {
    BareServer server(false);
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    char reply[16];
    return microsPerPost(posts, [&](int count) {
        for (int i = 0; i < count; ++i) notifierPost(server.port, request, reply);
    });
}

// The longest the user-interface thread goes without handling a 5 ms timer
// while it posts pair after pair to a server of its own (the handler runs on
// the same thread), against the same timer on an idle loop for as long.
void benchTimerGapsDuringPosts(int posts) {
    auto longestGapMs = [](const std::function<void()>& run) {
        QElapsedTimer gap;
        qint64 longestNs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestNs = std::max(longestNs, gap.nsecsElapsed());
            gap.restart();
        });
        gap.start();
        ticker.start();
        run();
        return static_cast<double>(longestNs) / 1e6;
    };
    TNMMSGServ server(0, 3000);
    DeliveryWait deliveries(server);
    TNMMsg msg;
    aimAtLoopback(msg, server.Port());
    QElapsedTimer took;
    took.start();
    const double postingMs = longestGapMs([&] {
        deliveries.start();
        testing_support::chainedPosts(msg, posts, "a line of mail text of a usual length");
        deliveries.waitFor(posts);
    });
    const qint64 ms = took.elapsed();
    const double idleMs = longestGapMs([&] {
        QEventLoop idle;
        QTimer::singleShot(ms, &idle, &QEventLoop::quit);
        idle.exec();
    });
    std::printf(
        "timer gaps: longest between 5 ms ticks during %d posts (%lld ms) %.1f ms, idle %.1f ms "
        "(goal <= 10)\n",
        posts, static_cast<long long>(ms), postingMs, idleMs);
}

struct Sent {
    qint64 startNs;
    qint64 replyNs;
};

void benchConcurrent() {
    constexpr int kClients = 50;
    constexpr int kEach = 200;
    // Fifty clients from one address stand for fifty workstations here: the
    // per-peer limit is not what this measures.
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = kClients;
    TNMMSGServ server(0, 3000, nullptr, limits);
    std::vector<std::pair<int, int>> delivered;  // (client, sequence)
    delivered.reserve(kClients * kEach);
    QObject::connect(&server, &TNMMSGServ::OnMSG,
                     [&](QObject*, const QByteArray& from, const QByteArray& msg) {
                         delivered.emplace_back(from.toInt(), msg.toInt());
                     });
    std::vector<std::vector<Sent>> sent(kClients, std::vector<Sent>(kEach));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            char reply[16];
            for (int i = 0; i < kEach; ++i) {
                const QByteArray request =
                    field(QByteArray::number(c)) + field(QByteArray::number(i));
                sent[c][i].startNs = nowNs();
                if (!barePost(server.Port(), request, reply) || std::memcmp(reply, "OK", 2) != 0)
                    ++failures;
                sent[c][i].replyNs = nowNs();
            }
        });
    while (delivered.size() < static_cast<size_t>(kClients) * kEach &&
           Clock::now() - start < std::chrono::seconds(60))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Exactly once: every (client, sequence) seen one time.
    std::map<std::pair<int, int>, int> seen;
    for (const auto& pair : delivered) ++seen[pair];
    int duplicates = 0;
    for (const auto& [key, count] : seen) duplicates += count - 1;
    const int missing = kClients * kEach - static_cast<int>(seen.size());
    // Completion order: no pair is delivered after one that was begun only
    // once it had been answered.
    int outOfOrder = 0;
    qint64 latestStart = 0;
    for (const auto& [c, i] : delivered) {
        if (c < 0 || c >= kClients || i < 0 || i >= kEach) continue;
        if (sent[c][i].replyNs < latestStart) ++outOfOrder;
        latestStart = std::max(latestStart, sent[c][i].startNs);
    }
    std::printf(
        "concurrent: %d clients x %d pairs in %.2f s (%.0f pairs/s): "
        "failed %d, missing %d, duplicated %d, out of order %d\n",
        kClients, kEach, seconds, kClients * kEach / seconds, failures.load(), missing, duplicates,
        outOfOrder);
}

// CPU of the whole process (both ends run in it) per post, in µs.
double cpuMicrosPerPost(const std::function<double(int)>& run, int posts) {
    auto cpuNow = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
               usage.ru_stime.tv_usec;
    };
    const double before = cpuNow();
    run(posts);
    return (cpuNow() - before) / posts;
}

constexpr int kConnections = 1024;
constexpr int kPeers = kConnections / transport::ServerLimits{}.maxConnectionsPerPeer;

// 1,024 connections opened at once, from 128 loopback peers (each at the
// per-peer cap), each sending its pair; the time until every one has its reply.
double simultaneousRound(int& answered, int& failed) {
    TNMMSGServ server(0, 3000);
    DeliveryWait deliveries(server);
    deliveries.start();
    std::vector<int> fds;
    const auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const int fd = bench::noDelaySocket(SOCK_NONBLOCK);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000201 + i % kPeers);  // 127.0.2.1 ...
        // Closed with a reset: a TIME_WAIT socket on a port taken by bind
        // would keep a later listener off that port.
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            std::perror("bind");  // the figure would count connections of another peer
            std::exit(1);
        }
        sockaddr_in to = bench::loopbackAddress(server.Port());
        // Non-blocking: the connection is made while the others are started.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    std::vector<pollfd> waiting;
    for (const int fd : fds) waiting.push_back({fd, POLLOUT, 0});
    std::vector<int> got(kConnections, 0);
    const QByteArray request = field("s") + field("simultaneous");
    answered = 0;
    failed = 0;
    while (answered + failed < kConnections && Clock::now() - start < std::chrono::seconds(20)) {
        if (::poll(waiting.data(), waiting.size(), 1000) <= 0) continue;
        for (int i = 0; i < kConnections; ++i) {
            pollfd& p = waiting[i];
            if (p.fd < 0 || p.revents == 0) continue;
            if (p.events == POLLOUT) {
                if (::send(p.fd, request.constData(), request.size(), MSG_NOSIGNAL) !=
                    request.size()) {
                    ++failed;
                    p.fd = -1;
                    continue;
                }
                p.events = POLLIN;
                continue;
            }
            char reply[16];
            const ssize_t n = ::recv(p.fd, reply, sizeof reply - got[i], 0);
            if (n <= 0) {
                ++failed;
                p.fd = -1;
                continue;
            }
            got[i] += static_cast<int>(n);
            if (got[i] == 16) {
                ++answered;
                p.fd = -1;
            }
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    deliveries.waitFor(answered);
    for (const int fd : fds) ::close(fd);
    return ms;
}

// Most of a round is the making of the connections, on the bench's side; the
// first round of a process makes the kernel grow its tables for the peers'
// sockets and takes several times as long, so three rounds are shown.
void benchSimultaneous() {
    std::vector<double> rounds;
    int answered = 0;
    int failed = 0;
    for (int round = 0; round < 3; ++round) {
        int roundAnswered = 0;
        int roundFailed = 0;
        rounds.push_back(simultaneousRound(roundAnswered, roundFailed));
        answered += roundAnswered;
        failed += roundFailed;
    }
    std::printf(
        "simultaneous: %d connections from %d peers, three rounds: %d of %d answered, "
        "%d failed, in %.1f, %.1f and %.1f ms (median %.1f ms)\n",
        kConnections, kPeers, answered, 3 * kConnections, failed, rounds[0], rounds[1], rounds[2],
        median(rounds));
}

// The two halves of a run across a real link (bench/transport/across_namespaces.sh):
// a server that delivers to a handler doing nothing, and a client posting
// pairs one after another, as a long message does.
int serveForever(quint16 port) {
    TNMMSGServ server(port, 3000);
    QObject::connect(&server, &TNMMSGServ::OnMSG, [] {});
    std::printf("serving on %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int postAcross(const char* host, quint16 port, int posts) {
    TNMMsg msg;
    msg.Host = host;
    msg.Port = port;
    msg.TimeOut = 3000;
    msg.FromName = "bench";
    int failed = 0;
    const double us = microsPerPost(posts, [&](int count) {
        for (int i = 0; i < count; ++i) {
            try {
                if (!testing_support::waitedPost(msg, "a line of mail text of a usual length")
                         .startsWith("OK"))
                    ++failed;
            } catch (const testing_support::PostFailed&) {
                ++failed;
            }
        }
    });
    std::printf("%d posts to %s: %.1f us/post, %d failed\n", posts, host, us, failed);
    return failed == 0 ? 0 : 1;
}

// The bare half of the same run: blocking calls, closed with a reset as
// PostIt closes, to the same server across the link.
int postBareAcross(const char* host, quint16 port, int posts) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return 2;
    const QByteArray request = field("bench") + field("a line of mail text of a usual length");
    int failed = 0;
    const double us = microsPerPost(posts, [&](int count) {
        char reply[16];
        for (int i = 0; i < count; ++i)
            if (!bench::barePostTo(address, request, reply, true)) ++failed;
    });
    std::printf("%d bare posts to %s: %.1f us/post, %d failed\n", posts, host, us, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "serve") == 0)
        return serveForever(static_cast<quint16>(std::atoi(argv[2])));
    if (argc > 4 && std::strcmp(argv[1], "barepost") == 0)
        return postBareAcross(argv[2], static_cast<quint16>(std::atoi(argv[3])),
                              std::atoi(argv[4]));
    if (argc > 4 && std::strcmp(argv[1], "post") == 0)
        return postAcross(argv[2], static_cast<quint16>(std::atoi(argv[3])), std::atoi(argv[4]));
    const int posts = argc > 1 ? std::atoi(argv[1]) : 5000;
    // One configuration alone, for a profiler.
    if (argc > 2 && std::strcmp(argv[2], "transport") == 0)
        return std::printf("%.1f us/post\n", benchTransport(posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "client") == 0)
        return std::printf("%.1f us/post\n", benchClientToBareServer(posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "inline") == 0)
        return std::printf("%.1f us/post\n", benchBare(false, posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "notifierserver") == 0)
        return std::printf("%.1f us/post\n", benchBareClientToNotifierServer(posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "poll") == 0)
        return std::printf("%.1f us/post\n", benchPollClientToBareServer(posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "notifier") == 0)
        return std::printf("%.1f us/post\n", benchNotifierClientToBareServer(posts)) < 0;
    if (argc > 2 && std::strcmp(argv[2], "server") == 0)
        return std::printf("%.1f us/post\n", benchBareClientToServer(posts)) < 0;

    // The machine is shared: the configurations take turns in rounds, and
    // each figure is the median of its rounds, so load that comes and goes
    // falls on all of them alike.
    constexpr int kRounds = 9;
    const int each = std::max(1, posts / kRounds);
    const std::vector<std::pair<const char*, std::function<double(int)>>> configurations = {
        {"bare client (reset), inline server (limit)", [](int n) { return benchBare(false, n); }},
        {"bare client (reset), thread per connection", [](int n) { return benchBare(true, n); }},
        {"TNMMsg -> TNMMSGServ -> OnMSG handler", benchTransport},
        {"bare client -> TNMMSGServ -> OnMSG", [](int n) { return benchBareClientToServer(n); }},
        {"TNMMsg -> bare inline server", benchClientToBareServer},
        {"notifier client -> bare inline server", benchNotifierClientToBareServer},
        {"poll client, no event loop -> bare server", benchPollClientToBareServer},
        {"bare client -> notifier server -> handler", benchBareClientToNotifierServer},
        {"bare client closing with FIN, inline server",
         [](int n) { return benchBare(false, n, true); }},
        {"bare client -> TNMMSGServ, closing with FIN",
         [](int n) { return benchBareClientToServer(n, true); }},
    };
    std::vector<std::vector<double>> rounds(configurations.size());
    for (int r = 0; r < kRounds; ++r)
        for (size_t c = 0; c < configurations.size(); ++c)
            rounds[c].push_back(configurations[c].second(each));
    std::vector<double> median;
    for (auto& figures : rounds) {
        std::sort(figures.begin(), figures.end());
        median.push_back(figures[figures.size() / 2]);
    }
    std::printf("sequential posts: %d rounds of %d, median of the rounds\n", kRounds, each);
    for (size_t c = 0; c < configurations.size(); ++c) {
        if (c == 3) std::printf("where the time goes:\n");
        std::printf("  %-40s %8.1f us/post (rounds %.1f .. %.1f)\n", configurations[c].first,
                    median[c], rounds[c].front(), rounds[c].back());
    }
    std::printf("ratio to the inline limit: %.2f (goal <= 1.10); to thread per connection: %.2f\n",
                median[2] / median[0], median[2] / median[1]);
    std::printf("server alone (bare client): %.2f x the bare exchange (goal <= 1.05)\n",
                median[3] / median[0]);
    std::printf("client alone (bare server): %.2f x the bare exchange (goal <= 1.05)\n",
                median[4] / median[0]);
    std::printf(
        "the same socket calls waiting in poll(), no event loop: %.2f x the bare exchange\n",
        median[6] / median[0]);
    std::printf("server alone on socket notifiers in a QThread: %.2f x the bare exchange\n",
                median[7] / median[0]);
    // Every bare client above resets, as TNMMsg does; the orderly close for comparison.
    std::printf("bare close by FIN instead of reset: %.2f x (inline server), %.2f x (TNMMSGServ)\n",
                median[8] / median[0], median[9] / median[3]);
    const double bareCpu = cpuMicrosPerPost([](int n) { return benchBare(false, n); }, each);
    const double transportCpu = cpuMicrosPerPost(benchTransport, each);
    std::printf("CPU per post: transport %.1f us, bare %.1f us: %.2f x (goal <= 1.2)\n",
                transportCpu, bareCpu, transportCpu / bareCpu);
    benchTimerGapsDuringPosts(posts);
    benchConcurrent();
    benchSimultaneous();
    return 0;
}
