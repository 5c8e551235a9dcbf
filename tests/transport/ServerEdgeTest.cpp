// TNMMSGServ at the edges of its raw sockets: a full delivery queue, one peer
// taking many connections, half-closes, resets, signals during the waits,
// and a client whose send cannot go at once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/LogicSupport.h"
#include "tests/support/WaitedPost.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using testing_support::waitUntil;

namespace {

const QByteArray kOK = "OK              ";
const QByteArray kError = "ERROR           ";

struct Recorder {
    explicit Recorder(TNMMSGServ& server) {
        QObject::connect(&server, &TNMMSGServ::OnMSG, &server,
                         [this](QObject*, const QByteArray& from, const QByteArray& msg) {
                             pairs.emplace_back(from, msg);
                         });
    }
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
};

}  // namespace

TEST(ServerEdge, APairThatCannotBeQueuedIsAnsweredErrorNotOK) {
    transport::ServerLimits limits;
    limits.queueByteLimit = 1000;
    TNMMSGServ server(0, 3000, nullptr, limits);
    Recorder recorder(server);
    // The owner's thread is busy (it runs no events) while three pairs come;
    // only two fit in the queue.
    std::vector<QByteArray> replies;
    std::thread clients([&] {
        for (int i = 0; i < 3; ++i)
            replies.push_back(rawPost(server.Port(), "q", QByteArray(400, char('a' + i))));
    });
    clients.join();
    EXPECT_EQ(replies, (std::vector<QByteArray>{kOK, kOK, kError}));
    // What got "OK" is handled, and nothing else.
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 2; }));
    waitUntil([] { return false; }, 100);
    ASSERT_EQ(recorder.pairs.size(), 2u);
    EXPECT_EQ(recorder.pairs[0].second, QByteArray(400, 'a'));
    EXPECT_EQ(recorder.pairs[1].second, QByteArray(400, 'b'));
    // Once delivered, there is room again.
    EXPECT_EQ(clientPost(server.Port(), "q", "again"), kOK);
}

TEST(ServerEdge, OnePeerHoldingConnectionsCannotShutOutAnother) {
    transport::ServerLimits limits;
    limits.maxConnections = 200;  // one peer alone could take every one
    TNMMSGServ server(0, 20000, nullptr, limits);
    Recorder recorder(server);
    // A flood from one address, each connection kept alive a byte at a time.
    std::vector<std::unique_ptr<RawSocket>> flood;
    const QByteArray flooder = loopbackPeer(0);
    for (int i = 0; i < limits.maxConnections; ++i) {
        flood.push_back(std::make_unique<RawSocket>(server.Port(), true, flooder.constData()));
        ASSERT_TRUE(flood.back()->connected());
        flood.back()->send("0");
    }
    auto closedCount = [&] {
        int closed = 0;
        for (auto& socket : flood) closed += socket->peerClosed() ? 1 : 0;
        return closed;
    };
    const int perPeer = limits.maxConnectionsPerPeer;
    ASSERT_TRUE(waitUntil([&] { return closedCount() == limits.maxConnections - perPeer; }));
    // Another workstation's mail goes through meanwhile...
    EXPECT_EQ(clientPost(server.Port(), "other", "through"), kOK);
    // ...while the flooder's next connection is turned away without a reply.
    EXPECT_EQ(rawPost(server.Port(), "flood", "more"), kOK) << "from 127.0.0.1, not the flooder";
    RawSocket extra(server.Port(), true, flooder.constData());
    extra.send(pairBytes("flood", "more"));
    EXPECT_EQ(extra.readUntilClosed(5000), QByteArray());
    for (auto& socket : flood) socket->send("00");
    EXPECT_EQ(closedCount(), limits.maxConnections - perPeer) << "the held ones stay open";
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 2; }));
    EXPECT_EQ(recorder.pairs[0].second, QByteArray("through"));
    EXPECT_EQ(recorder.pairs[1].second, QByteArray("more"));
}

TEST(ServerEdge, AtTheCapAPeerHoldingFewTakesThePlaceOfTheIdlestOfTheHeaviest) {
    transport::ServerLimits limits;
    limits.maxConnections = 12;
    limits.maxConnectionsPerPeer = 4;
    TNMMSGServ server(0, 20000, nullptr, limits);
    Recorder recorder(server);
    // Four peers hold 4, 3, 3 and 2 connections, each with a pair begun.
    std::vector<std::vector<std::unique_ptr<RawSocket>>> held(4);
    const int holds[] = {4, 3, 3, 2};
    for (int peer = 0; peer < 4; ++peer) {
        for (int i = 0; i < holds[peer]; ++i) {
            held[peer].push_back(
                std::make_unique<RawSocket>(server.Port(), true, loopbackPeer(peer).constData()));
            ASSERT_TRUE(held[peer].back()->connected());
            held[peer].back()->send("00");
        }
    }
    // A peer that would hold as many as the heaviest gains nothing by it:
    // turned away, and nobody loses a place. Its refusal also shows that
    // every connection before it was taken.
    RawSocket even(server.Port(), true, loopbackPeer(1).constData());
    EXPECT_EQ(even.readUntilClosed(5000), QByteArray());
    // The heaviest peer's first connection ends its pair and is answered,
    // so that its second is now the idlest; replied, it still holds its place.
    held[0][0]->send(pairBytes("", "a").mid(2));
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 1; }));
    EXPECT_EQ(held[0][0]->read(16, 5000), kOK);
    // Someone holding nothing posts and gets through...
    EXPECT_EQ(rawPost(server.Port(), "other", "through"), kOK);
    // ...in the place of exactly that idle connection.
    ASSERT_TRUE(waitUntil([&] { return held[0][1]->peerClosed(); }));
    for (int peer = 0; peer < 4; ++peer)
        for (int i = 0; i < holds[peer]; ++i)
            if (peer != 0 || i != 1) {
                EXPECT_FALSE(held[peer][i]->peerClosed()) << peer << ' ' << i;
            }
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 2; }));
    EXPECT_EQ(recorder.pairs[1].second, QByteArray("through"));
}

TEST(ServerEdge, AClientsCloseAfterItsReplyFreesItsPlaceForItsNextConnection) {
    // The server looks for a replied client's close at its next wake, which
    // may be the one that brings that client's next connection.
    transport::ServerLimits limits;
    limits.maxConnectionsPerPeer = 1;
    TNMMSGServ server(0, 3000, nullptr, limits);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(clientPost(server.Port(), "resets", QByteArray::number(i)), kOK) << i;
        ASSERT_EQ(rawPost(server.Port(), "ends", QByteArray::number(i)), kOK) << i;
    }
}

namespace {

int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

}  // namespace

TEST(ServerEdge, AConnectionClosedAfterItsReplyIsLetGoWithoutAnotherComing) {
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    const int before = openDescriptors();
    EXPECT_EQ(clientPost(server.Port(), "last", "of all"), kOK);
    EXPECT_EQ(rawPost(server.Port(), "last", "orderly"), kOK);
    // Long before the linger of 10 s.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() == before; }, 2000))
        << openDescriptors() - before << " descriptors still open";
}

TEST(ServerEdge, APeerThatHalfClosesAfterItsPairGetsTheReplyThenTheClose) {
    TNMMSGServ server(0, 3000);
    server.DecideReplyFor("EndMessage");
    Recorder recorder(server);
    QObject::connect(
        &server, &TNMMSGServ::OnMSG, &server,
        [&server](QObject*, const QByteArray&, const QByteArray&) { server.SetReply("OK"); });
    for (const QByteArray from : {"half", "EndMessage"}) {
        SCOPED_TRACE(from.constData());
        recorder.pairs.clear();
        RawSocket peer(server.Port());
        peer.send(pairBytes(from, "closed"));
        peer.finishSending();
        // The owner's loop runs, so that it can decide the deferred reply.
        ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 1; }));
        EXPECT_EQ(recorder.pairs[0].second, QByteArray("closed"));
        EXPECT_EQ(peer.readUntilClosed(5000), kOK);
    }
}

TEST(ServerEdge, ResetsDuringTheReplyLeaveTheServerServing) {
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    for (int i = 0; i < 200; ++i) {
        RawSocket peer(server.Port());
        peer.send(pairBytes("reset", QByteArray::number(i)));
        peer.resetOnClose();  // gone before the reply can be read
    }
    EXPECT_EQ(clientPost(server.Port(), "after", "resets"), kOK);
    ASSERT_TRUE(waitUntil(
        [&] { return !recorder.pairs.empty() && recorder.pairs.back().first == "after"; }));
    // A pair is delivered whole or not at all, and once. Separate connections
    // that wait for no reply carry no order between them: one whose bytes come
    // a moment after its accept is read after a later one.
    QSet<int> seen;
    for (const auto& [from, msg] : recorder.pairs) {
        if (from == "after") continue;
        EXPECT_EQ(from, QByteArray("reset"));
        bool number = false;
        const int value = msg.toInt(&number);
        EXPECT_TRUE(number && value >= 0 && value < 200) << msg.constData();
        EXPECT_FALSE(seen.contains(value)) << "delivered twice: " << value;
        seen.insert(value);
    }
}

namespace {
std::atomic<int> signalsCaught{0};
void countSignal(int) {
    ++signalsCaught;
}
}  // namespace

TEST(ServerEdge, SignalsDuringTheWaitsInterruptNothing) {
    // A handler without SA_RESTART: every wait and call it lands in sees EINTR.
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    std::atomic<bool> done{false};
    std::thread storm([&] {
        while (!done) {
            ::kill(::getpid(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kPosts = 300;
    int answered = 0;
    for (int i = 0; i < kPosts; ++i)
        if (clientPost(server.Port(), "sig", QByteArray::number(i)) == kOK) ++answered;
    const bool allDelivered =
        waitUntil([&] { return recorder.pairs.size() == static_cast<size_t>(kPosts); });
    done = true;
    storm.join();
    ::sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(answered, kPosts);
    ASSERT_TRUE(allDelivered);
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(recorder.pairs[i].second, QByteArray::number(i));
    EXPECT_GT(signalsCaught.load(), 10);
}

namespace {

// The sockets in a TCP state ("06": TIME_WAIT, "02": SYN_SENT) with the port
// at either end (/proc/net/tcp, IPv4), each as its "local remote" address pair.
QSet<QByteArray> socketsIn(const char* state, quint16 port) {
    QSet<QByteArray> found;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return found;
    const QByteArray hexPort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields[3] != state) continue;
        if (fields[1].endsWith(":" + hexPort) || fields[2].endsWith(":" + hexPort))
            found.insert(fields[1] + ' ' + fields[2]);
    }
    return found;
}

QSet<QByteArray> timeWaitSockets(quint16 port) {
    return socketsIn("06", port);
}

}  // namespace

TEST(ClientEdge, ASendThatCannotGoAtOnceIsFinishedOnceTheConnectionIsMade) {
    // A listener whose backlog is full drops the client's first SYN, so the
    // post's send finds the connection still being made (EAGAIN) and waits
    // for it; the listener then makes room, and the retried SYN gets through.
    const FullBacklogListener backlog;
    const int listener = backlog.fd();
    const quint16 port = backlog.port();
    ASSERT_TRUE(waitUntil([&] { return backlog.full(); }));

    const QByteArray from(9999, 'f');
    const QByteArray text(9999, 't');
    const QByteArray expected = pairBytes(from, text);
    QByteArray received;
    std::thread peer([&] {
        // The post's first SYN was dropped: it waits for the retried one,
        // which the room made now lets through.
        if (!QTest::qWaitFor([&] { return !socketsIn("02", port).isEmpty(); }, 5000)) return;
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char buffer[4096];
            QByteArray got;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 200) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, n);
                if (got.size() == expected.size()) break;
            }
            if (got.size() < expected.size()) {  // a filler
                ::close(fd);
                continue;
            }
            received = got;
            ::send(fd, kOK.constData(), kOK.size(), MSG_NOSIGNAL);
            char rest;
            ::recv(fd, &rest, 1, 0);  // until the client closes
            ::close(fd);
            return;
        }
    });
    TNMMsg msg;
    msg.Host = "127.0.0.1";
    msg.Port = port;
    msg.TimeOut = 10000;
    msg.FromName = from;
    EXPECT_EQ(testing_support::waitedPost(msg, text), kOK);
    peer.join();
    EXPECT_EQ(received, expected);
}

namespace {

// Those of the port that were not there before: the test's own. The server
// holds the port, so no other program's new connection can use it; what
// was there already is an earlier holder's, from another test on loopback.
int newTimeWaitSockets(quint16 port, const QSet<QByteArray>& before) {
    return static_cast<int>((timeWaitSockets(port) - before).size());
}

}  // namespace

TEST(ClientEdge, PairsLeaveNoSocketInTimeWait) {
    // A long message is one connection per line: a TIME_WAIT socket left by
    // each would run a link out of local ports.
    TNMMSGServ server(0, 3000);
    Recorder recorder(server);
    const QSet<QByteArray> before = timeWaitSockets(server.Port());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(clientPost(server.Port(), "line", QByteArray::number(i)), kOK);
    ASSERT_TRUE(waitUntil([&] { return recorder.pairs.size() == 100; }));
    // The server lets go as the client resets; give it the turn it needs.
    EXPECT_TRUE(waitUntil([&] { return newTimeWaitSockets(server.Port(), before) == 0; }, 2000))
        << newTimeWaitSockets(server.Port(), before) << " sockets in TIME_WAIT";
}

namespace {

// A peer on a thread of its own, so that it answers while the post waits on
// its socket alone, without the event loop: it takes one connection, reads
// the pair, and then does what its step says.
class ThreadPeer {
public:
    enum class Step { ReplyInTwoPieces, HalfReplyThenClose, ResetAfterThePair, Silent };
    ThreadPeer(Step step, qsizetype pairSize) {
        m_listener = loopbackListener(4, m_port);
        m_thread = std::thread([this, step, pairSize] { serve(step, pairSize); });
    }
    ~ThreadPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    ThreadPeer(const ThreadPeer&) = delete;
    ThreadPeer& operator=(const ThreadPeer&) = delete;
    quint16 port() const { return m_port; }

private:
    void serve(Step step, qsizetype pairSize) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        QByteArray got;
        char buffer[256];
        while (got.size() < pairSize) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, n);
        }
        switch (step) {
            case Step::ReplyInTwoPieces:
                ::send(fd, kOK.constData(), 8, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ::send(fd, kOK.constData() + 8, 8, MSG_NOSIGNAL);
                break;
            case Step::HalfReplyThenClose:
                ::send(fd, kOK.constData(), 8, MSG_NOSIGNAL);
                break;
            case Step::ResetAfterThePair: {
                const linger abortive{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                break;
            }
            case Step::Silent:
                ::recv(fd, buffer, 1, 0);  // until the client gives up
                break;
        }
        if (step == Step::ReplyInTwoPieces) ::recv(fd, buffer, 1, 0);  // the client closes first
        ::close(fd);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

}  // namespace

TEST(ClientEdge, APostWaitingOnItsSocketAloneEndsAsOneWaitingInTheEventLoop) {
    // A post that follows another closely waits for its reply without the
    // event loop; each ending must be what the loop's wait gives.
    struct Case {
        ThreadPeer::Step step;
        QByteArray reply;  // empty: the post fails with kind
        SockErrorKind kind;
    };
    const Case cases[] = {
        {ThreadPeer::Step::ReplyInTwoPieces, kOK, SockErrorKind::Other},
        {ThreadPeer::Step::HalfReplyThenClose, kOK.left(8), SockErrorKind::Other},
        {ThreadPeer::Step::ResetAfterThePair, "", SockErrorKind::ConnectionLost},
        {ThreadPeer::Step::Silent, "", SockErrorKind::NoReply},
    };
    TNMMSGServ server(0, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        ThreadPeer peer(c.step, pairBytes("me", "text").size());
        TNMMsg msg;
        msg.Host = "127.0.0.1";
        msg.TimeOut = 3000;
        msg.ReplyTimeOut = 50;
        msg.FromName = "me";
        msg.Port = server.Port();
        ASSERT_EQ(testing_support::waitedPost(msg, "warm"), kOK);  // the loop has just turned
        msg.Port = peer.port();
        if (c.kind == SockErrorKind::Other) {
            EXPECT_EQ(testing_support::waitedPost(msg, "text"), c.reply);
            continue;
        }
        try {
            testing_support::waitedPost(msg, "text");
            ADD_FAILURE() << "the post did not fail";
        } catch (const testing_support::PostFailed& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}
