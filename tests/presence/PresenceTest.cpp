// Presence on loopback: what a probe does to our own server, the states of a
// live and a refusing peer, what a line received does, the texts, the check's
// verdicts for live, refusing and mixed ports, and the window's display.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTextStream>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "chat/ui/ReachCheckDialog.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "presence/ReachCheck.h"
#include "tests/presence/PresenceSupport.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitedPost.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"
#include "transport/Wire.h"

using namespace testing_support;
using presence::State;
using presence_testing::probeRound;
using presence_testing::StillClock;

namespace {

constexpr quint32 kLoopback = 0x7f000001;

std::vector<address_book::Entry> book(std::initializer_list<address_book::Entry> entries) {
    return std::vector<address_book::Entry>(entries);
}

// Our own chat server, counting what reaches its handler.
struct CountingServer {
    // Port 0 lets the system pick a free port, so several servers can live in one test; each test
    // reads the real number back with server.Port().
    CountingServer() : server(0, 250) {
        // The lambda holds this, so an instance has to stay where it was built. The tests keep it
        // as a local.
        QObject::connect(&server, &TNMMSGServ::OnMSG,
                         [this](QObject*, const QByteArray& from, const QByteArray& text) {
                             pairs.push_back(from + '|' + text);
                         });
    }
    TNMMSGServ server;
    QByteArrayList pairs;
};

// Connects to the port, sends nothing, says it is done (FIN), and returns the
// bytes the server sent before closing; nullopt when it did not close in time.
std::optional<QByteArray> silentConnection(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(kLoopback);
    // A connect that fails gives nullopt as well, so a value means that the connection was made
    // and then ended.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray received;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        // Waiting before each read bounds the test: a server that holds the connection open costs
        // 5 seconds instead of blocking read for good. The end of the stream also wakes poll, and
        // the read after it then returns 0. The 5 seconds start afresh after each piece received.
        if (::poll(&wait, 1, 5000) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 is the server's orderly close. A read error such as a reset ends the loop too, and
        // what came before it is still returned.
        if (n <= 0) break;
        received.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    return received;
}

void postPair(quint16 port, const QByteArray& from, const QByteArray& text) {
    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.FromName = from;
    client.TimeOut = 3000;
    testing_support::waitedPost(client, text);
}

}  // namespace

// --- A probe and our own server ---------------------------------------------

TEST(ProbeAndServer, AConnectionWithoutBytesIsDroppedWithoutAReplyOrAHandler) {
    CountingServer ours;
    const std::optional<QByteArray> reply = silentConnection(ours.server.Port());
    // Must come before the dereference below. A value says that the server closed in time; the
    // next check says that it sent nothing first.
    ASSERT_TRUE(reply.has_value()) << "the server kept the connection open";
    EXPECT_EQ(*reply, QByteArray());
    // A pair posted after it is the first and only thing the handler sees:
    // pairs are handed over in the order their connections completed.
    postPair(ours.server.Port(), "10.0.0.1", "despues");
    ASSERT_TRUE(waitUntil([&] { return !ours.pairs.isEmpty(); }));
    EXPECT_EQ(ours.pairs, QByteArrayList{"10.0.0.1|despues"});
}

TEST(ProbeAndServer, ProbesNeverReachTheHandler) {
    CountingServer ours;
    // Both entries share one address on purpose: they stay two entries, each with its own probe
    // and its own state.
    presence::PresenceMonitor monitor(book({{"127.0.0.1", "Yo"}, {"127.0.0.1", "Yo otra vez"}}),
                                      ours.server.Port(), presence::ProbeSettings{});
    // probeRound makes a new spy each time, so every round must bring two signals of its own.
    // Three rounds over two entries put six connections on the server before the pair is posted.
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(probeRound(monitor));
    EXPECT_EQ(monitor.state(0).state, State::Reachable);
    EXPECT_EQ(monitor.state(1).state, State::Reachable);
    postPair(ours.server.Port(), "10.0.0.1", "la unica");
    ASSERT_TRUE(waitUntil([&] { return !ours.pairs.isEmpty(); }));
    // Had any of the six probes reached the handler, its pair would stand before this one, so no
    // fixed waiting time is needed to show that none did.
    EXPECT_EQ(ours.pairs, QByteArrayList{"10.0.0.1|la unica"});
}

// --- The monitor on loopback --------------------------------------------------

TEST(Monitor, ALivePeerIsReachableAndARefusingOneRefused) {
    StillClock clock;
    CountingServer live;
    RefusingPort refusing;
    // The monitor keeps a pointer to the clock, so since is taken from clock.at and can be
    // compared exactly. start() is not called; the only round is the one probeRound asks for.
    presence::PresenceMonitor liveMonitor(book({{"127.0.0.1", "Vivo"}}), live.server.Port(),
                                          presence::ProbeSettings{}, &clock);
    presence::PresenceMonitor refusingMonitor(book({{"127.0.0.1", "Cerrado"}}), refusing.port,
                                              presence::ProbeSettings{}, &clock);
    EXPECT_EQ(liveMonitor.state(0).state, State::Unknown);
    // An invalid since goes with Unknown: no state has begun yet. tooltipText leaves out the
    // "Desde" line in that case.
    EXPECT_FALSE(liveMonitor.state(0).since.isValid());
    ASSERT_TRUE(probeRound(liveMonitor));
    ASSERT_TRUE(probeRound(refusingMonitor));
    const presence::PeerState live0 = liveMonitor.states().at(0);
    EXPECT_EQ(live0.state, State::Reachable);
    EXPECT_EQ(live0.name, "Vivo");
    EXPECT_EQ(live0.since, clock.at);
    // Loopback can answer within the same millisecond, so 0 is a valid time. A negative value, -1,
    // stands for a round trip that was not measured.
    EXPECT_GE(live0.roundTripMs, 0);
    EXPECT_EQ(refusingMonitor.state(0).state, State::Refused);
    EXPECT_GE(refusingMonitor.state(0).roundTripMs, 0);  // the refusal is an answer
}

TEST(Monitor, OnceStartedItProbesEveryInterval) {
    RefusingPort refusing;
    // The small first setting, 20, lets rounds follow each other quickly enough for the wait
    // below; PresenceWindow passes 3600000 there to keep repeats out.
    presence::PresenceMonitor monitor(book({{"127.0.0.1", "Cerrado"}}), refusing.port,
                                      presence::ProbeSettings{20, 1000});
    // Set up before start() so that the first round is counted. With a single entry each round
    // gives one signal, so three signals mean three rounds.
    QSignalSpy probed(&monitor, &presence::PresenceMonitor::probed);
    monitor.start();
    EXPECT_TRUE(monitor.started());
    // The round at start, then two more that nobody asked for.
    EXPECT_TRUE(waitUntil([&] { return probed.count() >= 3; }));
}

// A round without a window ends from the caller's loop, an empty book too,
// once every entry has its state.
TEST(ProbeRoundAlone, EndsFromTheCallersLoopWithEveryEntrysState) {
    CountingServer live;
    RefusingPort refusing;
    struct Case {
        const char* what;
        std::vector<address_book::Entry> entries;
        quint16 port;
        std::vector<State> states;
    };
    for (const Case& c :
         {Case{"live",
               book({{"127.0.0.1", "Vivo"}, {"127.0.0.1", "Otro"}}),
               live.server.Port(),
               {State::Reachable, State::Reachable}},
          Case{"refusing", book({{"127.0.0.1", "Cerrado"}}), refusing.port, {State::Refused}},
          Case{"empty book", {}, refusing.port, {}}}) {
        SCOPED_TRACE(c.what);
        presence::ProbeRound round(c.entries, c.port);
        QSignalSpy finished(&round, &presence::ProbeRound::finished);
        round.start();
        EXPECT_EQ(finished.count(), 0);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        const QList<presence::PeerState> states = round.states();
        ASSERT_EQ(states.size(), static_cast<qsizetype>(c.states.size()));
        for (qsizetype i = 0; i < states.size(); ++i)
            EXPECT_EQ(states[i].state, c.states[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(Monitor, SinceIsWhenTheStateBeganNotTheLatestProbe) {
    StillClock clock;
    RefusingPort refusing;
    presence::PresenceMonitor monitor(book({{"127.0.0.1", "Cerrado"}}), refusing.port,
                                      presence::ProbeSettings{}, &clock);
    ASSERT_TRUE(probeRound(monitor));
    const QDateTime first = clock.at;
    // The monitor sees this through its pointer. The first probe finds Refused at 07:00:00 and the
    // second finds it again at 07:01:00; as the state is the same, since stays at 07:00:00.
    clock.at = first.addSecs(60);
    ASSERT_TRUE(probeRound(monitor));
    EXPECT_EQ(monitor.state(0).state, State::Refused);
    EXPECT_EQ(monitor.state(0).since, first);
}

TEST(Monitor, ALineReceivedMarksEveryEntryOfItsAddressReachableAtOnce) {
    StillClock clock;
    // Neither start() nor probeNow() is called, so port 6712 is not contacted and the states below
    // come from markReachable alone.
    presence::PresenceMonitor monitor(
        book({{"10.0.0.7", "Caja"}, {"10.0.0.8", "Otra"}, {"10.0.0.7", "Caja dos"}}), 6712,
        presence::ProbeSettings{}, &clock);
    QSignalSpy changed(&monitor, &presence::PresenceMonitor::changed);
    monitor.markReachable("10.0.0.7");
    EXPECT_EQ(monitor.state(0).state, State::Reachable);
    EXPECT_EQ(monitor.state(0).since, clock.at);
    EXPECT_EQ(monitor.state(1).state, State::Unknown);
    EXPECT_EQ(monitor.state(2).state, State::Reachable);
    // One signal for each entry that changed, in list order, with the entry's index as first
    // argument: 0 and 2 match the address, 1 gives none. No event loop runs in between, so the
    // signals are raised inside markReachable itself.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 2);
    // Already reachable: nothing changes, since stays.
    clock.at = clock.at.addSecs(5);
    monitor.markReachable("10.0.0.7");
    EXPECT_EQ(changed.count(), 2);
    // The clock now reads 07:00:05, so five seconds back is the 07:00:00 of the first mark.
    EXPECT_EQ(monitor.state(0).since, clock.at.addSecs(-5));
    // Byte for byte, as addresses are compared everywhere.
    monitor.markReachable("10.0.0.08");
    EXPECT_EQ(monitor.state(1).state, State::Unknown);
}

// --- A probe's parts ------------------------------------------------------------

TEST(Probe, OnlyFourDottedDecimalsAreAnAddressWithoutALookup) {
    struct Case {
        QByteArray text;
        std::optional<quint32> address;
    };
    const Case cases[] = {
        {"10.0.0.5", 0x0a000005},  {"127.0.0.1", kLoopback},    {"255.255.255.255", 0xffffffff},
        {"10.1", std::nullopt},    {"256.0.0.1", std::nullopt}, {"", std::nullopt},
        {"pc-caja", std::nullopt}, {"10.0.0.5 ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presence::parseDottedIPv4(c.text), c.address) << c.text.constData();
        if (c.address) {
            // The way back must give the same text, which ties the octet order of the two
            // functions together.
            EXPECT_EQ(transport::dottedIPv4(*c.address), c.text);
        }
    }
}

// The argument is the errno of a connect, with 0 for success. ECONNREFUSED means that the machine
// is up but nothing listens on the port. EACCES can be raised on this side without any packet
// sent, and it counts as Silent because no peer has answered.
TEST(Probe, ARefusalIsAnAnswerEverythingElseSilence) {
    EXPECT_EQ(presence::stateOfConnectError(0), State::Reachable);
    EXPECT_EQ(presence::stateOfConnectError(ECONNREFUSED), State::Refused);
    for (const int error : {ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, EACCES})
        EXPECT_EQ(presence::stateOfConnectError(error), State::Silent) << error;
}

// --- Texts ----------------------------------------------------------------------

TEST(Texts, EveryStateHasItsOwnWords) {
    // Written out by hand, so a new State is covered only once it is added here.
    const State all[] = {State::Unknown, State::Reachable, State::Refused, State::Silent,
                         State::UnknownName};
    QStringList words;
    for (const State state : all) words << presence::stateText(state);
    // removeDuplicates returns how many strings it took out; 0 means that all five texts differ.
    EXPECT_EQ(words.removeDuplicates(), 0);
    EXPECT_EQ(presence::stateText(State::Reachable), QStringLiteral("conectado"));
}

TEST(Texts, TheTooltipGivesTheStateSinceWhenAndTheRoundTrip) {
    presence::PeerState peer;
    peer.address = "10.0.0.7";
    // The name is held as bytes and decoded for display: byte f1 has to come out as ñ in the
    // tooltip below.
    peer.name = "Caja \xf1";  // Windows-1252 n with tilde
    peer.state = State::Refused;
    peer.since = QDateTime(QDate(2026, 12, 22), QTime(7, 5, 9));
    peer.roundTripMs = 3;
    // Day and month come before the year, and each part of the time keeps two digits: 7:05:09 is
    // shown as 07:05:09.
    EXPECT_EQ(presence::tooltipText(peer),
              QStringLiteral("Caja ñ (10.0.0.7)\n"
                             "Estado: Zaravu cerrado — el equipo responde, pero Zaravu no está en "
                             "marcha\n"
                             "Desde: 22/12/2026 07:05:09\n"
                             "Ida y vuelta: 3 ms"));
    // A silent peer has no time to show, so -1 turns into "sin medir" while the line itself stays.
    peer.state = State::Silent;
    peer.roundTripMs = -1;
    EXPECT_TRUE(presence::tooltipText(peer).endsWith(QStringLiteral("Ida y vuelta: sin medir")));
    // An entry not yet checked loses both the "Desde" and the "Ida y vuelta" line, although
    // roundTripMs is still -1 as in the silent case above.
    peer.state = State::Unknown;
    peer.since = QDateTime();
    EXPECT_EQ(presence::tooltipText(peer),
              QStringLiteral("Caja ñ (10.0.0.7)\nEstado: sin comprobar — todavía no se ha "
                             "comprobado"));
}

// --- The check on loopback ---------------------------------------------------------

TEST(ReachCheck, BothPortsLiveRefusedOrMixedGiveTheirVerdicts) {
    // Two listening and two refusing ports, so each case can name its own mail and chat port
    // without one standing in for the other.
    CountingServer mail, chat;
    RefusingPort refusingMail, refusingChat;
    struct Case {
        quint16 mailPort, chatPort;
        int exitCode;
        QString cause;
    };
    // The exit code and the cause line express the same verdict: 0 when both ports accept, 1 when
    // both refuse, 4 when mail accepts and chat refuses.
    const Case cases[] = {
        {mail.server.Port(), chat.server.Port(), 0,
         QStringLiteral("Causa probable: Zaravu está en marcha en este equipo.")},
        {refusingMail.port, refusingChat.port, 1,
         QStringLiteral("Causa probable: Zaravu no está en marcha en este equipo.")},
        {mail.server.Port(), refusingChat.port, 4,
         QStringLiteral("Causa probable: solo uno de los puertos escucha: otro programa ocupa el "
                        "otro o Zaravu no arrancó bien.")},
    };
    for (const Case& c : cases) {
        presence::ReachCheckOptions options;
        options.mailPort = c.mailPort;
        options.chatPort = c.chatPort;
        QString text;
        QTextStream out(&text);
        // By display name: the book gives the address.
        const int code =
            presence::runReachCheck("Yo mismo", book({{"127.0.0.1", "Yo mismo"}}), out, options);
        EXPECT_EQ(code, c.exitCode) << text.toStdString();
        // Dropping empty parts removes the piece after the last line break. Seven lines remain:
        // the heading, the four numbered checks, the cause and the advice.
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Stops the test here when the count is wrong, since the checks below index up to
        // lines[6].
        ASSERT_EQ(lines.size(), 7) << text.toStdString();
        EXPECT_EQ(lines[0],
                  QStringLiteral("Comprobación de la conexión con «Yo mismo» (127.0.0.1)"));
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral(
            "1. Nombre: «Yo mismo» está en users.cfg con la dirección «127.0.0.1»")));
        // Only the beginning is compared here and for the chat port, because the rest of the line
        // depends on how the port answered.
        EXPECT_TRUE(
            lines[2].startsWith(QStringLiteral("2. Puerto del correo (%1): ").arg(c.mailPort)));
        EXPECT_TRUE(
            lines[3].startsWith(QStringLiteral("3. Puerto del chat (%1): ").arg(c.chatPort)));
        EXPECT_EQ(lines[4], QStringLiteral("4. Equipo: 127.0.0.1 es este mismo equipo."));
        EXPECT_EQ(lines[5], c.cause);
        EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Qué hacer: ")));
    }
    // The check did connect to these servers, to mail in two cases and to chat in one, yet no pair
    // may reach a handler.
    EXPECT_TRUE(mail.pairs.isEmpty());
    EXPECT_TRUE(chat.pairs.isEmpty());
}

TEST(ReachCheck, SaysHowEachPortAnswered) {
    CountingServer live;
    RefusingPort refusing;
    presence::ReachCheckOptions options;
    options.mailPort = live.server.Port();
    options.chatPort = refusing.port;
    const presence::ReachReport report = presence::checkReach("127.0.0.1", {}, options);
    // Either port result can be absent, so both are tested before they are dereferenced.
    ASSERT_TRUE(report.mail && report.chat);
    EXPECT_EQ(report.mail->result.state, State::Reachable);
    EXPECT_EQ(report.chat->result.state, State::Refused);
    EXPECT_EQ(report.address, "127.0.0.1");
    EXPECT_TRUE(report.ownAddress);
    EXPECT_TRUE(report.lines[1].contains(QStringLiteral("es una dirección IPv4")));
    EXPECT_TRUE(report.lines[2].contains(QStringLiteral("acepta la conexión en")));
    EXPECT_TRUE(report.lines[3].contains(QStringLiteral("rechaza la conexión")));
}

namespace {

// A loopback port whose connections never complete: it listens with no room
// for a connection that waits to be taken, and one such connection fills
// it, so the kernel drops every further attempt's first packet and the
// attempt waits out its bound.
struct UnansweredPort {
    UnansweredPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        socklen_t length = sizeof address;
        if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening, 0) != 0 ||
            ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            qFatal("UnansweredPort: no loopback port to fill");
        port = ntohs(address.sin_port);
    }
    ~UnansweredPort() {
        ::close(filler);
        ::close(listening);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    quint16 port = 0;
};

// Both ports unanswered, and a bound no test waits out: only a stop ends
// such a check before the test's own time limit.
struct UnansweredPeer {
    UnansweredPeer() {
        options.mailPort = mail.port;
        options.chatPort = chat.port;
        options.connectTimeOutMs = 600000;
    }
    // Whether a connection to each port is under way (SYN sent, as
    // /proc/net/tcp lists it): the check is then in its wait, or about to be.
    bool checkWaits() const {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return false;
        bool toMail = false;
        bool toChat = false;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "02") continue;
            const quint16 port = fields[2].split(':').value(1).toUShort(nullptr, 16);
            toMail = toMail || port == mail.port;
            toChat = toChat || port == chat.port;
        }
        return toMail && toChat;
    }

    UnansweredPort mail, chat;
    presence::ReachCheckOptions options;
};

}  // namespace

TEST(ReachCheck, AStopEndsTheCheckInItsWait) {
    UnansweredPeer peer;
    // The ports really wait: a check with a small bound finds them silent.
    presence::ReachCheckOptions bounded = peer.options;
    bounded.connectTimeOutMs = 200;
    const presence::ReachReport silent = presence::checkReach("127.0.0.1", {}, bounded);
    ASSERT_TRUE(silent.mail && silent.chat);
    EXPECT_EQ(silent.mail->result.state, State::Silent);
    EXPECT_EQ(silent.chat->result.state, State::Silent);
    EXPECT_EQ(silent.verdict, presence::ReachVerdict::Silent);
    EXPECT_FALSE(silent.stopped);

    std::promise<presence::ReachReport> done;
    std::future<presence::ReachReport> report = done.get_future();
    std::jthread check([&](const std::stop_token& token) {
        done.set_value(presence::checkReach("127.0.0.1", {}, peer.options, token));
    });
    ASSERT_TRUE(waitUntil([&] { return peer.checkWaits(); }));
    check.request_stop();
    ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const presence::ReachReport stopped = report.get();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.mail);  // the stop came in the ports' step: it has no outcome
    EXPECT_FALSE(stopped.lines.join(QLatin1Char('\n')).contains(QStringLiteral("Causa")));
}

TEST(ReachCheck, ClosingTheDialogStopsTheCheckAndShowsNothing) {
    UnansweredPeer peer;
    QPointer<QDialog> dialog = showReachCheck(nullptr, "127.0.0.1", {}, peer.options);
    ASSERT_TRUE(dialog);
    auto* report = dialog->findChild<QPlainTextEdit*>(QStringLiteral("report"));
    ASSERT_NE(report, nullptr);
    QSignalSpy shown(report, &QPlainTextEdit::textChanged);
    QSignalSpy gone(dialog.data(), &QObject::destroyed);
    ASSERT_TRUE(waitUntil([&] { return peer.checkWaits(); }));
    dialog->close();
    // The dialog goes once its check's thread has ended: long before the
    // connections' bound.
    EXPECT_TRUE(gone.wait(20000));
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(shown.count(), 0);
}

TEST(ReachCheck, TheDialogShowsTheReportWhenTheCheckEnds) {
    RefusingPort refusingMail, refusingChat;
    presence::ReachCheckOptions options;
    options.mailPort = refusingMail.port;
    options.chatPort = refusingChat.port;
    // QPointer turns null when the dialog is deleted, which the last check relies on: closing the
    // dialog must also destroy it.
    QPointer<QDialog> dialog = showReachCheck(nullptr, "127.0.0.1", {}, options);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Zaravu!!!"));
    auto* report = dialog->findChild<QPlainTextEdit*>(QStringLiteral("report"));
    ASSERT_NE(report, nullptr);
    // The dialog is returned before the check has ended, so the test runs the event loop until the
    // cause line appears.
    ASSERT_TRUE(waitUntil([&] { return report->toPlainText().contains(QStringLiteral("Causa")); }));
    EXPECT_TRUE(report->toPlainText().contains(
        QStringLiteral("Causa probable: Zaravu no está en marcha en este equipo.")));
    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
}

// --- The window -------------------------------------------------------------------

namespace {

// Mail goes to a port where nothing listens; nothing here sends any.
struct ClosedMailPort {
    RefusingPort closedMail;
};

// The order of the bases matters: ClosedMailPort is built first, so closedMail.port is already
// valid when the BoxesHarness arguments read it. As a member of this struct it would be built only
// after the harness.
struct PresenceWindow : ClosedMailPort, BoxesHarness {
    // Without probing the harness gets nullopt instead of settings. With it, the long first
    // setting of 3600000 leaves just the round at start, so the tests can count signals exactly.
    PresenceWindow(const QByteArray& usersCfg, quint16 peerChatPort, bool probing)
        : BoxesHarness({.usersCfg = usersCfg,
                        .peerMailPort = closedMail.port,
                        .peerChatPort = peerChatPort,
                        .presence = probing ? std::optional(presence::ProbeSettings{3600000, 1000})
                                            : std::nullopt}) {}
    QListWidgetItem* item(int i) const { return userList->UserList->item(i); }
    // Icons have no useful equality, so the mark is drawn to an image and compared by its pixels.
    // markOf must use the same 9 x 9 size.
    QImage mark(int i) const { return item(i)->icon().pixmap(9, 9).toImage(); }
};

QImage markOf(State state) {
    return TDizeZuzuList::PresenceMark(state).pixmap(9, 9).toImage();
}

}  // namespace

TEST(Window, ShowsTheStateBesideTheNameAndKeepsTheName) {
    CountingServer live;
    PresenceWindow window("127.0.0.1 Yo mismo\r\n", live.server.Port(), true);
    EXPECT_EQ(window.mark(0), markOf(State::Unknown));
    ASSERT_TRUE(waitUntil(
        [&] { return window.boxes->session().Presence().state(0).state == State::Reachable; }));
    EXPECT_EQ(window.item(0)->text(), QStringLiteral("Yo mismo"));
    EXPECT_EQ(window.mark(0), markOf(State::Reachable));
    EXPECT_NE(markOf(State::Reachable), markOf(State::Refused));
    EXPECT_TRUE(window.item(0)->toolTip().contains(QStringLiteral("Estado: conectado")));
    EXPECT_TRUE(live.pairs.isEmpty());
}

TEST(Window, OpeningTheChatViewProbesAtOnce) {
    CountingServer live;
    PresenceWindow window("127.0.0.1 Yo mismo\r\n127.0.0.1 Yo otra vez\r\n", live.server.Port(),
                          true);
    QSignalSpy probed(&window.boxes->session().Presence(), &presence::PresenceMonitor::probed);
    ASSERT_TRUE(waitUntil([&] { return probed.count() == 2; }));  // the round at start
    window.boxes->show();
    window.boxes->ActiveImage7Click(nullptr);  // the chat view, with the list beside it
    ASSERT_TRUE(window.userList->isVisible());
    EXPECT_TRUE(waitUntil([&] { return probed.count() == 4; }));
}

TEST(Window, AnUnreachableUserCanStillBeTickedAndTheLineStillGoes) {
    RefusingPort refusing;
    PresenceWindow window("127.0.0.1 Cerrado\r\n", refusing.port, true);
    ASSERT_TRUE(waitUntil(
        [&] { return window.boxes->session().Presence().state(0).state == State::Refused; }));
    EXPECT_EQ(window.mark(0), markOf(State::Refused));
    window.item(0)->setCheckState(Qt::Checked);
    BoxesPage(*window.boxes).LineChat()->setText(QStringLiteral("hola"));
    char enter = 13;
    window.boxes->LineChatKeyPress(nullptr, enter);
    const auto* lines = window.boxes->session().findChild<chat::ChatFanOut*>();
    ASSERT_NE(lines, nullptr);
    ASSERT_TRUE(waitUntil([lines] { return !lines->Sending(); }));
    // The fan-out tried it, as before: unticked with its note.
    window.boxes->FlushChatPane();
    const QString pane = BoxesPage(*window.boxes).DizeZuzu()->toPlainText();
    EXPECT_TRUE(pane.endsWith(QStringLiteral("hola\n>>>> Cerrado Desconectado ")))
        << pane.toStdString();
    EXPECT_EQ(window.item(0)->checkState(), Qt::Unchecked);
}

TEST(Window, ALineReceivedShowsItsSenderReachable) {
    RefusingPort closed;
    PresenceWindow window("10.0.0.7 Caja\r\n10.0.0.8 Otra\r\n", closed.port, false);
    window.boxes->InChatMSG(nullptr, "10.0.0.7", "hola");
    EXPECT_EQ(window.mark(0), markOf(State::Reachable));
    EXPECT_TRUE(window.item(0)->toolTip().contains(QStringLiteral("Estado: conectado")));
    EXPECT_EQ(window.mark(1), markOf(State::Unknown));
    EXPECT_EQ(window.item(0)->checkState(), Qt::Checked);  // the tick as before
}

TEST(Window, WithoutProbingNothingIsProbed) {
    CountingServer live;
    PresenceWindow window("127.0.0.1 Yo mismo\r\n", live.server.Port(), false);
    window.boxes->show();
    window.boxes->ActiveImage7Click(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.boxes->session().Presence().started());
    EXPECT_EQ(window.boxes->session().Presence().state(0).state, State::Unknown);
}
