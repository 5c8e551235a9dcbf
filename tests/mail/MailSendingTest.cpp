#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <utility>
#include <vector>

#include "mail/DeliveryState.h"
#include "mail/MailSender.h"
#include "mail/TransmissionQueue.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace testing_support;

namespace {

using Pair = std::pair<QByteArray, QByteArray>;

// A real mail server on a port the system picked that records what arrives and
// answers the closing pair as told.
struct RecordingServer {
    // The handler captures this, so the object must stay at the address where it was built; a copy
    // or move would leave the signal writing into the old one.
    explicit RecordingServer(QByteArray closingReply = "OK") : reply(std::move(closingReply)) {
        server.DecideReplyFor("EndMessage");
        QObject::connect(&server, &TNMMSGServ::OnMSG, &server,
                         [this](QObject*, const QByteArray& from, const QByteArray& text) {
                             pairs.push_back({from, text});
                             // Only the closing pair gets the chosen answer; the pairs before it
                             // keep the server's own reply, so a refusal such as "ok" hits the
                             // last step alone.
                             if (from == "EndMessage") server.SetReply(reply);
                         });
    }
    TNMMSGServ server{0, 3000};
    QByteArray reply;
    std::vector<Pair> pairs;
};

}  // namespace

TEST(MailSender, AcknowledgedOnlyByOkAnywhereInTheReply) {
    struct Case {
        QByteArray reply;
        bool acknowledged;
    } cases[] = {
        {"OK              ", true},
        {"OK", true},
        {"  OK  ", true},
        {"xxOKxx", true},
        {"ok              ", false},
        {"Ok", false},
        {"", false},
        {"ERROR           ", false},
        {"O K", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail_sender::isAcknowledged(c.reply), c.acknowledged) << c.reply.constData();
}

TEST(MailSender, SendsTheOpeningPairALineEachAndTheClosingName) {
    WorkFolder folder;
    RecordingServer peer;
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"),
                 "127.0.0.1\r\nAsunto\r\nuno\r\n\r\ndos\n");
    const auto result = testing_support::waitedTransmission(
        nullptr, "outbox\\2002-05-12 @ 14.30'457.txt", peer.server.Port(), "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return peer.pairs.size() == 6; }));
    EXPECT_EQ(peer.pairs, (std::vector<Pair>{{"BeginMessage", "10.1.2.3"},
                                             {"10.1.2.3", "Asunto"},
                                             {"10.1.2.3", "uno"},
                                             {"10.1.2.3", ""},
                                             {"10.1.2.3", "dos"},
                                             {"EndMessage", "2002-05-12 @ 14.30'457.txt"}}));
    // The file is the caller's to delete.
    EXPECT_TRUE(QFile::exists(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt")));
}

TEST(MailSender, AFileThatGrowsWhileItGoesOutIsNotSentAsTheOneChecked) {
    WorkFolder folder;
    RecordingServer peer;
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nAsunto\r\nuno\r\ndos\r\n");
    bool grown = false;
    const auto result = testing_support::waitedTransmission(
        nullptr, "outbox\\m.txt", peer.server.Port(), "10.1.2.3", [&](qint64, qint64) {
            if (std::exchange(grown, true)) return;
            QFile file(QStringLiteral("outbox/m.txt"));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("tres\r\n");
        });
    EXPECT_TRUE(grown);
    EXPECT_EQ(result.outcome, mail_sender::Outcome::PostFailed);
    EXPECT_TRUE(result.detail.contains("cambiado")) << result.detail.constData();
    // The closing pair waits for its handler, so one sent would be here.
    for (const Pair& pair : peer.pairs) EXPECT_NE(pair.first, QByteArray("EndMessage"));
    EXPECT_TRUE(QFile::exists(QStringLiteral("outbox/m.txt")));
}

TEST(MailSender, AFileOfOnlyTheAddressIsTwoPairs) {
    WorkFolder folder;
    RecordingServer peer;
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1");
    EXPECT_EQ(testing_support::waitedTransmission(nullptr, "outbox\\m.txt", peer.server.Port(),
                                                  "10.1.2.3")
                  .outcome,
              mail_sender::Outcome::Delivered);
    ASSERT_TRUE(waitUntil([&] { return peer.pairs.size() == 2; }));
    EXPECT_EQ(peer.pairs.back(), Pair("EndMessage", "m.txt"));
}

TEST(MailSender, AClosingReplyWithoutOkIsNotStored) {
    WorkFolder folder;
    RecordingServer peer("ok");
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nAsunto\r\n");
    const auto result = testing_support::waitedTransmission(nullptr, "outbox\\m.txt",
                                                            peer.server.Port(), "10.1.2.3");
    EXPECT_EQ(result.outcome, mail_sender::Outcome::NotStored);
    EXPECT_EQ(result.detail, QByteArray("respuesta \"ok\""));
    EXPECT_EQ(result.host, QByteArray("127.0.0.1"));
}

// Any pair the receiver does not take ends the transmission there: the
// closing pair never goes out, so the receiver cannot acknowledge a message
// that lost a line.
TEST(MailSender, APairThatFailsEndsTheTransmission) {
    struct Case {
        const char* what;
        int failing;  // index of the pair that fails: 0 opening, 1 subject, ...
        bool reset;
        QByteArray reply;
    } cases[] = {
        {"opening answered ERROR", 0, false, "ERROR"},
        {"subject answered ERROR", 1, false, "ERROR"},
        {"a body line answered in lower case", 2, false, "ok"},
        {"a body line answered with nothing", 3, false, ""},
        {"a body line reset", 2, true, {}},
        {"the last line reset", 3, true, {}},
    };
    for (const Case& c : cases) {
        WorkFolder folder;
        folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nAsunto\r\nuno\r\ndos\r\n");
        ScriptedReceiver peer([&](int index, const ScriptedReceiver::Pair&) {
            if (index != c.failing) return ScriptedReceiver::Answer{};
            return ScriptedReceiver::Answer{c.reset, c.reply};
        });
        const auto result =
            testing_support::waitedTransmission(nullptr, "outbox\\m.txt", peer.port(), "10.1.2.3");
        EXPECT_NE(result.outcome, mail_sender::Outcome::Delivered) << c.what;
        if (!c.reset) {
            EXPECT_EQ(result.outcome, mail_sender::Outcome::NotStored) << c.what;
        } else {
            // Worded as the connection cut it, not as a receiver's answer.
            EXPECT_EQ(result.outcome, mail_sender::Outcome::PostFailed) << c.what;
            EXPECT_EQ(result.kind, SockErrorKind::ConnectionLost) << c.what;
            EXPECT_TRUE(delivery::reasonOf(result).startsWith("conexi\xF3n cortada: 127.0.0.1"))
                << delivery::reasonOf(result).toStdString();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(peer.pairs.size(), std::size_t(c.failing + 1)) << c.what;
        for (const auto& pair : peer.pairs) EXPECT_NE(pair.first, "EndMessage") << c.what;
    }
}

TEST(MailSender, AnOverlongLineIsFoundBeforeAnythingGoesOut) {
    WorkFolder folder;
    ScriptedReceiver peer(
        [](int, const ScriptedReceiver::Pair&) { return ScriptedReceiver::Answer{}; });
    struct Case {
        QByteArray bytes;
        qsizetype line;
    } cases[] = {
        {"127.0.0.1\r\n" + QByteArray(10000, 's') + "\r\ncuerpo\r\n", 1},
        {"127.0.0.1\r\nAsunto\r\nuno\r\n" + QByteArray(10000, 'x'), 3},
    };
    for (const Case& c : cases) {
        folder.write(QStringLiteral("outbox/m.txt"), c.bytes);
        const auto result =
            testing_support::waitedTransmission(nullptr, "outbox\\m.txt", peer.port(), "10.1.2.3");
        EXPECT_EQ(result.outcome, mail_sender::Outcome::Overlong);
        EXPECT_EQ(result.detail, "l\xEDnea " + QByteArray::number(c.line) + " de 10000 bytes");
    }
    // A line of exactly 9999 bytes goes out.
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\n" + QByteArray(9999, 's'));
    EXPECT_TRUE(
        testing_support::waitedTransmission(nullptr, "outbox\\m.txt", peer.port(), "10.1.2.3")
            .delivered());
    QCoreApplication::processEvents();
    ASSERT_EQ(peer.pairs.size(), 3u);
    EXPECT_EQ(peer.pairs[1].second.size(), 9999);
}

TEST(MailSender, FailuresBeforeAndDuringTheSequence) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/vacio.txt"), "");
    folder.write(QStringLiteral("outbox/nadie.txt"), "127.0.0.1\r\nAsunto\r\n");
    // A link planted in the outbox would send the file it points to.
    folder.write(QStringLiteral("privado"), "127.0.0.1\r\nSecreto\r\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("../privado"), QStringLiteral("outbox/enlace.txt")));
    ASSERT_EQ(folder.read(QStringLiteral("outbox/enlace.txt")),
              QByteArray("127.0.0.1\r\nSecreto\r\n"));
    RecordingServer peer;
    const RefusingPort closed;
    struct Case {
        QByteArray path;
        int port;
        mail_sender::Outcome outcome;
    } cases[] = {
        {"outbox\\vacio.txt", peer.server.Port(), mail_sender::Outcome::NoLines},
        {"outbox\\falta.txt", peer.server.Port(), mail_sender::Outcome::Unreadable},
        {"outbox\\enlace.txt", peer.server.Port(), mail_sender::Outcome::Unreadable},
        {"outbox\\nadie.txt", closed.port, mail_sender::Outcome::PostFailed},
    };
    for (const Case& c : cases) {
        const auto result =
            testing_support::waitedTransmission(nullptr, c.path, c.port, "10.1.2.3");
        EXPECT_EQ(result.outcome, c.outcome) << c.path.constData();
        EXPECT_FALSE(result.detail.isEmpty()) << c.path.constData();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(peer.pairs.empty());
}

// --- Taking turns ------------------------------------------------------------------

namespace {

// A queue whose transmissions are recorded; a transmission can run a request
// of its own, as a click or the timer does while a post waits.
struct Turns {
    Turns() {
        queue = std::make_unique<TransmissionQueue>(
            // Each ends before its start returns, the queue's quickest case.
            [this](const QByteArray& path, const TransmissionQueue::Ended& ended) {
                EXPECT_FALSE(inside) << "two transmissions at once";
                inside = true;
                log.push_back("send " + path);
                if (duringNext) std::exchange(duringNext, nullptr)();
                inside = false;
                ended(goOn);
            },
            [this] {
                log.push_back("list");
                return outbox;
            },
            [this](bool whole) { log.push_back(whole ? "begin" : "begin one"); },
            [this](bool whole) { log.push_back(whole ? "end" : "end one"); });
    }
    std::unique_ptr<TransmissionQueue> queue;
    QByteArrayList outbox;
    std::vector<QByteArray> log;
    std::function<void()> duringNext;
    bool inside = false;
    bool goOn = true;
};

}  // namespace

TEST(TransmissionQueue, ARequestDuringATransmissionWaitsItsTurn) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt", "outbox/c.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt", "outbox\\c.txt"};
    t.duringNext = [&] {
        t.queue->sendFile("outbox\\b.txt");
        t.queue->retryPass();
        t.queue->retryPass();  // one pass waiting is enough
        // A file counts as held while it waits on its own or is being sent. The waiting pass has
        // not asked for its list yet, so c, which only the pass will reach, is not held.
        EXPECT_TRUE(t.queue->holds("outbox\\b.txt"));
        EXPECT_TRUE(t.queue->holds("outbox\\a.txt"));
        EXPECT_FALSE(t.queue->holds("outbox\\c.txt"));
    };
    t.queue->sendFile("outbox\\a.txt");
    // sendFile returns once all waiting work is done. b goes before the pass because it was asked
    // for first, and the pass then sends a and b again, as neither is waiting any more. Two
    // retryPass calls give one begin.
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"send outbox\\a.txt", "send outbox\\b.txt", "begin",
                                              "list", "send outbox\\a.txt", "send outbox\\b.txt",
                                              "send outbox\\c.txt", "end"}));
    EXPECT_FALSE(t.queue->busy());
}

TEST(TransmissionQueue, APassSkipsAFileQueuedOnItsOwnAndFilesGoneMeanwhile) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt", "outbox/c.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt", "outbox\\c.txt"};
    // This runs while a is being sent, after the list was taken. c now waits on its own, so the
    // pass leaves it and it goes after "end"; b is looked for on disk at its turn and passed over.
    t.duringNext = [&] {
        t.queue->sendFile("outbox\\c.txt");             // composed while the pass runs
        QFile::remove(QStringLiteral("outbox/b.txt"));  // deleted by the user meanwhile
    };
    t.queue->retryPass();
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"begin", "list", "send outbox\\a.txt", "end",
                                              "send outbox\\c.txt"}));
}

TEST(TransmissionQueue, TheProgramsEndDropsWhatWaits) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt"};
    // The send callback answers false after a, so b is sent neither by the pass nor by its own
    // request, and "end" is not reported either.
    t.goOn = false;
    t.duringNext = [&] { t.queue->sendFile("outbox\\b.txt"); };
    t.queue->retryPass();
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"begin", "list", "send outbox\\a.txt"}));
    EXPECT_FALSE(t.queue->busy());
}

TEST(TransmissionQueue, TheQueueMayGoWhileATransmissionRuns) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/a.txt"), "x");
    Turns t;
    t.duringNext = [&] { t.queue.reset(); };
    t.queue->sendFile("outbox\\a.txt");  // returns without touching the freed queue
    EXPECT_EQ(t.queue, nullptr);
}

TEST(TransmissionQueue, APassOverOneFileTakesOnlyItAndNeverTwice) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt"};
    t.duringNext = [&] {
        t.queue->retryFile("outbox\\a.txt");  // in transmission: nothing more
        t.queue->retryFile("outbox\\b.txt");
        t.queue->retryFile("outbox\\b.txt");  // already waiting
        t.queue->retryPass();                 // skips b, which waits on its own
    };
    t.queue->sendFile("outbox\\a.txt");
    // b was asked for twice and gets one turn; a gets none beyond the send in progress. The pass
    // runs after b's turn is over, so b is no longer waiting and is sent again along with a.
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"send outbox\\a.txt", "begin one",
                                              "send outbox\\b.txt", "end one", "begin", "list",
                                              "send outbox\\a.txt", "send outbox\\b.txt", "end"}));
}

// A file that stays in the outbox (its peer does not answer) and is asked for
// twice while it waits goes out once: a second transmission would be a second
// time-out and a second failure told.
TEST(TransmissionQueue, AFileAskedForTwiceWhileItWaitsGoesOutOnce) {
    using Request = void (*)(TransmissionQueue&, const QByteArray&);
    const Request send = [](TransmissionQueue& q, const QByteArray& path) { q.sendFile(path); };
    const Request retry = [](TransmissionQueue& q, const QByteArray& path) { q.retryFile(path); };
    const Request pass = [](TransmissionQueue& q, const QByteArray&) { q.retryPass(); };
    const struct Case {
        const char* what;
        Request first;
        Request second;
    } cases[] = {
        {"sent twice", send, send},
        {"sent, then retried from the outbox", send, retry},
        {"retried from the outbox, then sent", retry, send},
        {"retried twice", retry, retry},
        {"a pass waiting, then sent", pass, send},
        {"a pass waiting, then retried", pass, retry},
    };
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt"})
        folder.write(QString::fromLatin1(name), "x");
    for (const Case& c : cases) {
        Turns t;
        t.outbox = {"outbox\\a.txt", "outbox\\b.txt"};
        t.duringNext = [&] {
            c.first(*t.queue, "outbox\\b.txt");
            c.second(*t.queue, "outbox\\b.txt");
            EXPECT_TRUE(t.queue->holds("outbox\\b.txt")) << c.what;
        };
        t.queue->sendFile("outbox\\a.txt");
        EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "send outbox\\b.txt"), 1) << c.what;
        EXPECT_FALSE(t.queue->busy()) << c.what;
    }
}

TEST(TransmissionQueue, NothingStartsUnderAHoldAndWhatWaitsRunsWhenTheLastOneGoes) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt"};
    // A hold lasts as long as its token, and resetting the pointer gives it up. Requests made
    // meanwhile are accepted and kept, not refused.
    std::shared_ptr<void> first = t.queue->hold();
    std::shared_ptr<void> second = t.queue->hold();
    t.queue->sendFile("outbox\\b.txt");
    t.queue->retryPass();
    EXPECT_TRUE(t.log.empty());
    EXPECT_TRUE(t.queue->holds("outbox\\b.txt"));
    first.reset();
    EXPECT_TRUE(t.log.empty()) << "one hold is still out";
    second.reset();
    // The last reset itself runs the waiting work before it returns, in the order asked. b shows
    // up twice, once on its own and once in the pass.
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"send outbox\\b.txt", "begin", "list",
                                              "send outbox\\a.txt", "send outbox\\b.txt", "end"}));
    // A hold let go after its queue is gone does nothing.
    std::shared_ptr<void> late = t.queue->hold();
    t.queue.reset();
    late.reset();
}

// A hold taken while a transmission runs keeps the next from starting when
// it ends: the rest of the pass waits for the release.
TEST(TransmissionQueue, AHoldTakenDuringATransmissionHoldsTheNextOne) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt"})
        folder.write(QString::fromLatin1(name), "x");
    Turns t;
    t.outbox = {"outbox\\a.txt", "outbox\\b.txt"};
    std::shared_ptr<void> hold;
    t.duringNext = [&] { hold = t.queue->hold(); };
    t.queue->retryPass();
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"begin", "list", "send outbox\\a.txt"}));
    EXPECT_FALSE(t.queue->busy());
    hold.reset();
    EXPECT_EQ(t.log, (std::vector<QByteArray>{"begin", "list", "send outbox\\a.txt",
                                              "send outbox\\b.txt", "end"}));
}
