// The CPU a mail's pairs cost each end, against bare blocking programs, in
// the same run: a 1,000-line message (1,001 pairs, each a connection, the
// closing one answered once its handler ran) from TNMMsg to a TNMMSGServ
// whose handler keeps the lines, as the inbox does, and the same pairs from
// a bare blocking client to a bare blocking server. Each receiver is a
// process of its own, so each side's CPU (every thread, user and system) is
// its own.
//
//   mail_pair_bench [rounds]   (default 5; the median round is reported)
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

constexpr int kLines = 1000;
constexpr char kClosing[] = "2002-05-12 @ 14.30'457.txt";

QByteArray lineOf(int i) {
    return "linea " + QByteArray::number(i) + " de un mensaje de prueba con un largo habitual";
}

// Answers each byte from the parent with this process's CPU so far; ends
// when the parent closes.
void answerCpu(int control) {
    char c = 0;
    if (::read(control, &c, 1) != 1) std::_Exit(0);
    const double cpu = bench::processCpuMs();
    [[maybe_unused]] const ssize_t n = ::write(control, &cpu, sizeof cpu);
}

[[noreturn]] void receive(int control, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNMMSGServ server(0, 3000);
    server.DecideReplyFor("EndMessage");
    QByteArrayList lines;
    QObject::connect(&server, &TNMMSGServ::OnMSG, &server,
                     [&](QObject*, const QByteArray& from, const QByteArray& text) {
                         if (from == "EndMessage") {
                             lines.clear();
                             server.SetReply("OK");
                         } else {
                             lines.append(text);
                         }
                     });
    const quint16 port = server.Port();
    [[maybe_unused]] const ssize_t n = ::write(control, &port, sizeof port);
    QSocketNotifier asked(control, QSocketNotifier::Read);
    QObject::connect(&asked, &QSocketNotifier::activated, [control] { answerCpu(control); });
    app.exec();
    std::_Exit(0);
}

[[noreturn]] void receiveBare(int control) {
    bench::BareServer server;  // accepts, reads, answers, closes, on one thread
    const quint16 port = server.port;
    [[maybe_unused]] const ssize_t n = ::write(control, &port, sizeof port);
    for (;;) answerCpu(control);
}

struct Child {
    int control = -1;
    pid_t pid = -1;
    quint16 port = 0;
    double cpu() const {
        const char ask = 'c';
        double value = 0;
        if (::write(control, &ask, 1) != 1 || ::read(control, &value, sizeof value) != sizeof value)
            std::exit(1);
        return value;
    }
};

template <typename Run>
Child start(Run run) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(pair[0]);
        run(pair[1]);
    }
    ::close(pair[1]);
    child.control = pair[0];
    if (::read(child.control, &child.port, sizeof child.port) != sizeof child.port) std::exit(1);
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Both receivers are made before this process has threads of its own.
    const Child program = start([&](int control) { receive(control, argc, argv); });
    const Child bare = start([](int control) { receiveBare(control); });
    QCoreApplication app(argc, argv);

    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = program.port;
    client.TimeOut = 20000;
    const QByteArray local = "127.0.0.1";
    std::vector<QByteArray> bareRequests;
    bareRequests.push_back(bench::field("BeginMessage") + bench::field(local));
    for (int i = 1; i < kLines; ++i)
        bareRequests.push_back(bench::field(local) + bench::field(lineOf(i)));
    bareRequests.push_back(bench::field("EndMessage") + bench::field(kClosing));

    auto send = [&] {
        try {
            client.DeferredReply = false;
            client.FromName = "BeginMessage";
            testing_support::waitedPost(client, local);
            client.FromName = local;
            for (int i = 1; i < kLines; ++i) testing_support::waitedPost(client, lineOf(i));
            client.DeferredReply = true;
            client.FromName = "EndMessage";
            if (!testing_support::waitedPost(client, kClosing).startsWith("OK")) std::exit(1);
        } catch (const testing_support::PostFailed&) {
            std::exit(1);
        }
    };
    auto sendBare = [&] {
        char reply[16];
        for (const QByteArray& request : bareRequests)
            if (!bench::barePost(bare.port, request, reply)) std::exit(1);
    };
    struct Cpu {
        double sender;
        double receiver;
    };
    auto measure = [](const Child& receiver, const auto& run) {
        const double receiverBefore = receiver.cpu();
        const double senderBefore = bench::processCpuMs();
        run();
        return Cpu{bench::processCpuMs() - senderBefore, receiver.cpu() - receiverBefore};
    };
    measure(program, send);  // warm-up of both
    measure(bare, sendBare);
    std::vector<double> sender, receiver, bareSender, bareReceiver, senderRatio, receiverRatio;
    for (int round = 0; round < rounds; ++round) {
        const Cpu ours = measure(program, send);
        const Cpu base = measure(bare, sendBare);
        sender.push_back(ours.sender * 1000 / (kLines + 1));
        receiver.push_back(ours.receiver * 1000 / (kLines + 1));
        bareSender.push_back(base.sender * 1000 / (kLines + 1));
        bareReceiver.push_back(base.receiver * 1000 / (kLines + 1));
        senderRatio.push_back(ours.sender / base.sender);
        receiverRatio.push_back(ours.receiver / base.receiver);
    }
    std::printf(
        "CPU per pair of a %d-line message (%d pairs), each end a process, median of %d "
        "rounds:\n",
        kLines, kLines + 1, rounds);
    std::printf("  %-40s %10s %10s\n", "", "receiver", "sender");
    std::printf("  %-40s %8.1f us %8.1f us\n", "TNMMSGServ / TNMMsg", bench::median(receiver),
                bench::median(sender));
    std::printf("  %-40s %8.1f us %8.1f us\n", "bare blocking server / client",
                bench::median(bareReceiver), bench::median(bareSender));
    std::printf("  ratio (median of the rounds' ratios)     %10.2f %10.2f (goal <= 1.3)\n",
                bench::median(receiverRatio), bench::median(senderRatio));
    ::close(program.control);
    ::close(bare.control);
    ::waitpid(program.pid, nullptr, 0);
    ::waitpid(bare.pid, nullptr, 0);
    return 0;
}
