// Presence and the reachability check across a network of their own (run by
// in_private_network.sh): 10.77.0.3 and 10.77.0.4 are held here, 10.77.0.2
// by nobody, and no name resolves. The fixed ports 6711 and 6712 are ours.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QListWidget>
#include <QSignalSpy>
#include <QTcpServer>
#include <memory>

#include "app/ui/Boxes.h"
#include "chat/ui/DizeZuzuList.h"
#include "presence/PresenceMonitor.h"
#include "presence/ReachCheck.h"
#include "tests/presence/PresenceSupport.h"
#include "tests/support/TestSupport.h"
#include "transport/NMMSGServ.h"

using namespace testing_support;
using presence::State;
using presence_testing::probeRound;

namespace {

// Its peers stand for machines that are off or silent: only a namespace of
// its own keeps that traffic from reaching a real network.
class PrivateNetworkOnly : public ::testing::Environment {
    void SetUp() override {
        requirePrivateNetwork(
            "ctest -R test_presence_netns (or tests/presence/in_private_network.sh "
            "build/tests/presence/test_presence_netns)");
    }
};
const auto* const kPrivateNetworkOnly = ::testing::AddGlobalTestEnvironment(new PrivateNetworkOnly);

constexpr int kBoundMs = 400;  // the probes' bound, small so the silent wait is short

const QHostAddress kLive(QStringLiteral("10.77.0.3"));

bool inPrivateNetwork() {
    return qEnvironmentVariable("ZARAVU_PRESENCE_NETNS") == QStringLiteral("1");
}

// The four peers as the address book names them.
const std::vector<address_book::Entry> kBook = {
    {"10.77.0.3", "Vivo"},            // a chat server listens there
    {"10.77.0.4", "Cerrado"},         // the machine is there, nothing listens
    {"10.77.0.2", "Apagado"},         // nobody holds the address
    {"nadie.invalid", "Sin nombre"},  // no such name
};
const State kExpected[] = {State::Reachable, State::Refused, State::Silent, State::UnknownName};

}  // namespace

class PrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateNetwork()) GTEST_SKIP() << "runs inside in_private_network.sh";
    }
};

TEST_F(PrivateNetwork, EachPeerGetsItsState) {
    QTcpServer live;
    ASSERT_TRUE(live.listen(kLive, 0));
    presence::PresenceMonitor monitor(kBook, live.serverPort(),
                                      presence::ProbeSettings{60000, kBoundMs});
    ASSERT_TRUE(probeRound(monitor));
    for (int i = 0; i < monitor.count(); ++i) {
        EXPECT_EQ(monitor.state(i).state, kExpected[i]) << kBook[i].name.constData();
    }
    EXPECT_GE(monitor.state(0).roundTripMs, 0);
    EXPECT_EQ(monitor.state(2).roundTripMs, -1);
    EXPECT_EQ(monitor.state(3).roundTripMs, -1);
}

TEST_F(PrivateNetwork, AtMostOneProbePerEntryAtATime) {
    presence::PresenceMonitor monitor({{"10.77.0.2", "Apagado"}}, 6712,
                                      presence::ProbeSettings{60000, kBoundMs});
    QSignalSpy probed(&monitor, &presence::PresenceMonitor::probed);
    // Five rounds asked for while the first probe waits for its silence.
    for (int i = 0; i < 5; ++i) monitor.probeNow();
    ASSERT_TRUE(waitUntil([&] { return probed.count() >= 1; }));
    // One more round after it ended: had the other four run, their results
    // (as long in coming as the first) would be in before this one's.
    monitor.probeNow();
    ASSERT_TRUE(waitUntil([&] { return probed.count() >= 2; }));
    EXPECT_EQ(probed.count(), 2);
    EXPECT_EQ(monitor.state(0).state, State::Silent);
}

TEST_F(PrivateNetwork, TheRoundGoesToAllEntriesAtOnce) {
    // Eight silent entries, each bounded by 400 ms. Probed in turn, only
    // one would have ended by the time a probe started after the first
    // result ends; probed at once, all eight have.
    std::vector<address_book::Entry> silent;
    for (int i = 0; i < 8; ++i) silent.push_back({"10.77.0.2", "Apagado"});
    presence::PresenceMonitor monitor(silent, 6712, presence::ProbeSettings{60000, kBoundMs});
    QSignalSpy probed(&monitor, &presence::PresenceMonitor::probed);
    monitor.probeNow();
    ASSERT_TRUE(waitUntil([&] { return probed.count() >= 1; }));
    presence::PresenceMonitor later({{"10.77.0.2", "Apagado"}}, 6712,
                                    presence::ProbeSettings{60000, kBoundMs});
    QSignalSpy laterProbed(&later, &presence::PresenceMonitor::probed);
    later.probeNow();
    ASSERT_TRUE(waitUntil([&] { return laterProbed.count() == 1; }));
    EXPECT_EQ(probed.count(), 8);
}

TEST_F(PrivateNetwork, TheCheckGivesTheCauseForEachPeer) {
    struct Case {
        QByteArray target;
        bool serversRun;
        int exitCode;
        QString cause;
    };
    const Case cases[] = {
        {"Vivo", true, 0, QStringLiteral("Causa probable: Zaravu está en marcha en este equipo.")},
        {"Cerrado", false, 1,
         QStringLiteral("Causa probable: Zaravu no está en marcha en este equipo.")},
        {"10.77.0.2", false, 2,
         QStringLiteral(
             "Causa probable: el equipo no responde: apagado, otra red o un cortafuegos.")},
        {"Sin nombre", false, 3,
         QStringLiteral(
             "Causa probable: el nombre no existe: escriba la dirección IPv4 en users.cfg.")},
        {"otro.invalid", false, 3,
         QStringLiteral(
             "Causa probable: el nombre no existe: escriba la dirección IPv4 en users.cfg.")},
    };
    for (const Case& c : cases) {
        // The program's own servers on the fixed ports, as a live peer has them.
        std::unique_ptr<TNMMSGServ> mail, chat;
        if (c.serversRun) {
            mail = std::make_unique<TNMMSGServ>(6711, 3000);
            chat = std::make_unique<TNMMSGServ>(6712, 250);
        }
        presence::ReachCheckOptions options;  // the fixed ports
        options.connectTimeOutMs = kBoundMs;
        const presence::ReachReport report = presence::checkReach(c.target, kBook, options);
        EXPECT_EQ(report.exitCode(), c.exitCode) << report.lines.join(u'\n').toStdString();
        EXPECT_TRUE(report.lines.contains(c.cause)) << report.lines.join(u'\n').toStdString();
    }
}

TEST_F(PrivateNetwork, TheCheckSaysWhereTheNameLeadsAndWhoseAddressItIs) {
    presence::ReachCheckOptions options;
    options.connectTimeOutMs = kBoundMs;
    const presence::ReachReport silent = presence::checkReach("Apagado", kBook, options);
    EXPECT_EQ(silent.address, "10.77.0.2");
    EXPECT_FALSE(silent.ownAddress);
    // Silent either way: the bound passes, or, once an earlier probe's
    // neighbour lookup has failed, the kernel says so at once.
    const QString mailLine = silent.lines.value(2);
    EXPECT_TRUE(
        mailLine ==
            QStringLiteral("2. Puerto del correo (6711): sin respuesta en %1 ms.").arg(kBoundMs) ||
        mailLine == QStringLiteral("2. Puerto del correo (6711): sin respuesta (%1).")
                        .arg(QString::fromLocal8Bit(std::strerror(EHOSTUNREACH))))
        << mailLine.toStdString();
    EXPECT_EQ(silent.lines.value(4), QStringLiteral("4. Equipo: 10.77.0.2 no es este equipo."));
    const presence::ReachReport unknown = presence::checkReach("Sin nombre", kBook, options);
    EXPECT_FALSE(unknown.mail.has_value());  // no address: no port to try
    EXPECT_EQ(unknown.lines.value(1),
              QStringLiteral("1. Nombre: «Sin nombre» está en users.cfg con la dirección "
                             "«nadie.invalid»; «nadie.invalid» no existe: ningún equipo tiene ese "
                             "nombre."));
}

TEST_F(PrivateNetwork, TheChatListShowsEachState) {
    QTcpServer live;
    ASSERT_TRUE(live.listen(kLive, 0));
    WorkFolder folder;
    QByteArray users;
    for (const address_book::Entry& entry : kBook)
        users += entry.address + ' ' + entry.name + "\r\n";
    folder.write(QStringLiteral("users.cfg"), users);
    FakeNotifyIcon icon;
    RecordingSoundPlayer sound;
    BoxesEnvironment environment;
    environment.mailPort = 0;
    environment.chatPort = 0;
    environment.peerChatPort = live.serverPort();
    environment.notifyIcon = &icon;
    environment.sound = &sound;
    environment.presence = presence::ProbeSettings{3600000, kBoundMs};
    TDizeZuzuList list;
    TBoxes boxes(&list, environment);
    QSignalSpy probed(&boxes.session().Presence(), &presence::PresenceMonitor::probed);
    ASSERT_TRUE(waitUntil([&] { return probed.count() >= 4; }));
    for (int i = 0; i < 4; ++i) {
        const QListWidgetItem* item = list.UserList->item(i);
        EXPECT_EQ(item->icon().pixmap(9, 9).toImage(),
                  TDizeZuzuList::PresenceMark(kExpected[i]).pixmap(9, 9).toImage());
        EXPECT_TRUE(item->toolTip().contains(QStringLiteral("Estado: ") +
                                             presence::stateText(kExpected[i])))
            << item->toolTip().toStdString();
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
    }
}

TEST_F(PrivateNetwork, AHostNameIsLookedUpAndItsAddressProbed) {
    // "localhost" comes from the hosts file, the one name this network has.
    QTcpServer live;
    ASSERT_TRUE(live.listen(QHostAddress::LocalHost, 0));
    presence::PresenceMonitor monitor({{"localhost", "Local"}}, live.serverPort(),
                                      presence::ProbeSettings{60000, kBoundMs});
    ASSERT_TRUE(probeRound(monitor));
    EXPECT_EQ(monitor.state(0).state, State::Reachable);
    presence::ReachCheckOptions options;
    options.connectTimeOutMs = kBoundMs;
    const presence::ReachReport report = presence::checkReach("localhost", {}, options);
    EXPECT_EQ(report.address, "127.0.0.1");
    EXPECT_TRUE(report.lines.value(1).startsWith(
        QStringLiteral("1. Nombre: «localhost» da la dirección 127.0.0.1 en ")))
        << report.lines.value(1).toStdString();
}

TEST_F(PrivateNetwork, OneRoundWithoutAWindowGivesEveryState) {
    QTcpServer live;
    ASSERT_TRUE(live.listen(kLive, 0));
    presence::ProbeRound round(kBook, live.serverPort(), kBoundMs);
    QSignalSpy finished(&round, &presence::ProbeRound::finished);
    round.start();
    EXPECT_EQ(finished.count(), 0);  // it ends from the loop
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    const QList<presence::PeerState> states = round.states();
    ASSERT_EQ(states.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].state, kExpected[i])
            << kBook[static_cast<std::size_t>(i)].name.constData();
        EXPECT_EQ(states[i].name, kBook[static_cast<std::size_t>(i)].name);
    }
}
