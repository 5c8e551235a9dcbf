// TNMMSGServ: delivery of pairs to the owner's thread, one at a time and in
// completion order; replies that never wait for the owner; deferred replies.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/LogicSupport.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"
#include "transport/PairListener.h"

using testing_support::waitUntil;

namespace {

// Replies are compared as whole 16-byte blocks, the text padded with blanks: "OK" and 14 of them
// here, "ERROR" and 11 below.
const QByteArray kOK = "OK              ";
const QByteArray kError = "ERROR           ";

// One delivered pair with what held during its delivery: the peer address is read from the server
// inside the handler, and the thread is compared there too, since neither could be checked
// afterwards.
struct Delivered {
    QByteArray from;
    QByteArray msg;
    QByteArray peer;
    bool onOwnerThread;
};

// Records every pair the server delivers.
struct Recorder {
    // The connection has the server as its context, so it ends with the server and not with the
    // recorder. The lambda holds this: a recorder must not be moved, nor be gone while pairs are
    // still being delivered.
    explicit Recorder(TNMMSGServ& server) {
        QObject::connect(
            &server, &TNMMSGServ::OnMSG, &server,
            [this, &server](QObject* sender, const QByteArray& from, const QByteArray& msg) {
                EXPECT_EQ(sender, &server);
                pairs.push_back(
                    {from, msg, server.PeerAddress(), QThread::currentThread() == server.thread()});
                // The pair is recorded before the hook runs, so a hook that looks at pairs finds
                // its own already counted.
                if (onPair) onPair(from, msg);
            });
    }
    std::vector<Delivered> pairs;
    // Optional, and may be replaced between pairs. What it captures by reference must live until
    // the last pair that can reach it.
    std::function<void(const QByteArray&, const QByteArray&)> onPair;
};

}  // namespace

TEST(Server, RepliesOKAndDeliversEachPairOnceOnTheOwnerThreadInOrder) {
    // Port 0 lets the system pick a free port, so tests do not collide; Port() tells which one it
    // was.
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(clientPost(server.Port(), "me", "line " + QByteArray::number(i)), kOK);
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 20; }));
    // The condition cannot come true, so this just runs the loop for 50 ms: a pair delivered twice
    // would show up now and break the count of 20.
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(recorder.pairs.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(recorder.pairs[i].from, QByteArray("me"));
        EXPECT_EQ(recorder.pairs[i].msg, "line " + QByteArray::number(i));
        EXPECT_EQ(recorder.pairs[i].peer, QByteArray("127.0.0.1"));
        EXPECT_TRUE(recorder.pairs[i].onOwnerThread);
    }
}

TEST(Server, DeliversEmptyAndLongestFieldsAsTheyCame) {
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    EXPECT_EQ(rawPost(server.Port(), "", ""), kOK);
    // 9999 is the largest length that four decimal digits can state. The byte E9 lies outside
    // ASCII, so a text conversion on the way would change it.
    EXPECT_EQ(rawPost(server.Port(), QByteArray(9999, 'a'), QByteArray(9999, '\xe9')), kOK);
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 2; }));
    EXPECT_EQ(recorder.pairs[0].from, QByteArray());
    EXPECT_EQ(recorder.pairs[0].msg, QByteArray());
    EXPECT_EQ(recorder.pairs[1].from, QByteArray(9999, 'a'));
    EXPECT_EQ(recorder.pairs[1].msg, QByteArray(9999, '\xe9'));
}

// The handler of pair "0" stays in a nested event loop while pairs 1 to 5 arrive. They must be
// answered at once but wait in the queue until that handler returns.
TEST(Server, AnswersWhileTheOwnerIsBusyAndNeverDeliversReentrantly) {
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    int depth = 0;
    int deepest = 0;
    std::atomic<int> answered{0};
    std::thread others;
    recorder.onPair = [&](const QByteArray&, const QByteArray& msg) {
        // A pair delivered inside another's handler would raise depth to 2, and deepest keeps that
        // peak after depth has gone down again.
        deepest = std::max(deepest, ++depth);
        if (msg == "0") {
            // A modal box or a post of the handler's own: a nested loop that
            // runs until five more clients all have their replies.
            others = std::thread([&] {
                for (int i = 1; i <= 5; ++i)
                    if (rawPost(server.Port(), "c", QByteArray::number(i)) == kOK) ++answered;
            });
            // This wait runs the owner's event loop inside the handler, which is the very chance a
            // reentrant delivery would need. The count is atomic because the other thread raises
            // it.
            EXPECT_TRUE(waitUntil([&] { return answered == 5; }, 10000));
            EXPECT_EQ(recorder.pairs.size(), 1u);
        }
        --depth;
    };
    EXPECT_EQ(rawPost(server.Port(), "c", "0"), kOK);
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 6; }, 15000));
    // Pair "0" comes first and its handler starts the thread, so with six pairs recorded there is
    // a thread to join.
    others.join();
    EXPECT_EQ(deepest, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(recorder.pairs[i].msg, QByteArray::number(i));
}

TEST(Server, ABacklogIsDeliveredInSlicesThatLetTheEventLoopRun) {
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    // Pairs that pile up while the owner is busy elsewhere.
    std::thread clients([&] {
        for (int i = 0; i < 200; ++i) rawPost(server.Port(), "c", QByteArray::number(i));
    });
    // Joining blocks the owner's thread without running its events, so the pairs are answered but
    // pile up undelivered until the wait below.
    clients.join();
    int ticks = 0;
    QTimer timer;
    // An interval of 0 makes the timer fire whenever the event loop gets a turn, so ticks counts
    // those turns.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    std::vector<int> ticksAtPair;
    // A handler slow enough that the backlog outlasts one slice.
    recorder.onPair = [&](const QByteArray&, const QByteArray&) {
        ticksAtPair.push_back(ticks);
        QThread::msleep(1);
    };
    timer.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 200; }, 15000));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(recorder.pairs[i].msg, QByteArray::number(i));
    // If the whole backlog went out in one go, the first and last pair would see the same tick
    // count.
    EXPECT_GT(ticksAtPair.back(), ticksAtPair.front()) << "the timer never ran during the backlog";
}

TEST(Server, LetsTheHandlerDecideTheReplyOfChosenPairs) {
    TNMMSGServ server(0, 3000);
    server.DecideReplyFor("EndMessage");
    Recorder recorder(server);
    struct Case {
        QByteArray given;  // what the handler passes to SetReply; null: nothing
        QByteArray expected;
    };
    // The four cases: a short reply is padded to 16 bytes, no SetReply call gives ERROR, ERROR can
    // be given outright, and 20 characters are cut to the first 16.
    const std::vector<Case> cases = {{"OK", kOK},
                                     {QByteArray(), kError},
                                     {"ERROR", kError},
                                     {"0123456789abcdefghij", "0123456789abcdef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.constData());
        bool handled = false;
        recorder.onPair = [&](const QByteArray& from, const QByteArray&) {
            // Other pairs can reach this hook: "line", and the "EndMessageX" of the round before,
            // whose reply did not wait for its delivery.
            if (from != "EndMessage") return;
            handled = true;
            if (!c.given.isNull()) server.SetReply(c.given);
        };
        EXPECT_EQ(clientPost(server.Port(), "line", "before"), kOK);
        EXPECT_EQ(clientPost(server.Port(), "EndMessage", "name.txt"), c.expected);
        // No wait is needed: the reply to a chosen name is decided by the handler, so the handler
        // has run once the reply is here.
        EXPECT_TRUE(handled);
        // SetReply outside a decided pair changes nothing.
        recorder.onPair = [&](const QByteArray&, const QByteArray&) { server.SetReply("NO"); };
        // The name merely begins with the chosen one. Were names matched by their beginning, the
        // reply would be "NO" instead of OK.
        EXPECT_EQ(clientPost(server.Port(), "EndMessageX", "other"), kOK);
    }
}

// The handler of "line" blocks delivery until the client of "EndMessage" has its reply, so that
// reply can come only from the 500 ms limit. The pair itself is delivered after the handler
// returns.
TEST(Server, GivesUpOnADeferredReplyAfterTheDecisionLimitButStillDeliversThePair) {
    transport::ServerLimits limits;
    limits.decisionLimitMs = 500;
    TNMMSGServ server(0, 3000, nullptr, limits);
    server.DecideReplyFor("EndMessage");
    Recorder recorder(server);
    QByteArray deferredReply;
    std::atomic<bool> replied{false};
    std::thread closing;
    recorder.onPair = [&](const QByteArray& from, const QByteArray&) {
        // By now the client has been answered ERROR, so this decision comes too late to change its
        // reply.
        if (from == "EndMessage") return server.SetReply("OK");
        // The owner is stuck in a nested loop well past the limit while the
        // closing pair comes in.
        closing = std::thread([&] {
            deferredReply = rawPost(server.Port(), "EndMessage", "name.txt");
            replied = true;
        });
        EXPECT_TRUE(waitUntil([&] { return replied.load(); }, 15000));
    };
    EXPECT_EQ(rawPost(server.Port(), "line", "x"), kOK);
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 2; }, 20000));
    // The other thread writes deferredReply, so it is read only after the join.
    closing.join();
    EXPECT_EQ(deferredReply, kError);
    EXPECT_EQ(recorder.pairs[1].from, QByteArray("EndMessage"));
}

TEST(Server, ThrowsWhenThePortIsTaken) {
    TNMMSGServ first(0, 3000);
    try {
        TNMMSGServ second(first.Port(), 3000);
        FAIL() << "a second server listened on the same port";
    } catch (const transport::ListenError& error) {
        // The start-up error names the port to the user.
        EXPECT_EQ(error.port(), first.Port());
    }
    // The first one still serves.
    EXPECT_EQ(clientPost(first.Port(), "me", "still here"), kOK);
}

TEST(Server, IsSafelyDestroyedByAHandlerWithPairsStillQueued) {
    // The owner is the server's parent, so resetting it in the handler deletes the server in the
    // middle of its own signal.
    auto owner = std::make_unique<QObject>();
    QPointer<TNMMSGServ> server = new TNMMSGServ(0, 3000, owner.get());
    // Kept apart because the server is gone when the port is tried again at the end.
    const quint16 port = server->Port();
    int delivered = 0;
    QObject::connect(server, &TNMMSGServ::OnMSG, [&] {
        ++delivered;
        owner.reset();
    });
    // Several pairs complete before the owner's thread gets to any of them.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rawPost(port, "c", "x"), kOK);
    // The first delivery destroys the server; none can follow it.
    EXPECT_TRUE(waitUntil([&] { return server.isNull(); }));
    // Five pairs were answered and queued, yet four of them must vanish with the server.
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(rawPost(port, "c", "x"), QByteArray());  // nobody listens any more
}

TEST(Server, IsSafelyDestroyedWithConnectionsHalfwayAndRepliesPending) {
    // Declared outside the block so that the client ends outlive the server and can see how it
    // closes them.
    std::vector<std::unique_ptr<RawSocket>> sockets;
    {
        TNMMSGServ server(0, 3000);
        server.DecideReplyFor("EndMessage");
        sockets.push_back(std::make_unique<RawSocket>(server.Port()));
        // States five bytes and sends two, which leaves this connection in the middle of a field.
        sockets.back()->send("0005ab");
        sockets.push_back(std::make_unique<RawSocket>(server.Port()));
        // A complete pair whose reply stays undecided, because the owner runs no events before the
        // server is destroyed.
        sockets.back()->send(pairBytes("EndMessage", "x.txt"));
        sockets.push_back(std::make_unique<RawSocket>(server.Port()));
        sockets.back()->send(pairBytes("line", "x"));
        EXPECT_EQ(sockets.back()->read(16, 5000), kOK);
    }
    // Each client must see a plain close: no late reply to the pending pair, and nothing after the
    // OK already read.
    for (auto& socket : sockets) EXPECT_EQ(socket->readUntilClosed(5000), QByteArray());
}

TEST(Server, PeerAddressIsPlainDottedIPv4) {
    // An IPv4 peer in its IPv6-mapped form must come out like a plain IPv4 one, while a true IPv6
    // address, having no dotted form, gives an empty result.
    EXPECT_EQ(transport::dottedIPv4(QHostAddress(QStringLiteral("::ffff:10.1.2.3"))),
              QByteArray("10.1.2.3"));
    EXPECT_EQ(transport::dottedIPv4(QHostAddress(QStringLiteral("192.168.0.254"))),
              QByteArray("192.168.0.254"));
    EXPECT_EQ(transport::dottedIPv4(QHostAddress(QStringLiteral("fe80::1"))), QByteArray());
    // Every width of each part, and the ends of the range.
    for (const char* dotted : {"0.0.0.0", "255.255.255.255", "100.10.1.0", "9.99.199.200"})
        EXPECT_EQ(transport::dottedIPv4(QHostAddress(QString::fromLatin1(dotted))),
                  QByteArray(dotted));
}
