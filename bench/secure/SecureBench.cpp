// Measures a 1,000-line mail over the private channel (one TLS 1.3
// connection for its 1,002 pairs) against the same mail over the plain wire
// (1,002 connections), in the same run, with the CPU used on each side. The
// receiver is a child process, so that each side's CPU is its own. Then a
// chat line to 45 users over each, posted to all of them at once.
//
//   secure_bench [rounds]   (default 5; the median round is reported)
#include <sys/resource.h>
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
#include <thread>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "mail/MailSender.h"
#include "mail/SecureMailSender.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"
#include "transport/SecureContext.h"
#include "transport/SecureExchanges.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

constexpr int kLines = 1000;
constexpr char kPath[] = "outbox\\2002-05-12 @ 14.30'457.txt";

double cpuMillis() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Ports {
    quint16 plain = 0;
    quint16 secure = 0;
    quint16 chat = 0;
};

// Here the 45 users of the chat round all post from 127.0.0.1 at once,
// where each would be a machine of its own: the per-peer cap is theirs.
transport::ServerLimits chatUsersAtOnce() {
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = 64;
    return limits;
}

// The receiving side: both servers, answering the closing pair once its
// handler ran, as the window does; on each byte from the parent it answers
// its CPU so far.
[[noreturn]] void receive(int control, const QString& clave, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNMMSGServ mail(0, 3000);
    TNMMSGServ chat(0, 250);
    mail.DecideReplyFor("EndMessage");
    QObject::connect(&mail, &TNMMSGServ::OnMSG, &mail,
                     [&](QObject*, const QByteArray& from, const QByteArray&) {
                         if (from == "EndMessage") mail.SetReply("OK");
                     });
    const auto identity = secure_identity::makeIdentity(-60, 3600);
    auto listener = std::make_shared<transport::SecureListener>(
        std::make_shared<secure_channel::Context>(identity, secure_channel::Context::Side::Server),
        std::make_shared<TrustStore>(clave, clave + QStringLiteral("/none.cfg")),
        std::array{mail.SecureRoute(), chat.SecureRoute()}, 3000, chatUsersAtOnce());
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
        const double cpu = cpuMillis();
        [[maybe_unused]] ssize_t m = ::write(control, &cpu, sizeof cpu);
    });
    app.exec();
    std::_Exit(0);
}

double receiverCpu(int control) {
    const char ask = 'c';
    double cpu = 0;
    if (::write(control, &ask, 1) != 1 || ::read(control, &cpu, sizeof cpu) != sizeof cpu)
        std::exit(1);
    return cpu;
}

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
    TNMMsg client;

    auto measure = [&](const secure_mail::Channel* over) {
        const double receiverBefore = receiverCpu(control);
        const double senderBefore = cpuMillis();
        const auto start = bench::Clock::now();
        const mail_sender::Result result =
            secure_mail::transmitFile(over, client, kPath, ports.plain, "127.0.0.1");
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
        return Figures{wall, cpuMillis() - senderBefore, receiverCpu(control) - receiverBefore};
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

    // A chat line to 45 users with the private channel, one connection each
    // (127.0.0.2 to 127.0.0.46, all reaching the child's listeners), against
    // the same line on the plain wire. As the program's fan-out does, every
    // user's post runs at once: on the plain wire as the window's clients
    // post (started together, ended from the event loop), on the channel
    // each on a thread of its own, as transport/SecureExchanges runs them.
    // The round ends when the last post has its answer.
    constexpr int kUsers = 45;
    const QByteArray chatLine = "una linea de charla de un largo habitual para todos";
    auto address = [](int user) { return "127.0.0." + QByteArray::number(user + 2); };
    auto securePost = [&](int user) {
        secure_client::Settings settings;
        settings.host = address(user);
        settings.port = ports.secure;
        settings.protocol = secure_channel::kChatProtocol;
        settings.connectMs = 250;
        settings.handshakeMs = 1000;
        settings.replyMs = 3000;
        const auto outcome =
            secure_client::post(channel.context, settings, {{"127.0.0.1", chatLine, false}});
        if (outcome.step != secure_client::Outcome::Step::Done) {
            std::fprintf(stderr, "secure post to user %d: step %d\n", user,
                         static_cast<int>(outcome.step));
            std::_Exit(1);
        }
    };
    auto chatRound = [&](bool secure) {
        const auto start = bench::Clock::now();
        if (secure) {
            std::vector<std::thread> posts;
            posts.reserve(kUsers);
            for (int user = 0; user < kUsers; ++user)
                posts.emplace_back([&securePost, user] { securePost(user); });
            for (std::thread& post : posts) post.join();
        } else {
            std::vector<std::unique_ptr<TNMMsg>> clients;
            int ended = 0;
            QEventLoop loop;
            for (int user = 0; user < kUsers; ++user) {
                auto chat = std::make_unique<TNMMsg>();
                chat->Host = address(user);
                chat->Port = ports.chat;
                chat->FromName = "127.0.0.1";
                chat->TimeOut = 250;
                chat->ReplyTimeOut = 3000;
                chat->Post(chatLine, [&](const PostResult& result) {
                    if (!result.handedOver) {
                        std::fprintf(stderr, "plain post: %s\n", result.error.c_str());
                        std::_Exit(1);
                    }
                    if (++ended == kUsers) loop.quit();
                });
                clients.push_back(std::move(chat));
            }
            if (ended < kUsers) loop.exec();
        }
        return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
    };
    chatRound(false);
    chatRound(true);
    std::vector<double> plainChat, secureChat;
    for (int round = 0; round < rounds; ++round) {
        plainChat.push_back(chatRound(false));
        secureChat.push_back(chatRound(true));
    }
    std::printf(
        "A chat line to %d users, all posted at once as the fan-out does, median of %d "
        "rounds\n",
        kUsers, rounds);
    std::printf("  plain wire       %7.1f ms (%.0f us a user)\n", bench::median(plainChat),
                bench::median(plainChat) * 1000 / kUsers);
    std::printf("  private channel  %7.1f ms (%.0f us a user), ratio %.2f\n",
                bench::median(secureChat), bench::median(secureChat) * 1000 / kUsers,
                bench::median(secureChat) / bench::median(plainChat));
    ::close(control);
    ::waitpid(child, nullptr, 0);
    return 0;
}
