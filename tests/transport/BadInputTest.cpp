// A running server against input no well-behaved client sends. After each
// case a normal post still gets its reply, no incomplete pair was delivered,
// and memory stays bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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

// Limits small enough that the cases reach them in a fraction of a second.
transport::ServerLimits smallLimits() {
    transport::ServerLimits limits;
    limits.exchangeLimitMs = 1000;
    limits.lingerMs = 1500;
    limits.decisionLimitMs = 500;
    return limits;
}

class BadInput : public ::testing::Test {
protected:
    void start(int timeOutMs, const transport::ServerLimits& limits = smallLimits()) {
        server = std::make_unique<TNMMSGServ>(0, timeOutMs, nullptr, limits);
        QObject::connect(server.get(), &TNMMSGServ::OnMSG, server.get(),
                         [this](QObject*, const QByteArray& from, const QByteArray& msg) {
                             delivered.emplace_back(from, msg);
                         });
    }
    void SetUp() override {
        start(250);
        memoryBefore = residentKiB();
    }

    // A normal post, answered while whatever the case left behind goes on.
    void expectNormalPostWorks() {
        TNMMsg msg;
        msg.Host = "127.0.0.1";
        msg.Port = server->Port();
        msg.TimeOut = 2000;
        msg.FromName = "normal";
        const QByteArray text = "post " + QByteArray::number(++normalPosts);
        EXPECT_EQ(testing_support::waitedPost(msg, text), kOK);
        EXPECT_TRUE(
            waitUntil([&] { return !delivered.empty() && delivered.back().second == text; }));
    }

    // Only the normal posts ever reach the handler.
    void expectOnlyNormalPairsDelivered() {
        ASSERT_EQ(delivered.size(), static_cast<size_t>(normalPosts));
        for (int i = 0; i < normalPosts; ++i) {
            EXPECT_EQ(delivered[i].first, QByteArray("normal"));
            EXPECT_EQ(delivered[i].second, "post " + QByteArray::number(i + 1));
        }
    }

    void expectMemoryBounded(long allowanceKiB) {
#if defined(__SANITIZE_ADDRESS__)
        (void)allowanceKiB;  // the sanitizer holds freed memory back on purpose
#else
        EXPECT_LT(residentKiB() - memoryBefore, allowanceKiB);
#endif
    }

    std::unique_ptr<TNMMSGServ> server;
    std::vector<std::pair<QByteArray, QByteArray>> delivered;
    int normalPosts = 0;
    long memoryBefore = 0;
};

}  // namespace

TEST_F(BadInput, MalformedOrUnfinishedExchangesAreDroppedWithoutReply) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool closeAfterSending;
    };
    const std::vector<Case> cases = {
        {"length with a letter", "00a1xyz", false},
        {"negative length", "-001x", false},
        {"length with a blank", " 123abc", false},
        {"second length not digits", "0003abc0x03abc", false},
        {"length beyond what follows, then close", "0010abc", true},
        {"second field short, then close", "0003abc0010xy", true},
        {"only part of a length, then close", "00", true},
        {"nothing at all", "", false},
        {"first field only, then silence", "0003abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket bad(server->Port());
        ASSERT_TRUE(bad.connected());
        bad.send(c.bytes);
        if (c.closeAfterSending) bad.finishSending();
        // The normal client is served while the bad one is still connected.
        if (!c.closeAfterSending) expectNormalPostWorks();
        EXPECT_EQ(bad.readUntilClosed(5000), QByteArray()) << "closed without a reply";
        expectNormalPostWorks();
    }
    waitUntil([] { return false; }, 100);
    expectOnlyNormalPairsDelivered();
}

TEST_F(BadInput, AByteAtATimeIsDroppedWhenTheExchangeLimitPasses) {
    start(300);  // a byte every 100 ms keeps within the silence bound
    RawSocket slow(server->Port());
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        for (const char c : pairBytes("slow", "abcdefghij")) {
            if (!slow.send(QByteArray(1, c))) break;
            if (slow.readUntilClosed(100)) {
                closed = true;
                return;
            }
        }
    });
    expectNormalPostWorks();
    ASSERT_TRUE(waitUntil([&] { return closed.load(); }, 15000));
    trickle.join();
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
}

TEST_F(BadInput, FiveHundredIdleConnectionsDelayNobody) {
    std::vector<std::unique_ptr<RawSocket>> idle;
    // From many peers, each under its own cap, as idle workstations would be.
    for (int i = 0; i < 500; ++i) {
        // Now and then one connect of this burst ends in ECONNRESET (about
        // one run in ten, the 250th socket or so): the setup tries it again,
        // as a workstation would; what is checked is how the server treats
        // the connections it has.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto socket =
                std::make_unique<RawSocket>(server->Port(), true, loopbackPeer(i % 20).constData());
            if (!socket->connected()) continue;
            idle.push_back(std::move(socket));
            break;
        }
        ASSERT_EQ(idle.size(), static_cast<std::size_t>(i + 1)) << "connection " << i;
    }
    expectNormalPostWorks();
    for (auto& socket : idle) EXPECT_EQ(socket->readUntilClosed(5000), QByteArray());
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
    expectMemoryBounded(32 * 1024);
}

TEST_F(BadInput, ConnectionsPastTheCapAreClosedAtOnce) {
    transport::ServerLimits limits = smallLimits();
    limits.maxConnections = 100;
    start(20000, limits);  // so the idle ones outlive the test's checks
    constexpr int kExtra = 20;
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < limits.maxConnections + kExtra; ++i)
        sockets.push_back(
            std::make_unique<RawSocket>(server->Port(), true, loopbackPeer(i % 20).constData()));
    auto closedOnes = [&] {
        std::vector<RawSocket*> closed;
        for (auto& socket : sockets)
            if (socket->peerClosed()) closed.push_back(socket.get());
        return closed;
    };
    // Exactly the connections past the cap are closed, without a reply; the
    // others stay open.
    EXPECT_TRUE(waitUntil([&] { return closedOnes().size() >= kExtra; }, 10000));
    waitUntil([] { return false; }, 300);
    const std::vector<RawSocket*> closed = closedOnes();
    EXPECT_EQ(closed.size(), static_cast<size_t>(kExtra));
    for (RawSocket* socket : closed) EXPECT_EQ(socket->readUntilClosed(1000), QByteArray());
    sockets.clear();
    // Once they are gone, a normal post gets through again (the server may
    // still be counting the closed ones out for a moment).
    EXPECT_TRUE(waitUntil(
        [&] {
            const QByteArray text = "post " + QByteArray::number(normalPosts + 1);
            if (rawPost(server->Port(), "normal", text) != kOK) return false;
            ++normalPosts;
            return true;
        },
        5000));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == static_cast<size_t>(normalPosts); }));
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
}

TEST_F(BadInput, RunningOutOfDescriptorsDoesNotStopTheServerForGood) {
    // Every descriptor taken: the server cannot accept the clients waiting in
    // its backlog. Once descriptors are free again it must serve them.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) hogs.push_back(fd);
    constexpr int kWaiting = 5;
    for (int i = 0; i < kWaiting; ++i) ::close(hogs[hogs.size() - 1 - i]);
    hogs.resize(hogs.size() - kWaiting);
    // The clients' own descriptors are made first, so none is left to accept with.
    std::vector<int> waiting;
    for (int i = 0; i < kWaiting; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kWaiting; ++i) {
        ASSERT_EQ(::connect(waiting[i], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const QByteArray pair = pairBytes("waiting", QByteArray::number(i));
        ASSERT_EQ(::send(waiting[i], pair.constData(), pair.size(), 0), pair.size());
    }
    waitUntil([] { return false; }, 300);  // the server fails to accept meanwhile
    for (const int fd : hogs) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const int fd : waiting) {
        char reply[16];
        EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 16);
        EXPECT_EQ(QByteArray(reply, 16), kOK);
        ::close(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == kWaiting; }));
    delivered.clear();
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
}

TEST_F(BadInput, AFloodOfTenThousandPostsIsAnsweredAndDeliveredExactlyOnce) {
    // Sixteen workstations, each posting as fast as it can.
    constexpr int kClients = 16;
    constexpr int kEach = 625;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            const QByteArray source = loopbackPeer(c);
            for (int i = 0; i < kEach; ++i)
                if (rawPost(server->Port(), "flood" + QByteArray::number(c), QByteArray::number(i),
                            source.constData()) == kOK)
                    ++answered;
        });
    EXPECT_TRUE(waitUntil([&] { return delivered.size() == kClients * kEach; }, 120000));
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered.load(), kClients * kEach);
    // Each client's pairs arrive once each, in the order they completed.
    std::map<QByteArray, int> next;
    for (const auto& [from, msg] : delivered)
        EXPECT_EQ(msg.toInt(), next[from]++) << from.constData();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(next["flood" + QByteArray::number(c)], kEach);
    delivered.clear();
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
    expectMemoryBounded(64 * 1024);
}

TEST_F(BadInput, AClientThatNeverReadsItsReplyIsClosedAfterTheGrace) {
    RawSocket lazy(server->Port());
    lazy.send(pairBytes("lazy", "never reads"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    delivered.clear();
    expectNormalPostWorks();
    // It keeps the connection; the server lets go when the linger passes.
    EXPECT_FALSE(lazy.peerClosed());
    const std::optional<QByteArray> rest = lazy.readUntilClosed(5000);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, kOK);  // the reply was there all along
    expectNormalPostWorks();
    expectOnlyNormalPairsDelivered();
}
