// TNMMsg: what it puts on the wire, what it returns, how it fails, and that
// the program goes on handling events while a post waits.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

#include "tests/support/LogicSupport.h"
#include "tests/support/WaitedPost.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testing_support::RefusingPort;
using testing_support::waitUntil;

namespace {

// A peer on this thread that records what arrives and answers as told; it
// runs inside the post's own wait, which shows the wait handles events.
class ScriptedPeer : public QObject {
public:
    enum class Answer { Reply, ReplyAndClose, ResetAtOnce, Silent };
    ScriptedPeer(Answer answer, QByteArray reply, qsizetype expect)
        : m_answer(answer), m_reply(std::move(reply)), m_expect(expect) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            ++connections;
            if (m_answer == Answer::ResetAtOnce) {
                const linger abortive{1, 0};
                ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                             &abortive, sizeof abortive);
                return socket->close();
            }
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                received += socket->readAll();
                if (received.size() < m_expect || m_answer == Answer::Silent) return;
                socket->write(m_reply);
                if (m_answer == Answer::ReplyAndClose) socket->disconnectFromHost();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
    Answer m_answer;
    QByteArray m_reply;
    qsizetype m_expect;
};

std::unique_ptr<TNMMsg> client(quint16 port, int timeOut = 3000) {
    auto msg = std::make_unique<TNMMsg>();
    msg->Host = "127.0.0.1";
    msg->Port = port;
    msg->TimeOut = timeOut;
    return msg;
}

QByteArray allBytesButZero() {
    QByteArray bytes;
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
}

// The kind of the failure of one post; Other when the post did not fail.
SockErrorKind failureKind(TNMMsg& msg, const QByteArray& text) {
    try {
        testing_support::waitedPost(msg, text);
        ADD_FAILURE() << "the post did not fail";
    } catch (const testing_support::PostFailed& error) {
        return error.kind();
    }
    return SockErrorKind::Other;
}

struct WireCase {
    const char* name;
    QByteArray from;
    QByteArray text;
    QByteArray expected;
};

}  // namespace

TEST(WaitedPost, SendsBothFieldsLengthPrefixedAndReturnsTheReply) {
    const std::vector<WireCase> cases = {
        {"mail opening pair", "BeginMessage", "10.0.0.7", "0012BeginMessage000810.0.0.7"},
        {"empty fields", "", "", "00000000"},
        {"every byte but zero, unconverted", "x", allBytesButZero(),
         "0001x0255" + allBytesButZero()},
        {"longest field", QByteArray(9999, 'f'), "t", "9999" + QByteArray(9999, 'f') + "0001t"},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(ScriptedPeer::Answer::Reply, "OK              ", c.expected.size());
        auto msg = client(peer.port());
        msg->FromName = c.from;
        EXPECT_EQ(testing_support::waitedPost(*msg, c.text), QByteArray("OK              "));
        EXPECT_EQ(peer.received, c.expected);
    }
}

TEST(WaitedPost, ReturnsAShortOrEmptyReplyWhenTheServerClosesFirst) {
    struct Case {
        ScriptedPeer::Answer answer;
        QByteArray reply;
        QByteArray expected;
    };
    for (const Case& c :
         {Case{ScriptedPeer::Answer::ReplyAndClose, "OK", "OK"},
          Case{ScriptedPeer::Answer::ReplyAndClose, "", ""},
          Case{ScriptedPeer::Answer::Reply, "0123456789abcdefXYZ", "0123456789abcdef"}}) {
        SCOPED_TRACE(c.reply.constData());
        ScriptedPeer peer(c.answer, c.reply, 13);
        auto msg = client(peer.port());
        msg->FromName = "me";
        EXPECT_EQ(testing_support::waitedPost(*msg, "hello"), c.expected);
    }
}

TEST(WaitedPost, FailsWhenTheServerResetsTheConnection) {
    // A server that gave the pair up: no reply, not even an empty one.
    ScriptedPeer peer(ScriptedPeer::Answer::ResetAtOnce, {}, 13);
    auto msg = client(peer.port());
    msg->FromName = "me";
    EXPECT_EQ(failureKind(*msg, "hello"), SockErrorKind::ConnectionLost);
}

TEST(WaitedPost, RefusesAFieldOver9999BytesBeforeSendingAnything) {
    ScriptedPeer peer(ScriptedPeer::Answer::Reply, "OK              ", 1);
    auto msg = client(peer.port());
    msg->FromName = QByteArray(10000, 'f');
    EXPECT_EQ(failureKind(*msg, "t"), SockErrorKind::FieldTooLong);
    msg->FromName = "f";
    EXPECT_EQ(failureKind(*msg, QByteArray(10000, 't')), SockErrorKind::FieldTooLong);
    // Give a connection, had one been made, the time to show up.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(peer.connections, 0);
}

TEST(WaitedPost, FailsWhenTheConnectionIsRefused) {
    const RefusingPort closed;
    auto msg = client(closed.port);
    EXPECT_EQ(failureKind(*msg, "nobody listens"), SockErrorKind::Refused);
}

TEST(WaitedPost, FailsWhenNoConnectionIsMadeWithinTimeOut) {
    // A listener whose backlog is full drops new connection attempts, so the
    // connection stays pending, as with a host that does not answer.
    const FullBacklogListener backlog;
    const quint16 port = backlog.port();
    ASSERT_TRUE(waitUntil([&] { return backlog.full(); }));

    auto msg = client(port, 300);
    bool ticked = false;
    QTimer::singleShot(50, [&] { ticked = true; });
    EXPECT_EQ(failureKind(*msg, "x"), SockErrorKind::ConnectTimedOut);
    EXPECT_TRUE(ticked);
}

TEST(WaitedPost, KeepsHandlingEventsWhileTheReplyIsAwaitedAndBoundsThatWait) {
    ScriptedPeer peer(ScriptedPeer::Answer::Silent, "", 1);
    auto msg = client(peer.port(), 400);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    EXPECT_EQ(failureKind(*msg, "never answered"), SockErrorKind::NoReply);
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(peer.connections, 1);
}

// Post: several exchanges of one client under way together, each ending on
// its own, never inside the call that started it.
namespace {

struct Ended {
    int calls = 0;
    PostResult result;
    std::function<void(const PostResult&)> record() {
        return [this](const PostResult& r) {
            ++calls;
            result = r;
        };
    }
};

}  // namespace

TEST(Post, PostsOfOneClientRunTogetherAndEachEndsWithItsOwnResult) {
    ScriptedPeer answering(ScriptedPeer::Answer::Reply, "OK              ", 15);
    ScriptedPeer silent(ScriptedPeer::Answer::Silent, "", 1);
    const RefusingPort closed;
    auto msg = client(answering.port());
    msg->FromName = "me";
    msg->ReplyTimeOut = 60000;
    Ended toAnswering, toSilent, toClosed, tooLong;
    msg->Post("hello", toAnswering.record());
    msg->Port = silent.port();
    msg->Post("hello", toSilent.record());
    msg->Port = closed.port;
    msg->Post("hello", toClosed.record());
    msg->Post(QByteArray(10000, 't'), tooLong.record());
    EXPECT_EQ(toAnswering.calls + toSilent.calls + toClosed.calls + tooLong.calls, 0);

    // The silent peer holds only its own post.
    ASSERT_TRUE(waitUntil([&] { return toAnswering.calls && toClosed.calls && tooLong.calls; }));
    EXPECT_TRUE(toAnswering.result.handedOver);
    EXPECT_EQ(toAnswering.result.reply, QByteArray("OK              "));
    EXPECT_EQ(answering.received, QByteArray("0002me0005hello"));  // as PostIt sends it
    EXPECT_FALSE(toClosed.result.handedOver);
    EXPECT_EQ(toClosed.result.kind, SockErrorKind::Refused);
    EXPECT_FALSE(tooLong.result.handedOver);
    EXPECT_EQ(tooLong.result.kind, SockErrorKind::FieldTooLong);
    ASSERT_TRUE(waitUntil([&] { return silent.connections == 1; }));
    EXPECT_EQ(toSilent.calls, 0);

    // Its client going ends it, once, as unwound.
    msg.reset();
    EXPECT_EQ(toSilent.calls, 1);
    EXPECT_EQ(toSilent.result.kind, SockErrorKind::Aborted);
    EXPECT_EQ(toAnswering.calls + toClosed.calls + tooLong.calls, 3);
}

TEST(Post, AnEndThatDestroysTheClientStillLetsEveryOtherPostEndOnce) {
    const RefusingPort closed;
    ScriptedPeer silent(ScriptedPeer::Answer::Silent, "", 1);
    auto msg = client(closed.port);
    Ended first, second, running;
    msg->Post("a", [&](const PostResult& r) {
        first.record()(r);
        msg.reset();
    });
    msg->Post("b", second.record());
    msg->Port = silent.port();
    msg->ReplyTimeOut = 60000;
    msg->Post("c", running.record());
    ASSERT_TRUE(waitUntil([&] { return !msg; }));
    ASSERT_TRUE(waitUntil([&] { return second.calls > 0; }, 1000));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.result.kind, SockErrorKind::Refused);
    EXPECT_EQ(running.calls, 1);
    EXPECT_EQ(running.result.kind, SockErrorKind::Aborted);
}

// An end already come but not yet told when the client goes is told as it
// came, not as unwound.
TEST(Post, APostThatEndedBeforeItsClientWentIsToldHowItEnded) {
    const RefusingPort closed;
    auto msg = client(closed.port);
    Ended refused, tooLong;
    msg->Post("x", refused.record());
    msg->Post(QByteArray(10000, 't'), tooLong.record());
    msg.reset();  // before the loop could tell them
    EXPECT_EQ(tooLong.calls, 1);
    EXPECT_EQ(tooLong.result.kind, SockErrorKind::FieldTooLong);
    EXPECT_EQ(refused.calls, 1);
    // Refused at once on loopback, or still connecting: never handed over.
    EXPECT_FALSE(refused.result.handedOver);
}

TEST(WaitedPost, ResolvesAHostName) {
    TNMMSGServ server(0, 3000);
    auto msg = client(server.Port());
    msg->Host = "localhost";
    msg->FromName = "me";
    EXPECT_EQ(testing_support::waitedPost(*msg, "by name"), QByteArray("OK              "));
}

// --- In a network namespace of the test's own -------------------------------

namespace {

bool inNamespace() {
    return qEnvironmentVariableIsSet("ZARAVU_TRANSPORT_NETNS");
}

// Runs one test of this program in a fresh network namespace (with
// ownHostName, a host name that resolves nowhere; with ownMounts, files of its
// own bound over the system's); returns its exit code.
int runInNamespace(const QString& filter, const QString& setup, bool ownHostName,
                   bool ownMounts = false) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("ZARAVU_TRANSPORT_NETNS=1");
    process.setEnvironment(environment);
    const QString script =
        QStringLiteral("ip link set lo up && %1 %2 exec \"$0\" --gtest_filter=%3")
            .arg(setup.isEmpty() ? QString() : setup + QStringLiteral(" &&"),
                 ownHostName ? QStringLiteral("hostname zaravu-nowhere &&") : QString(), filter);
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-rn") + (ownHostName ? QStringLiteral("u") : QString()) +
                       (ownMounts ? QStringLiteral("m") : QString()),
                   QStringLiteral("sh"), QStringLiteral("-c"), script,
                   QCoreApplication::applicationFilePath()});
    if (!process.waitForFinished(60000)) return -1;
    return process.exitCode();
}

// runInNamespace with resolvConf bound over /etc/resolv.conf, after `setup`
// if there is one; -1 where the file cannot be written.
int runWithResolver(const QString& filter, const QByteArray& resolvConf, const QString& setup,
                    bool ownHostName) {
    QTemporaryDir dir;
    QFile resolver(dir.filePath(QStringLiteral("resolv.conf")));
    if (!resolver.open(QIODevice::WriteOnly) || resolver.write(resolvConf) != resolvConf.size())
        return -1;
    resolver.close();
    const QString bind =
        QStringLiteral("mount --bind %1 /etc/resolv.conf").arg(resolver.fileName());
    return runInNamespace(filter, setup.isEmpty() ? bind : setup + QStringLiteral(" && ") + bind,
                          ownHostName, true);
}

bool namespacesWork() {
    return QProcess::execute(QStringLiteral("unshare"),
                             {QStringLiteral("-rn"), QStringLiteral("true")}) == 0;
}

}  // namespace

TEST(InNamespace, UnresolvableName) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    auto msg = client(1);
    msg->Host = "no-such-host.invalid";
    EXPECT_EQ(failureKind(*msg, "x"), SockErrorKind::UnknownName);
}

TEST(InNamespace, NoRouteToTheHost) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    // Only loopback is up here: the connection fails at once.
    auto msg = client(6712);
    msg->Host = "10.1.2.3";
    EXPECT_EQ(failureKind(*msg, "x"), SockErrorKind::Unreachable);
}

TEST(InNamespace, NameLookupThatHangs) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    // The name server of this namespace takes every query and never answers.
    QUdpSocket silentNameServer;
    ASSERT_TRUE(silentNameServer.bind(QHostAddress::LocalHost, 53));
    auto msg = client(1, 300);
    msg->Host = "slow-name.example";
    try {
        testing_support::waitedPost(*msg, "x");
        FAIL() << "the post did not fail";
    } catch (const testing_support::PostFailed& error) {
        EXPECT_STREQ(error.what(), "the name did not resolve in time");
        EXPECT_EQ(error.kind(), SockErrorKind::NameTimedOut);
    }
}

TEST(InNamespace, LocalIPIsLoopbackWithoutOtherAddresses) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    TNMMsg msg;
    EXPECT_TRUE(QHostAddress(QString::fromLatin1(msg.GetLocalIP())).isLoopback())
        << msg.GetLocalIP().constData();
}

TEST(InNamespace, LocalIPPrefersAnAddressOthersCanReach) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    TNMMsg msg;
    EXPECT_EQ(msg.GetLocalIP(), QByteArray("10.9.8.7"));
}

namespace {

// Answers every query waiting on a name server's socket: an A query with
// `address`, any other with no record.
void answerQueries(QUdpSocket& server, const QHostAddress& address) {
    while (server.hasPendingDatagrams()) {
        QByteArray query(static_cast<int>(server.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 port = 0;
        server.readDatagram(query.data(), query.size(), &from, &port);
        if (query.size() < 12) continue;
        // The question ends with its name's zero byte, then type and class.
        const qsizetype end = query.indexOf('\0', 12);
        if (end < 0 || end + 5 > query.size()) continue;
        const bool wantsA = query[end + 1] == 0 && query[end + 2] == 1;
        QByteArray reply = query.left(2) + QByteArray("\x81\x80\x00\x01\x00", 5) +
                           QByteArray(1, wantsA ? '\x01' : '\x00') + QByteArray(4, '\0') +
                           query.mid(12, end + 5 - 12);
        if (wantsA) {
            const quint32 ip = address.toIPv4Address();
            reply += QByteArray("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
            for (int shift = 24; shift >= 0; shift -= 8) reply += char((ip >> shift) & 0xFF);
        }
        server.writeDatagram(reply, from, port);
    }
}

}  // namespace

TEST(InNamespace, LocalIPIsLookedUpWithoutWaitingForTheNameServer) {
    if (!inNamespace()) GTEST_SKIP() << "runs inside Namespaces.*";
    // The name server of this namespace answers only when the test lets it.
    QUdpSocket nameServer;
    ASSERT_TRUE(nameServer.bind(QHostAddress::LocalHost, 53));
    TNMMsg msg;
    // The call does not wait for the name: the interfaces' address first...
    EXPECT_EQ(msg.GetLocalIP(), QByteArray("10.9.8.7"));
    // ...while the lookup is under way, its query here and unanswered.
    ASSERT_TRUE(waitUntil([&] { return nameServer.hasPendingDatagrams(); }));
    EXPECT_EQ(msg.GetLocalIP(), QByteArray("10.9.8.7"));
    // An answer that comes after the call is taken up.
    EXPECT_TRUE(waitUntil([&] {
        answerQueries(nameServer, QHostAddress(QStringLiteral("10.9.8.6")));
        return msg.GetLocalIP() == "10.9.8.6";
    }));
}

TEST(Namespaces, GetLocalIPNeverWaitsForANameServer) {
    if (!namespacesWork()) GTEST_SKIP() << "no network namespaces here";
    // A lookup left unanswered would hold the caller for half a minute.
    EXPECT_EQ(runWithResolver(
                  QStringLiteral("InNamespace.LocalIPIsLookedUpWithoutWaitingForTheNameServer"),
                  "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n",
                  QStringLiteral("ip addr add 10.9.8.7/32 dev lo"), true),
              0);
}

TEST(Namespaces, NameThatDoesNotResolveFailsThePost) {
    if (!namespacesWork()) GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(runInNamespace(QStringLiteral("InNamespace.UnresolvableName"), {}, false), 0);
}

TEST(Namespaces, NoRouteFailsThePostAtOnce) {
    if (!namespacesWork()) GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(runInNamespace(QStringLiteral("InNamespace.NoRouteToTheHost"), {}, false), 0);
}

TEST(Namespaces, NameLookupIsBoundedByTimeOut) {
    if (!namespacesWork()) GTEST_SKIP() << "no network namespaces here";
    EXPECT_EQ(runWithResolver(QStringLiteral("InNamespace.NameLookupThatHangs"),
                              "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n", {}, false),
              0);
}

TEST(Namespaces, GetLocalIPFollowsTheHostNameUnlessThatIsLoopback) {
    if (!namespacesWork()) GTEST_SKIP() << "no network namespaces here";
    const QString extra = QStringLiteral("ip addr add 10.9.8.7/32 dev lo");
    for (const bool ownHostName : {false, true}) {
        SCOPED_TRACE(ownHostName ? "host name resolves nowhere" : "host name of the machine");
        EXPECT_EQ(
            runInNamespace(QStringLiteral("InNamespace.LocalIPIsLoopbackWithoutOtherAddresses"), {},
                           ownHostName),
            0);
        EXPECT_EQ(
            runInNamespace(QStringLiteral("InNamespace.LocalIPPrefersAnAddressOthersCanReach"),
                           extra, ownHostName),
            0);
    }
}

TEST(GetLocalIP, GivesADottedIPv4Address) {
    TNMMsg msg;
    const QByteArray ip = msg.GetLocalIP();
    QHostAddress parsed;
    ASSERT_TRUE(parsed.setAddress(QString::fromLatin1(ip))) << ip.constData();
    EXPECT_EQ(parsed.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_EQ(ip.count('.'), 3);
}
