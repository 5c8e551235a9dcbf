// Two instances posting to each other at the same moment both complete, also
// while both user-interface threads are inside a post.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <memory>

#include "tests/support/LogicSupport.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using testing_support::waitUntil;

namespace {

const QByteArray kOK = "OK              ";

}  // namespace

TEST(Crossing, TwoProcessesBothInsideAPostComplete) {
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/transport_crossing_peer"));
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    const quint16 peerPort = peer.readLine().trimmed().toUShort();
    ASSERT_NE(peerPort, 0);

    TNMMSGServ mine(0, 3000);
    std::vector<QByteArray> received;
    QByteArray myHandlersReply;
    QObject::connect(&mine, &TNMMSGServ::OnMSG,
                     [&](QObject*, const QByteArray& from, const QByteArray& msg) {
                         received.push_back(from + ": " + msg);
                         // Now both threads are inside a post: the peer's, waiting for this
                         // one's reply, and this one's, waiting for the peer's "ping" reply.
                         if (from == "pong")
                             myHandlersReply = clientPost(peerPort, "hello", "while both wait");
                     });
    // The peer answers "ping" only after its handler's own post to us is done.
    EXPECT_EQ(clientPost(peerPort, "ping", QByteArray::number(mine.Port())),
              QByteArray("PONG OK         "));
    // The peer's pair was answered before its "ping" reply left, but its
    // delivery here is a queued call that may run just after this post's
    // wait has ended.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1u; }));
    EXPECT_EQ(received[0], QByteArray("pong: from the peer"));
    EXPECT_EQ(myHandlersReply, kOK);

    clientPost(peerPort, "quit", "");
    // The post's wait runs the event loop, in which the peer's end may already
    // have been seen: waiting for a finished process fails at once.
    EXPECT_TRUE(peer.state() == QProcess::NotRunning || peer.waitForFinished(10000));
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST(Crossing, HandlersPostingToEachOtherInOneProcessComplete) {
    TNMMSGServ a(0, 250);
    TNMMSGServ b(0, 250);
    std::vector<QByteArray> log;
    QObject::connect(
        &a, &TNMMSGServ::OnMSG, [&](QObject*, const QByteArray&, const QByteArray& msg) {
            log.push_back("a got " + msg);
            if (msg == "start")
                log.push_back("a's post: " + clientPost(b.Port(), "a", "from a").trimmed());
        });
    QObject::connect(
        &b, &TNMMSGServ::OnMSG, [&](QObject*, const QByteArray&, const QByteArray& msg) {
            log.push_back("b got " + msg);
            if (msg == "from a")
                log.push_back("b's post: " + clientPost(a.Port(), "b", "from b").trimmed());
        });
    EXPECT_EQ(clientPost(a.Port(), "test", "start"), kOK);
    ASSERT_TRUE(waitUntil([&] { return log.size() == 5; }));
    // Every post completed. Deliveries never nest: a's pair from b waits
    // until a's handler (and its post) has returned.
    auto at = [&](const char* entry) {
        return std::find(log.begin(), log.end(), QByteArray(entry)) - log.begin();
    };
    ASSERT_EQ(log.size(), 5u);
    for (const char* entry :
         {"a got start", "b got from a", "b's post: OK", "a's post: OK", "a got from b"})
        EXPECT_LT(at(entry), 5) << entry;
    EXPECT_LT(at("a's post: OK"), at("a got from b"));
    EXPECT_LT(at("b got from a"), at("b's post: OK"));
}
