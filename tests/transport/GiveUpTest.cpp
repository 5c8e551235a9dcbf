// Connections the servers give up on before their reply: every one of them
// ends with a reset, never with the orderly close a client would read as an
// empty reply, and a mail message one of whose pairs was lost so is never
// acknowledged; the sender's retry is stored alone.
#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mail/Receiver.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/WaitedPost.h"
#include "tests/transport/RawSocket.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace Qt::StringLiterals;
using testing_support::WorkFolder;

namespace {

const QByteArray kOK = "OK              ";
const QByteArray kError = "ERROR           ";
// Long enough never to be what ends a case; the bounds under test are small.
constexpr int kLongMs = 20000;

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Why the server lets a connection go, with the bounds that make it happen
// at once, and the connections that must be open for it.
struct Cause {
    const char* name;
    int timeOutMs;
    transport::ServerLimits limits;
    int holders;              // connections from this peer, a pair begun on each
    const char* otherSource;  // a connection from there makes a holder give way
    QByteArray bytes;         // what the connection given up on sends
    bool holderIsGivenUp;     // the holder, not a new connection, is the one let go
};

std::vector<Cause> causes() {
    transport::ServerLimits quick;
    quick.exchangeLimitMs = kLongMs;
    transport::ServerLimits shortExchange;
    shortExchange.exchangeLimitMs = 100;
    transport::ServerLimits fewPerPeer;
    fewPerPeer.exchangeLimitMs = kLongMs;
    fewPerPeer.maxConnectionsPerPeer = 3;
    transport::ServerLimits fewInAll;
    fewInAll.exchangeLimitMs = kLongMs;
    fewInAll.maxConnections = 3;
    return {
        {"silence", 100, quick, 0, nullptr, "0002", false},
        {"the exchange's bound", kLongMs, shortExchange, 0, nullptr, "0002", false},
        {"the limit per peer", kLongMs, fewPerPeer, 3, nullptr, "", false},
        {"the cap on connections", kLongMs, fewInAll, 3, nullptr, "", false},
        {"giving way at the cap", kLongMs, fewInAll, 3, "127.0.0.3", "", true},
        {"bad length digits", kLongMs, quick, 0, nullptr, "00x2ab", false},
    };
}

// Makes the server give up on one connection of 127.0.0.1 as the cause
// says; how that connection ended.
RawSocket::Ending giveUp(const Cause& cause, quint16 port) {
    std::vector<std::unique_ptr<RawSocket>> holders;
    for (int i = 0; i < cause.holders; ++i) {
        holders.push_back(std::make_unique<RawSocket>(port));
        holders.back()->send("0004ab");
    }
    RawSocket::Ending ending = RawSocket::Ending::Open;
    if (cause.holderIsGivenUp) {
        RawSocket other(port, true, cause.otherSource);
        other.send(pairBytes("otro", "x"));
        // The idlest holder, the first, gives way.
        ending = holders.front()->ending(kLongMs);
    } else {
        RawSocket connection(port);
        connection.send(cause.bytes);
        ending = connection.ending(kLongMs);
    }
    // The holders end as their client closes them: nothing given up.
    return ending;
}

// One post as a client of the wire makes it; nullopt when it failed (reset,
// refused). The server may not have let the holders go yet: a pair it turns
// away is sent again, as a sender's next pass would.
std::optional<QByteArray> post(quint16 port, const QByteArray& from, const QByteArray& text) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        TNMMsg msg;
        msg.Host = "127.0.0.1";
        msg.Port = port;
        msg.TimeOut = kLongMs;
        msg.FromName = from;
        try {
            return testing_support::waitedPost(msg, text);
        } catch (const testing_support::PostFailed& error) {
            if (error.kind() != SockErrorKind::ConnectionLost) return std::nullopt;
        }
    }
    return std::nullopt;
}

// The mail server with the receiving side behind it, as the window has them.
struct MailReceiver {
    explicit MailReceiver(const Cause& cause) : server(0, cause.timeOutMs, nullptr, cause.limits) {
        server.DecideReplyFor(receiver::kEndMessage);
        QObject::connect(
            &server, &TNMMSGServ::OnMSG, &server,
            [this](QObject*, const QByteArray& from, const QByteArray& text) {
                ++handled;
                const receiver::Outcome outcome =
                    buffers.receivePair(from, text, server.PeerAddress(), "inbox\\",
                                        QDateTime::currentDateTime(), steadyMs());
                if (from == receiver::kEndMessage)
                    server.SetReply(outcome.kind == receiver::Outcome::Stored ? "OK" : "ERROR");
            });
        QObject::connect(&server, &TNMMSGServ::OnPairLost, &server, [this](QObject*) {
            ++handled;
            buffers.pairLost(server.PeerAddress(), receiver::Channel::Plain, steadyMs());
        });
    }
    TNMMSGServ server;
    receiver::ReceiveBuffers buffers;
    int handled = 0;  // pairs and lost-pair notices
};

}  // namespace

TEST(GivenUp, EveryConnectionGivenUpOnIsResetAndItsMessageIsNeverAcknowledged) {
    for (const Cause& cause : causes()) {
        SCOPED_TRACE(cause.name);
        {
            SCOPED_TRACE("chat");
            TNMMSGServ chat(0, cause.timeOutMs, nullptr, cause.limits);
            EXPECT_EQ(giveUp(cause, chat.Port()), RawSocket::Ending::Reset);
        }
        SCOPED_TRACE("mail");
        WorkFolder folder;
        MailReceiver mail(cause);
        const quint16 port = mail.server.Port();
        EXPECT_EQ(post(port, "BeginMessage", "127.0.0.1"), kOK);
        EXPECT_EQ(post(port, "127.0.0.1", "Asunto"), kOK);
        // A line of the message is lost here; a client that goes on
        // regardless sends the rest.
        EXPECT_EQ(giveUp(cause, port), RawSocket::Ending::Reset);
        EXPECT_EQ(post(port, "127.0.0.1", "uno"), kOK);
        EXPECT_EQ(post(port, "EndMessage", "m.txt"), kError);
        EXPECT_EQ(folder.files(u"inbox"_s), QStringList());
        // The sender's next pass brings it whole: stored as sent.
        EXPECT_EQ(post(port, "BeginMessage", "127.0.0.1"), kOK);
        EXPECT_EQ(post(port, "127.0.0.1", "Asunto"), kOK);
        EXPECT_EQ(post(port, "127.0.0.1", "dos"), kOK);
        EXPECT_EQ(post(port, "EndMessage", "m.txt"), kOK);
        EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("127.0.0.1\r\nAsunto\r\ndos\r\n"));
    }
}

TEST(GivenUp, AServerGoingAwayResetsThePairStillComingIn) {
    transport::ServerLimits onePerPeer;
    onePerPeer.maxConnectionsPerPeer = 1;
    auto server = std::make_unique<TNMMSGServ>(0, kLongMs, nullptr, onePerPeer);
    RawSocket connection(server->Port());
    connection.send("0004ab");
    // Turned away: so the first is the server's, not waiting to be taken.
    ASSERT_EQ(RawSocket(server->Port()).ending(kLongMs), RawSocket::Ending::Reset);
    server.reset();
    EXPECT_EQ(connection.ending(kLongMs), RawSocket::Ending::Reset);
}

TEST(GivenUp, APairTheOwnerCannotTakeIsRefusedAndItsMessageIsNeverAcknowledged) {
    // A queue with room for the opening pair alone: the line after it is
    // answered "ERROR" while the owner is busy, and is lost to the message.
    Cause cause{"a full queue", kLongMs, {}, 0, nullptr, "", false};
    cause.limits.queueByteLimit = 24;
    WorkFolder folder;
    MailReceiver mail(cause);
    const quint16 port = mail.server.Port();
    EXPECT_EQ(rawPost(port, "BeginMessage", "127.0.0.1"), kOK);
    // Not yet handed to the owner, whose thread is busy here.
    EXPECT_EQ(rawPost(port, "127.0.0.1", "una linea larga"), kError);
    // The opening pair, then the notice of the line turned away.
    ASSERT_TRUE(testing_support::waitUntil([&] { return mail.handled == 2; }));
    EXPECT_EQ(post(port, "127.0.0.1", "uno"), kOK);
    EXPECT_EQ(post(port, "EndMessage", "m.txt"), kError);
    EXPECT_EQ(folder.files(u"inbox"_s), QStringList());
}
