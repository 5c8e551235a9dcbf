// A second instance for the crossing test: its server keeps the reply to
// "ping" until its handler has posted back to the test's own server.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNMMSGServ server(0, 3000);
    server.DecideReplyFor("ping");
    QObject::connect(
        &server, &TNMMSGServ::OnMSG, [&](QObject*, const QByteArray& from, const QByteArray& msg) {
            if (from == "quit") return QCoreApplication::quit();
            if (from != "ping") return;
            TNMMsg back;
            back.Host = server.PeerAddress();
            back.Port = msg.toInt();
            back.TimeOut = 20000;
            back.FromName = "pong";
            try {
                server.SetReply("PONG " +
                                testing_support::waitedPost(back, "from the peer").trimmed());
            } catch (const testing_support::PostFailed&) {
                server.SetReply("PONG FAILED");
            }
        });
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    // Never outlive a test that went away.
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
