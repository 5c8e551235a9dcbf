#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "mail/MailSender.h"
#include "mail/MailTransmission.h"
#include "mail/TransmissionQueue.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/LogicSupport.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace testing_support;

namespace {

using Pair = std::pair<QByteArray, QByteArray>;
using Progress = std::vector<std::pair<qint64, qint64>>;

// A real mail server on a port the system picked that records what arrives
// and answers the closing pair "OK" once it has run `onPair` (when given).
struct RecordingServer {
    RecordingServer() {
        server.DecideReplyFor("EndMessage");
        QObject::connect(&server, &TNMMSGServ::OnMSG, &server,
                         [this](QObject*, const QByteArray& from, const QByteArray& text) {
                             pairs.push_back({from, text});
                             if (onPair) onPair(from, text);
                             if (from == "EndMessage") server.SetReply("OK");
                         });
    }
    TNMMSGServ server{0, 3000};
    std::function<void(const QByteArray&, const QByteArray&)> onPair;
    std::vector<Pair> pairs;
};

// Starts a job for `path` and waits for its one result.
struct Outcome {
    std::optional<mail_sender::Result> result;
    int results = 0;
    Progress progress;
};

MailTransmission* startJob(Outcome& run, const QByteArray& path, int port, QObject* owner,
                           int timeOutMs = mail_sender::kMailTimeOutMs) {
    MailTransmission::Settings settings;
    settings.systemPath = path;
    settings.port = port;
    settings.localAddress = "10.1.2.3";
    settings.timeOutMs = timeOutMs;
    settings.progress = [&run](qint64 sent, qint64 total) {
        run.progress.emplace_back(sent, total);
    };
    auto* job = new MailTransmission(settings, owner);
    job->start([&run](const mail_sender::Result& result) {
        run.result = result;
        ++run.results;
    });
    return job;
}

}  // namespace

TEST(MailTransmission, StartsAtOnceAndEndsOnceDeliveredWithThePairsInOrder) {
    WorkFolder folder;
    RecordingServer peer;
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"),
                 "127.0.0.1\r\nAsunto\r\nuno\r\n\r\ndos\n");
    QObject owner;
    Outcome run;
    const QPointer<MailTransmission> job =
        startJob(run, "outbox\\2002-05-12 @ 14.30'457.txt", peer.server.Port(), &owner);
    // Nothing has gone out and nothing is told before the event loop turns.
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(job->isRunning());
    ASSERT_TRUE(waitUntil([&] { return run.result.has_value(); }));
    EXPECT_EQ(run.result->outcome, mail_sender::Outcome::Delivered) << run.result->detail.data();
    EXPECT_EQ(run.result->host, QByteArray("127.0.0.1"));
    EXPECT_EQ(peer.pairs, (std::vector<Pair>{{"BeginMessage", "10.1.2.3"},
                                             {"10.1.2.3", "Asunto"},
                                             {"10.1.2.3", "uno"},
                                             {"10.1.2.3", ""},
                                             {"10.1.2.3", "dos"},
                                             {"EndMessage", "2002-05-12 @ 14.30'457.txt"}}));
    // Told after each line pair how far the message is: 6, 9, 9, 12 of 12.
    EXPECT_EQ(run.progress, (Progress{{6, 12}, {9, 12}, {9, 12}, {12, 12}}));
    // The file is the caller's to delete; the ended job deletes itself.
    EXPECT_TRUE(QFile::exists(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt")));
    ASSERT_TRUE(waitUntil([&] { return job.isNull(); }));
    EXPECT_EQ(run.results, 1);
}

// How the job ends on each way a file or its receiver can fail: the
// outcome, why, what the receiver got and the progress told on the way.
TEST(MailTransmission, EndsWithWhatTheReceiverAndTheFileMadeOfIt) {
    using Ends = mail_sender::Outcome;
    const RefusingPort refused;
    const SilentListener silent;
    struct Case {
        const char* what;
        QByteArray file;                       // empty: no such file
        int failing = -1;                      // the pair the receiver fails
        ScriptedReceiver::Answer answer = {};  // its answer there
        int port = 0;                          // another port than the receiver's
        Ends outcome = Ends::Delivered;
        SockErrorKind kind = SockErrorKind::Other;
        QByteArray detail;  // empty: any words, but some for a failure
        std::size_t pairs = 0;
        Progress progress;
    } cases[] = {
        {"delivered",
         "127.0.0.1\r\nAsunto\r\nuno\r\ndos\r\n",
         -1,
         {},
         0,
         Ends::Delivered,
         SockErrorKind::Other,
         {},
         5,
         {{6, 12}, {9, 12}, {12, 12}}},
        {"the closing pair not stored",
         "127.0.0.1\r\nAsunto\r\n",
         2,
         {false, "ERROR"},
         0,
         Ends::NotStored,
         SockErrorKind::Other,
         "respuesta \"ERROR\"",
         3,
         {{6, 6}}},
        {"a line answered in lower case",
         "127.0.0.1\r\nAsunto\r\nuno\r\n",
         2,
         {false, "ok"},
         0,
         Ends::NotStored,
         SockErrorKind::Other,
         "respuesta \"ok\"",
         3,
         {{6, 9}}},
        {"a line answered with nothing",
         "127.0.0.1\r\nAsunto\r\nuno\r\n",
         2,
         {false, ""},
         0,
         Ends::NotStored,
         SockErrorKind::Other,
         "sin respuesta del receptor",
         3,
         {{6, 9}}},
        {"reset in the middle",
         "127.0.0.1\r\nAsunto\r\nuno\r\ndos\r\n",
         2,
         {true, {}},
         0,
         Ends::PostFailed,
         SockErrorKind::ConnectionLost,
         {},
         3,
         {{6, 12}}},
        {"the opening refused",
         "127.0.0.1\r\nAsunto\r\n",
         0,
         {false, "ERROR"},
         0,
         Ends::NotStored,
         SockErrorKind::Other,
         "respuesta \"ERROR\"",
         1,
         {}},
        {"an empty file",
         "",
         -1,
         {},
         0,
         Ends::NoLines,
         SockErrorKind::Other,
         "el archivo est\xE1 vac\xEDo",
         0,
         {}},
        {"no such file", {}, -1, {}, 0, Ends::Unreadable, SockErrorKind::Other, {}, 0, {}},
        {"an overlong line",
         "127.0.0.1\r\nAsunto\r\n" + QByteArray(10000, 'x') + "\r\n",
         -1,
         {},
         0,
         Ends::Overlong,
         SockErrorKind::Other,
         "l\xEDnea 2 de 10000 bytes",
         0,
         {}},
        {"a refused port",
         "127.0.0.1\r\nAsunto\r\n",
         -1,
         {},
         refused.port,
         Ends::PostFailed,
         SockErrorKind::Refused,
         {},
         0,
         {}},
        {"no connection in time",
         "127.0.0.1\r\nAsunto\r\n",
         -1,
         {},
         silent.port,
         Ends::PostFailed,
         SockErrorKind::ConnectTimedOut,
         {},
         0,
         {}},
    };
    for (const Case& c : cases) {
        WorkFolder folder;
        if (!c.file.isNull()) folder.write(QStringLiteral("outbox/m.txt"), c.file);
        ScriptedReceiver peer([&c](int index, const ScriptedReceiver::Pair&) {
            return index == c.failing ? c.answer : ScriptedReceiver::Answer{};
        });
        QObject owner;
        Outcome run;
        startJob(run, "outbox\\m.txt", c.port != 0 ? c.port : peer.port(), &owner, 300);
        ASSERT_TRUE(waitUntil([&] { return run.result.has_value(); })) << c.what;
        EXPECT_EQ(run.result->outcome, c.outcome) << c.what << ": " << run.result->detail.data();
        EXPECT_EQ(run.result->kind, c.kind) << c.what;
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(run.result->detail, c.detail) << c.what;
        }
        if (c.outcome != Ends::Delivered) {
            EXPECT_FALSE(run.result->detail.isEmpty()) << c.what;
        }
        EXPECT_EQ(run.result->host, c.file.isEmpty() ? QByteArray() : QByteArray("127.0.0.1"))
            << c.what;
        EXPECT_EQ(run.progress, c.progress) << c.what;
        ASSERT_TRUE(waitUntil([&] { return peer.pairs.size() >= c.pairs; })) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(peer.pairs.size(), c.pairs) << c.what;
        EXPECT_TRUE(c.file.isNull() || QFile::exists(QStringLiteral("outbox/m.txt"))) << c.what;
    }
}

// A receiver that takes the connection and the pair and never answers.
TEST(MailTransmission, APairNotAnsweredInTimeIsNoReply) {
    WorkFolder folder;
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket*> taken;  // kept open, owned by the server
    QObject::connect(&mute, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = mute.nextPendingConnection()) taken.push_back(socket);
    });
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nAsunto\r\n");
    QObject owner;
    Outcome run;
    startJob(run, "outbox\\m.txt", mute.serverPort(), &owner, 200);
    ASSERT_TRUE(waitUntil([&] { return run.result.has_value(); }));
    EXPECT_EQ(run.result->outcome, mail_sender::Outcome::PostFailed);
    EXPECT_EQ(run.result->kind, SockErrorKind::NoReply);
    EXPECT_EQ(run.result->detail, QByteArray("no reply in time"));
    EXPECT_EQ(taken.size(), 1u);
}

// The owner going away ends the job as Aborted, told once, and nothing more
// goes out; the file stays. So does deleting the job from its progress, or
// before it has begun.
TEST(MailTransmission, DestroyedBeforeItEndsItIsAbortedAndSendsNothingMore) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/m.txt"), "127.0.0.1\r\nAsunto\r\nuno\r\ndos\r\n");
    enum class Way { OwnerGoesAtTheSecondLine, JobDeletedInItsProgress, JobDeletedAtOnce };
    for (const Way way :
         {Way::OwnerGoesAtTheSecondLine, Way::JobDeletedInItsProgress, Way::JobDeletedAtOnce}) {
        RecordingServer peer;
        auto owner = std::make_unique<QObject>();
        Outcome run;
        QPointer<MailTransmission> job;
        if (way == Way::OwnerGoesAtTheSecondLine)
            peer.onPair = [&](const QByteArray&, const QByteArray& text) {
                if (text == "uno") owner.reset();
            };
        job = startJob(run, "outbox\\m.txt", peer.server.Port(), owner.get());
        if (way == Way::JobDeletedInItsProgress) {
            MailTransmission::Settings settings;
            delete job.data();
            run = {};
            // Started again with a progress that deletes it.
            settings.systemPath = "outbox\\m.txt";
            settings.port = peer.server.Port();
            settings.localAddress = "10.1.2.3";
            settings.progress = [&](qint64, qint64) { delete job.data(); };
            job = new MailTransmission(settings, owner.get());
            job->start([&](const mail_sender::Result& result) {
                run.result = result;
                ++run.results;
            });
        }
        if (way == Way::JobDeletedAtOnce) delete job.data();
        ASSERT_TRUE(waitUntil([&] { return run.result.has_value(); }));
        EXPECT_EQ(run.result->outcome, mail_sender::Outcome::Aborted);
        EXPECT_EQ(run.result->kind, SockErrorKind::Aborted);
        EXPECT_TRUE(job.isNull());
        // Whatever was still coming in is in by now; nothing more comes.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(run.results, 1);
        for (const Pair& pair : peer.pairs) EXPECT_NE(pair.first, QByteArray("EndMessage"));
        EXPECT_LE(peer.pairs.size(), 3u);
        EXPECT_TRUE(QFile::exists(QStringLiteral("outbox/m.txt")));
    }
}

// --- The queue over jobs -------------------------------------------------------

namespace {

// A queue whose transmissions are jobs to one real server; the log tells
// when each started and ended.
struct JobQueue {
    JobQueue() {
        queue = std::make_unique<TransmissionQueue>(
            [this](const QByteArray& path, TransmissionQueue::Ended ended) {
                EXPECT_EQ(running, 0) << "two transmissions at once";
                ++running;
                log.push_back("start " + path);
                MailTransmission::Settings settings;
                settings.systemPath = path;
                settings.port = peer.server.Port();
                settings.localAddress = "10.1.2.3";
                auto* job = new MailTransmission(settings, &owner);
                job->start([this, path, ended = std::move(ended)](const mail_sender::Result& r) {
                    --running;
                    log.push_back("end " + path + (r.delivered() ? "" : " failed"));
                    if (afterEnd) std::exchange(afterEnd, nullptr)();
                    ended(r.outcome != mail_sender::Outcome::Aborted);
                });
            },
            [this] { return outbox; }, [this](bool) { log.push_back("begin"); },
            [this](bool) { log.push_back("end pass"); });
    }
    bool idle() const { return !queue->busy(); }
    RecordingServer peer;
    QObject owner;
    std::unique_ptr<TransmissionQueue> queue;
    QByteArrayList outbox;
    std::vector<QByteArray> log;
    std::function<void()> afterEnd;
    int running = 0;
};

}  // namespace

TEST(TransmissionQueueOverJobs, TwoFilesGoOneAfterTheOtherInTheOrderAsked) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/a.txt"), "127.0.0.1\r\nA\r\n");
    folder.write(QStringLiteral("outbox/b.txt"), "127.0.0.1\r\nB\r\n");
    JobQueue q;
    q.queue->sendFile("outbox\\a.txt");
    q.queue->sendFile("outbox\\b.txt");
    // Both return at once; b waits for a's end.
    EXPECT_EQ(q.log, (std::vector<QByteArray>{"start outbox\\a.txt"}));
    EXPECT_TRUE(q.queue->busy());
    EXPECT_TRUE(q.queue->holds("outbox\\b.txt"));
    ASSERT_TRUE(waitUntil([&] { return q.idle(); }));
    EXPECT_EQ(q.log, (std::vector<QByteArray>{"start outbox\\a.txt", "end outbox\\a.txt",
                                              "start outbox\\b.txt", "end outbox\\b.txt"}));
    EXPECT_EQ(q.peer.pairs, (std::vector<Pair>{{"BeginMessage", "10.1.2.3"},
                                               {"10.1.2.3", "A"},
                                               {"EndMessage", "a.txt"},
                                               {"BeginMessage", "10.1.2.3"},
                                               {"10.1.2.3", "B"},
                                               {"EndMessage", "b.txt"}}));
}

TEST(TransmissionQueueOverJobs, AFileAskedForAgainWhileItWaitsGoesOutOnceAndAPassTakesTheRest) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt", "outbox/c.txt"})
        folder.write(QString::fromLatin1(name), "127.0.0.1\r\nx\r\n");
    JobQueue q;
    q.outbox = {"outbox\\a.txt", "outbox\\b.txt", "outbox\\c.txt"};
    q.queue->sendFile("outbox\\a.txt");
    q.queue->sendFile("outbox\\b.txt");
    q.queue->sendFile("outbox\\b.txt");
    q.queue->retryFile("outbox\\b.txt");
    q.queue->retryFile("outbox\\a.txt");  // in transmission: nothing more
    q.queue->retryPass();
    q.queue->retryPass();  // one pass waiting is enough
    ASSERT_TRUE(waitUntil([&] { return q.idle(); }));
    EXPECT_EQ(q.log, (std::vector<QByteArray>{
                         "start outbox\\a.txt", "end outbox\\a.txt", "start outbox\\b.txt",
                         "end outbox\\b.txt", "begin", "start outbox\\a.txt", "end outbox\\a.txt",
                         "start outbox\\b.txt", "end outbox\\b.txt", "start outbox\\c.txt",
                         "end outbox\\c.txt", "end pass"}));
}

// A hold taken between two transmissions of a pass keeps the next from
// starting until it goes; the program's end (an aborted job) drops the rest.
TEST(TransmissionQueueOverJobs, AHoldPausesAPassAndAnAbortedJobDropsWhatWaits) {
    WorkFolder folder;
    for (const char* name : {"outbox/a.txt", "outbox/b.txt", "outbox/c.txt"})
        folder.write(QString::fromLatin1(name), "127.0.0.1\r\nx\r\n");
    JobQueue q;
    q.outbox = {"outbox\\a.txt", "outbox\\b.txt", "outbox\\c.txt"};
    std::shared_ptr<void> hold;
    q.afterEnd = [&] { hold = q.queue->hold(); };
    q.queue->retryPass();
    ASSERT_TRUE(waitUntil([&] { return q.log.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(q.log,
              (std::vector<QByteArray>{"begin", "start outbox\\a.txt", "end outbox\\a.txt"}));
    EXPECT_FALSE(q.queue->busy());
    // b starts from the release; the owner going during it aborts it.
    q.peer.onPair = [&](const QByteArray& from, const QByteArray&) {
        if (from == "BeginMessage") delete q.owner.children().value(0);
    };
    hold.reset();
    EXPECT_EQ(q.log.back(), QByteArray("start outbox\\b.txt"));
    ASSERT_TRUE(waitUntil([&] { return q.idle(); }));
    EXPECT_EQ(q.log, (std::vector<QByteArray>{"begin", "start outbox\\a.txt", "end outbox\\a.txt",
                                              "start outbox\\b.txt", "end outbox\\b.txt failed"}));
    EXPECT_FALSE(q.queue->holds("outbox\\c.txt"));
}
