// Measures a 1,000-line mail over the private channel (one TLS 1.3
// connection for its 1,002 pairs) against the same mail over the plain wire
// (1,002 connections), in the same run, with the CPU used on each side. The
// receiver is a child process, so that each side's CPU is its own. Then a
// chat line to 45 users over each, posted to all at once, against 45 bare
// TLS handshakes.
//
//   secure_bench [rounds]   (default 5; the median round is reported)
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/secure/BareTls.h"
#include "bench/support/BenchTiming.h"
#include "mail/MailSender.h"
#include "mail/SecureMailSender.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"
#include "transport/SecureContext.h"
#include "transport/SecureExchanges.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

// Counts the message lines after the address line, which names the recipient: the subject and 999
// text lines make 1,000. With an opening and a closing pair that gives the 1,002 pairs printed at
// the end.
constexpr int kLines = 1000;
constexpr char kPath[] = "outbox\\2002-05-12 @ 14.30'457.txt";

// Crosses the control socket as raw bytes. That works because both ends are the same program after
// a fork, so size and layout agree.
struct Ports {
    quint16 plain = 0;
    quint16 secure = 0;
    quint16 chat = 0;
};

// The receiving side: both servers, answering the closing pair once its
// handler ran, as the window does; on each byte from the parent it answers
// its CPU so far.
[[noreturn]] void receive(int control, const QString& clave, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Every user of the chat line is this one machine, whose connections all
    // come from 127.0.0.1: the per-peer bound stands for 45 machines' here,
    // with the connections kept from one way of posting still closing as
    // the next begins.
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = 256;
    TNMMSGServ mail(0, 3000, nullptr, limits);
    TNMMSGServ chat(0, 250, nullptr, limits);
    mail.DecideReplyFor("EndMessage");
    QObject::connect(&mail, &TNMMSGServ::OnMSG, &mail,
                     [&](QObject*, const QByteArray& from, const QByteArray&) {
                         if (from == "EndMessage") mail.SetReply("OK");
                     });
    const auto identity = secure_identity::makeIdentity(-60, 3600);
    auto listener = std::make_shared<transport::SecureListener>(
        std::make_shared<secure_channel::Context>(identity, secure_channel::Context::Side::Server),
        std::make_shared<TrustStore>(clave, clave + QStringLiteral("/none.cfg")),
        std::array{mail.SecureRoute(), chat.SecureRoute()}, 3000, limits);
    mail.AttachSecure(listener);
    chat.AttachSecure(listener);
    const Ports ports{mail.Port(), listener->listen(0), chat.Port()};
    [[maybe_unused]] ssize_t n = ::write(control, &ports, sizeof ports);
    QSocketNotifier asked(control, QSocketNotifier::Read);
    QObject::connect(&asked, &QSocketNotifier::activated, [&] {
        char c = 0;
        if (::read(control, &c, 1) != 1) {
            listener.reset();
            std::_Exit(0);
        }
        const double cpu = bench::processCpuMs();
        [[maybe_unused]] ssize_t m = ::write(control, &cpu, sizeof cpu);
    });
    app.exec();
    std::_Exit(0);
}

// One byte out, one double back, blocking until it arrives. Questions are asked one at a time, so
// an answer always belongs to the byte just sent.
double receiverCpu(int control) {
    const char ask = 'c';
    double cpu = 0;
    if (::write(control, &ask, 1) != 1 || ::read(control, &cpu, sizeof cpu) != sizeof cpu)
        std::exit(1);
    return cpu;
}

// What one mail cost: the CPU values are differences between two readings, not process totals.
struct Figures {
    double wallMs;
    double senderCpuMs;
    double receiverCpuMs;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    QTemporaryDir folder;
    const QString clave = folder.path() + QStringLiteral("/clave");
    const QString peerClave = folder.path() + QStringLiteral("/peer");
    QDir().mkpath(clave);
    QDir().mkpath(peerClave);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        receive(pair[1], peerClave, argc, argv);
    }
    ::close(pair[1]);
    const int control = pair[0];
    Ports ports;
    if (::read(control, &ports, sizeof ports) != sizeof ports) return 1;

    QCoreApplication app(argc, argv);
    QDir::setCurrent(folder.path());
    QDir().mkpath(QStringLiteral("outbox"));
    QByteArray message = "127.0.0.1\r\nAsunto del mensaje largo\r\n";
    for (int i = 1; i < kLines; ++i)
        message +=
            "linea " + QByteArray::number(i) + " de un mensaje de prueba con un largo habitual\r\n";
    QFile file(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()) return 1;
    file.close();

    const auto identity = secure_identity::makeIdentity(-60, 3600);
    secure_mail::Channel channel;
    channel.context =
        std::make_shared<secure_channel::Context>(identity, secure_channel::Context::Side::Client);
    channel.trust = std::make_shared<TrustStore>(clave, clave + QStringLiteral("/none.cfg"));
    channel.port = ports.secure;

    auto measure = [&](const secure_mail::Channel* over) {
        const double receiverBefore = receiverCpu(control);
        const double senderBefore = bench::processCpuMs();
        const auto start = bench::Clock::now();
        const mail_sender::Result result =
            testing_support::waitedTransmission(over, kPath, ports.plain, "127.0.0.1");
        const double wall =
            std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
        if (!result.delivered()) {
            std::fprintf(stderr, "not delivered: %s\n", result.detail.constData());
            std::exit(1);
        }
        if (over != nullptr && result.fingerprint.isEmpty()) {
            std::fprintf(stderr, "went plain\n");
            std::exit(1);
        }
        return Figures{wall, bench::processCpuMs() - senderBefore,
                       receiverCpu(control) - receiverBefore};
    };

    measure(nullptr);  // warm-up of both paths
    measure(&channel);
    std::vector<double> plainWall, secureWall, plainSender, secureSender, plainReceiver,
        secureReceiver, ratios;
    for (int round = 0; round < rounds; ++round) {
        const Figures plain = measure(nullptr);
        const Figures secure = measure(&channel);
        plainWall.push_back(plain.wallMs);
        secureWall.push_back(secure.wallMs);
        plainSender.push_back(plain.senderCpuMs);
        secureSender.push_back(secure.senderCpuMs);
        plainReceiver.push_back(plain.receiverCpuMs);
        secureReceiver.push_back(secure.receiverCpuMs);
        ratios.push_back(secure.wallMs / plain.wallMs);
    }
    std::printf("A %d-line mail (%d pairs), median of %d rounds\n", kLines, kLines + 2, rounds);
    std::printf("  %-34s %9s %12s %14s\n", "", "wall ms", "sender CPU", "receiver CPU");
    std::printf("  %-34s %9.1f %12.1f %14.1f\n", "plain wire (one connection a pair)",
                bench::median(plainWall), bench::median(plainSender), bench::median(plainReceiver));
    std::printf("  %-34s %9.1f %12.1f %14.1f\n", "private channel (one connection)",
                bench::median(secureWall), bench::median(secureSender),
                bench::median(secureReceiver));
    std::printf("  ratio private/plain (median of the rounds' ratios): %.2f (goal <= 0.50)\n",
                bench::median(ratios));

    // A chat line to 45 users (127.0.0.2 to 127.0.0.46, all reaching the
    // child's listeners), posted to every user at once as the window's
    // fan-out does: each private post on a thread of its own
    // (secure_client::Exchanges), the plain posts side by side on this
    // thread (TNMMsg::Post). The CPU is both processes' whole: this one's
    // (every thread) and the receiver's.
    constexpr int kUsers = 45;
    const QByteArray chatLine = "una linea de charla de un largo habitual para todos";
    auto address = [](int user) { return "127.0.0." + QByteArray::number(user + 2); };
    enum class Way { Plain, FullHandshakes, Resumed, Kept };
    std::vector<std::unique_ptr<TNMMsg>> chats;
    for (int user = 0; user < kUsers; ++user) {
        auto chat = std::make_unique<TNMMsg>();
        chat->Host = address(user);
        chat->Port = ports.chat;
        chat->FromName = "127.0.0.1";
        chat->TimeOut = 250;
        chat->ReplyTimeOut = 3000;
        chats.push_back(std::move(chat));
    }
    auto chatRound = [&](Way way, bool warmUp = false) {
        // Full handshakes: a client that has met nobody, as every line was
        // before sessions were resumed.
        const auto context = way == Way::FullHandshakes
                                 ? std::make_shared<secure_channel::Context>(
                                       identity, secure_channel::Context::Side::Client)
                                 : channel.context;
        // Resumed: the sessions of the line before, its connections gone.
        if (way == Way::Resumed) context->closeConnections();
        secure_client::Exchanges exchanges;
        QEventLoop loop;
        int left = kUsers;
        bool failed = false;
        const double receiverBefore = receiverCpu(control);
        const double senderBefore = bench::processCpuMs();
        const auto start = bench::Clock::now();
        for (int user = 0; user < kUsers; ++user) {
            if (way == Way::Plain) {
                chats[static_cast<std::size_t>(user)]->Post(
                    chatLine, [&](const PostResult& result) {
                        failed = failed || !result.handedOver;
                        if (--left == 0) loop.quit();
                    });
                continue;
            }
            secure_client::Settings settings;
            settings.host = address(user);
            settings.port = ports.secure;
            settings.protocol = secure_channel::kChatProtocol;
            settings.connectMs = 250;
            settings.handshakeMs = 1000;
            settings.replyMs = 3000;
            exchanges.start(context, settings, {{"127.0.0.1", chatLine, false}},
                            [&, way, warmUp](const secure_client::Outcome& outcome) {
                                failed = failed ||
                                         outcome.step != secure_client::Outcome::Step::Done ||
                                         (!warmUp && (outcome.resumed != (way == Way::Resumed) ||
                                                      outcome.reused != (way == Way::Kept)));
                                if (--left == 0) loop.quit();
                            });
        }
        loop.exec();
        const double wall =
            std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
        const double sender = bench::processCpuMs() - senderBefore;
        const double receiver = receiverCpu(control) - receiverBefore;
        if (failed) {
            std::fprintf(stderr, "a chat post failed or did not resume as it should\n");
            std::exit(1);
        }
        return Figures{wall, sender, receiver};
    };
    // The baseline: 45 TLS 1.3 handshakes with the same certificates and
    // checks, each carrying the line and its reply, by bare blocking OpenSSL
    // calls on loopback, both ends in this process.
    bench::BareTls bareSame(identity, "X25519:P-256");  // the channel's groups
    bench::BareTls bareSystem(identity, nullptr);       // the system's configuration
    auto bareRound = [&](bench::BareTls& bare) {
        const double before = bench::processCpuMs();
        const auto start = bench::Clock::now();
        for (int user = 0; user < kUsers; ++user) {
            if (!bare.exchange("127.0.0.1", chatLine)) std::exit(1);
        }
        const double wall =
            std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
        return Figures{wall, bench::processCpuMs() - before, 0};
    };
    chatRound(Way::Plain);
    chatRound(Way::Kept, true);  // meets everyone: a full handshake each
    bareRound(bareSame);
    bareRound(bareSystem);
    constexpr int kWays = 6;
    std::vector<double> wall[kWays], cpu[kWays], ratio[kWays];
    for (int round = 0; round < rounds; ++round) {
        const Figures figures[kWays] = {
            bareRound(bareSame),     chatRound(Way::Plain), chatRound(Way::FullHandshakes),
            chatRound(Way::Resumed), chatRound(Way::Kept),  bareRound(bareSystem)};
        for (int way = 0; way < kWays; ++way) {
            wall[way].push_back(figures[way].wallMs);
            cpu[way].push_back(figures[way].senderCpuMs + figures[way].receiverCpuMs);
        }
        for (int way = 0; way < kWays; ++way) ratio[way].push_back(cpu[way].back() / cpu[0].back());
    }
    std::printf(
        "A chat line to %d users, posted to all at once as the window does; CPU of\n"
        "both processes (every thread), median of %d rounds\n",
        kUsers, rounds);
    std::printf("  %-46s %9s %9s %9s\n", "", "wall ms", "CPU ms", "CPU/bare");
    const char* names[kWays] = {"45 bare TLS 1.3 handshakes (baseline)",
                                "plain wire",
                                "private channel, a full handshake each",
                                "private channel, sessions resumed",
                                "private channel, connections kept (the program)",
                                "45 bare handshakes, the system's groups"};
    for (int way = 0; way < kWays; ++way) {
        std::printf("  %-46s %9.1f %9.1f", names[way], bench::median(wall[way]),
                    bench::median(cpu[way]));
        std::printf(" %9.2f", bench::median(ratio[way]));
        std::printf("\n");
    }
    std::printf("  the program's line: %.1f ms CPU (goal <= 15 ms), %.2f x the bare handshakes\n",
                bench::median(cpu[4]), bench::median(ratio[4]));
    ::close(control);
    ::waitpid(child, nullptr, 0);
    return 0;
}
