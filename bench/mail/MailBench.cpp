// Measures the mail path and the folder listing against baselines measured
// in the same run.
//  1. A 1,000-line message from SendMessageFile to its stored inbox file on
//     loopback (1,001 exchanges: opening, 999 lines, closing), against 1,001
//     exchanges of the same pairs through the transport alone (TNMMsg to a
//     TNMMSGServ whose handler does nothing) and 1,001 exchanges between a
//     bare POSIX client and server.
// The listing has a bench of its own (bench/listing).
//
//   mail_bench [rounds]   (default 5; the median round is reported)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/ui/Boxes.h"
#include "bench/support/BareExchange.h"
#include "bench/support/BenchTiming.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/ui/Application.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

using bench::barePost;
using bench::BareServer;
using bench::field;
using bench::median;
using bench::millisOf;

// --- The message -----------------------------------------------------------------

const int kLines = 1000;

QByteArray lineOf(int i) {
    return "linea " + QByteArray::number(i) + " de un mensaje de prueba con un largo habitual";
}

QByteArray messageBytes() {
    QByteArray bytes = "127.0.0.1\r\nAsunto del mensaje largo\r\n";
    for (int i = 2; i < kLines; ++i) bytes += lineOf(i) + "\r\n";
    return bytes;
}

// The window posting to its own servers, in a folder of its own.
struct Program : testing_support::BoxesHarness {
    Program() : BoxesHarness({.usersCfg = "127.0.0.1 Este equipo\n"}) {}
};

void benchMessage(int rounds) {
    Program program;
    const QByteArray bytes = messageBytes();
    std::vector<double> mail, transport, bare;

    TNMMSGServ server(0, 3000);
    QObject::connect(&server, &TNMMSGServ::OnMSG, [] {});
    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.TimeOut = 20000;
    BareServer bareServer;
    char reply[16];
    const QByteArray local = client.GetLocalIP();
    std::vector<QByteArray> bareRequests;
    bareRequests.push_back(field("BeginMessage") + field(local));
    for (int i = 1; i < kLines; ++i) bareRequests.push_back(field(local) + field(lineOf(i)));
    bareRequests.push_back(field("EndMessage") + field("2002-05-12 @ 14.30'457.txt"));

    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
        QFile out(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"));
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        out.close();
        QFile::remove(QStringLiteral("inbox/2002-05-12 @ 14.30'457.txt"));
        const double m = millisOf([&] {
            program.boxes->SendMessageFile("outbox\\2002-05-12 @ 14.30'457.txt");
            program.waitSent();
        });
        if (!QFile::exists(QStringLiteral("inbox/2002-05-12 @ 14.30'457.txt")) ||
            QFile::exists(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt")))
            std::fprintf(stderr, "the message was not delivered\n");
        const double t = millisOf([&] {
            client.FromName = "BeginMessage";
            testing_support::waitedPost(client, local);
            client.FromName = local;
            for (int i = 1; i < kLines; ++i) testing_support::waitedPost(client, lineOf(i));
            client.FromName = "EndMessage";
            testing_support::waitedPost(client, "2002-05-12 @ 14.30'457.txt");
        });
        const double b = millisOf([&] {
            for (const QByteArray& request : bareRequests)
                if (!barePost(bareServer.port, request, reply))
                    std::fprintf(stderr, "bare post failed\n");
        });
        if (round == 0) continue;
        mail.push_back(m);
        transport.push_back(t);
        bare.push_back(b);
    }
    const double m = median(mail), t = median(transport), b = median(bare);
    std::printf("a %d-line message, %d exchanges, median of %d rounds:\n", kLines, kLines + 1,
                rounds);
    std::printf("  SendMessageFile to the stored inbox file   %8.1f ms\n", m);
    std::printf("  the same pairs through the transport alone %8.1f ms\n", t);
    std::printf("  the same pairs, bare client and server     %8.1f ms\n", b);
    std::printf("  ratio to the transport: %.2f (goal <= 1.3); to bare sockets: %.2f\n", m / t,
                m / b);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    benchMessage(rounds);
    return 0;
}
