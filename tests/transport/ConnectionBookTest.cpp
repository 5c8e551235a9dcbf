// The book of a listener's connections on its own: who gives way at the cap,
// who is refused, and how the silence and exchange bounds combine. The
// listeners' tests show the same over real sockets; these reach every branch
// of the choice with a table.
#include <gtest/gtest.h>

#include <QByteArrayList>
#include <chrono>
#include <vector>

#include "transport/ConnectionBook.h"

namespace {

using transport::BookedConnection;
using transport::ConnectionBook;
using Clock = BookedConnection::Clock;
using std::chrono::milliseconds;

struct TestConnection : BookedConnection {
    bool busy = false;  // a pair under way: may not give way
};

// One row of a test's starting state, from which fill() makes a connection.
struct Held {
    quint32 peerIp;
    int idleMs;  // how long ago it was last active
    bool busy;
};

transport::ServerLimits limitsOf(int maxConnections, int perPeer) {
    transport::ServerLimits limits;
    limits.maxConnections = maxConnections;
    limits.maxConnectionsPerPeer = perPeer;
    return limits;
}

// Opens one connection for each row and returns pointers in the order of the rows, so a test can
// name a connection by its index. The book takes the ownership; the pointers only serve to compare
// identities and to pass connections back to it.
std::vector<TestConnection*> fill(ConnectionBook& book, const std::vector<Held>& held,
                                  Clock::time_point now) {
    std::vector<TestConnection*> opened;
    for (const Held& h : held) {
        auto connection = std::make_unique<TestConnection>();
        connection->peerIp = h.peerIp;
        // Backdated from the caller's now, so a connection can be 90 ms idle without the test
        // sleeping.
        connection->lastActivity = now - milliseconds(h.idleMs);
        connection->busy = h.busy;
        opened.push_back(&book.open(std::move(connection)));
    }
    return opened;
}

// The book knows only the base type, so whether a connection may go is asked through this
// function. The cast holds because fill() puts nothing but TestConnection into the books of these
// tests.
bool mayGiveWay(const BookedConnection& connection) {
    return !static_cast<const TestConnection&>(connection).busy;
}

// Peers A, B, C... are 10.0.0.1, 10.0.0.2, 10.0.0.3...
constexpr quint32 kA = 0x0a000001;
constexpr quint32 kB = kA + 1;
constexpr quint32 kC = kA + 2;

quint32 peer(char letter) {
    return kA + static_cast<quint32>(letter - 'A');
}

// "A90*": a connection of peer A, last active 90 ms ago, with a pair under way.
std::vector<Held> heldOf(const char* text) {
    std::vector<Held> held;
    for (const QByteArray& word : QByteArray(text).split(' ')) {
        const bool busy = word.endsWith('*');
        // The digits lie between the letter and the optional star: "A90*" has four characters and
        // takes two from index 1, and "A90" has three and also takes two.
        const int idleMs = word.mid(1, word.size() - (busy ? 2 : 1)).toInt();
        held.push_back({peer(word[0]), idleMs, busy});
    }
    return held;
}

TEST(ConnectionBook, AtTheCapTheIdlestFreeConnectionOfTheHeaviestPeerGivesWay) {
    struct Case {
        const char* what;
        int cap;
        int perPeer;
        const char* held;
        char newcomer;  // N: a peer holding none
        int givesWay;   // index into held; -1: nobody
    };
    // The heaviest peer is the one with the most connections, and idleness counts only within it:
    // in the second row B99 is idlest of all, but A holds three against one, so A90 at index 1
    // goes. A newcomer must also stay lighter after joining. B with one connection would reach
    // two, which gains nothing against A's two but does against A's three.
    const Case cases[] = {
        {"below the cap nobody gives way", 4, 4, "A50 A90", 'N', -1},
        {"the idlest of the heaviest", 4, 4, "A10 A90 A50 B99", 'N', 1},
        {"a busy one is passed over for the next idlest", 4, 4, "A10 A90* A50 B99", 'N', 2},
        {"the heaviest all busy: nobody, not a lighter peer", 4, 4, "A10* A90* A50* B99", 'N', -1},
        {"the newcomer would hold as many as the heaviest", 4, 4, "A10 A90 B50 C99", 'B', -1},
        {"a newcomer holding one still gains against three", 4, 4, "A10 A90 A70 B99", 'B', 1},
        {"a newcomer at its own cap: refused, nobody gives way", 4, 2, "A10 A90 B50 B99", 'A', -1},
        {"heaviest peers alike: the idlest of either", 4, 4, "A10 A30 B20 B80", 'N', 3},
    };
    for (const Case& c : cases) {
        ConnectionBook book(limitsOf(c.cap, c.perPeer));
        const std::vector<TestConnection*> opened = fill(book, heldOf(c.held), Clock::now());
        // A null pointer stands for nobody, matching what giveWayFor() returns when no connection
        // gives way.
        const BookedConnection* expected = c.givesWay < 0 ? nullptr : opened[c.givesWay];
        EXPECT_EQ(book.giveWayFor(peer(c.newcomer), mayGiveWay), expected) << c.what;
    }
}

TEST(ConnectionBook, RefusesAtTheCapOrThePeersOwnCapUntilOneCloses) {
    ConnectionBook book(limitsOf(3, 2));
    const std::vector<TestConnection*> opened =
        fill(book, {{kA, 0, false}, {kA, 0, false}}, Clock::now());
    EXPECT_TRUE(book.atLimit(kA)) << "the peer holds as many as one peer may";
    EXPECT_FALSE(book.atLimit(kB));
    // This third connection fills the book, so C is refused although it holds none itself.
    fill(book, {{kB, 0, false}}, Clock::now());
    EXPECT_TRUE(book.atLimit(kC)) << "every place is taken";
    // Closing one of A's two frees both a place in the book (two of three taken) and a place in
    // A's own share (one of two), so A and C are both admitted again.
    book.close(*opened[0]);
    EXPECT_EQ(book.count(), 2);
    EXPECT_FALSE(book.atLimit(kA));
    EXPECT_FALSE(book.atLimit(kC));
}

TEST(ConnectionBook, SilenceRestartsWithEachByteButNeverPastTheExchangeLimit) {
    transport::ServerLimits limits = limitsOf(4, 4);
    limits.exchangeLimitMs = 1000;
    ConnectionBook book(limits);
    const Clock::time_point start = Clock::now();
    const std::vector<TestConnection*> opened = fill(book, {{kA, 0, false}}, start);
    TestConnection& connection = *opened[0];
    // Two bounds start here: silence ends at 300 ms, the whole exchange at 1000 ms. The book
    // reports the earlier one as its next deadline.
    book.startExchange(connection, start, 300);
    EXPECT_EQ(book.nextDeadline(), start + milliseconds(300));
    book.restartSilence(connection, start + milliseconds(200), 300);
    EXPECT_EQ(book.nextDeadline(), start + milliseconds(500));
    // 900 + 300 would be 1200 ms, past the exchange's end, so the deadline stays at 1000. Times
    // are passed in as arguments, so the test steps through them without waiting.
    book.restartSilence(connection, start + milliseconds(900), 300);
    EXPECT_EQ(book.nextDeadline(), start + milliseconds(1000)) << "the exchange's limit holds";
    // One millisecond early nothing has expired; a deadline equal to the given time counts as
    // passed.
    EXPECT_EQ(book.takeExpired(start + milliseconds(999)), nullptr);
    EXPECT_EQ(book.takeExpired(start + milliseconds(1000)), &connection);
    EXPECT_FALSE(book.nextDeadline()) << "taken once";
}

TEST(ConnectionBook, AReplyFindsItsConnectionOnceAndNotAfterItClosed) {
    transport::ServerLimits limits = limitsOf(4, 4);
    limits.decisionLimitMs = 500;
    ConnectionBook book(limits);
    const Clock::time_point now = Clock::now();
    const std::vector<TestConnection*> opened = fill(book, {{kA, 0, false}, {kB, 0, false}}, now);
    // The same argument both times, so the tickets must differ by the book's own doing.
    const quint64 first = book.newTicket(0);
    const quint64 second = book.newTicket(0);
    EXPECT_NE(first, second);
    book.awaitReply(*opened[0], first, now);
    book.awaitReply(*opened[1], second, now);
    EXPECT_EQ(book.nextDeadline(), now + milliseconds(500)) << "the decision is bounded";
    EXPECT_EQ(book.takeAwaiting(first), opened[0]);
    EXPECT_EQ(book.takeAwaiting(first), nullptr) << "answered once";
    // Closed while its ticket is still outstanding: a late reply must find nothing rather than a
    // connection that has gone.
    book.close(*opened[1]);
    EXPECT_EQ(book.takeAwaiting(second), nullptr) << "gone with its connection";
}

}  // namespace
