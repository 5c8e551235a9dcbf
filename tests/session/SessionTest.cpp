// The session alone, without a window: what it does on its sockets and
// files, and what it tells by its signals.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <vector>

#include "app/Status.h"
#include "presence/PresenceMonitor.h"
#include "session/Session.h"
#include "tests/support/LogicSupport.h"

using testing_support::RecordingSoundPlayer;
using testing_support::waitUntil;
using testing_support::WorkFolder;

namespace {

// Free loopback ports, and both channels posting to the session's own servers.
SessionSettings loopbackSettings(SoundPlayer* sound) {
    SessionSettings settings;
    settings.mailPort = 0;
    settings.chatPort = 0;
    settings.peerMailPort = 0;
    settings.peerChatPort = 0;
    settings.securePort = 0;
    settings.peerSecurePort = 0;
    settings.sound = sound;
    return settings;
}

}  // namespace

TEST(Session, AMessageToItselfIsStoredAndEachStepIsSignalled) {
    WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Yo\r\n");
    RecordingSoundPlayer sound;
    Session session(loopbackSettings(&sound));
    QSignalSpy stored(&session, &Session::mailStored);
    QSignalSpy delivered(&session, &Session::delivered);
    QSignalSpy changed(&session, &Session::deliveryChanged);
    QSignalSpy status(&session, &Session::statusChanged);

    const QByteArray path = session.SaveComposed("127.0.0.1", "Asunto", "Hola.");
    EXPECT_EQ(session.OutboxCount(), 1);
    session.SendMessageFile(path);
    ASSERT_TRUE(waitUntil([&] { return stored.count() == 1 && delivered.count() == 1; }));

    const QByteArray name = stored.at(0).at(0).toByteArray();
    EXPECT_EQ(folder.files(QStringLiteral("inbox")), QStringList{QString::fromLatin1(name)});
    EXPECT_TRUE(folder.files(QStringLiteral("outbox")).isEmpty());
    EXPECT_EQ(delivered.at(0).at(0).toByteArray(), path.mid(path.lastIndexOf('\\') + 1));
    EXPECT_GE(changed.count(), 1);
    EXPECT_GE(status.count(), 2);  // sending, then the message stored
    EXPECT_EQ(session.OutboxCount(), 0);
    // The message came in during the transmission: the status stays "new".
    EXPECT_EQ(session.status(), status::kNewMessages);
    EXPECT_TRUE(sound.played.contains("inbox\\newmsg.wav"));
    EXPECT_TRUE(sound.played.contains("outbox\\msgout.wav"));
    EXPECT_TRUE(session.TrayTip().startsWith(status::StatusText(status::kNewMessages)));
}

TEST(Session, AChatLineGoesToTheTickedUsersThroughTheListItIsGiven) {
    WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Yo\r\n10.255.255.1 Nadie\r\n");
    Session session(loopbackSettings(nullptr));
    std::vector<bool> ticks{false, false};
    ChatList list;
    list.count = [&] { return static_cast<int>(ticks.size()); };
    list.isTicked = [&](int i) { return ticks[static_cast<std::size_t>(i)]; };
    list.tick = [&](int i) { ticks[static_cast<std::size_t>(i)] = true; };
    list.untick = [&](int i) { ticks[static_cast<std::size_t>(i)] = false; };
    list.text = [&](int i) { return session.AddressBook()[static_cast<std::size_t>(i)].name; };
    session.SetChatList(list);
    QSignalSpy lines(&session, &Session::chatLine);
    QSignalSpy arrived(&session, &Session::chatArrived);

    // A line from an address of the book ticks its entry, for the answer.
    session.InChatMSG(nullptr, "127.0.0.1", "primera");
    ASSERT_EQ(arrived.count(), 1);
    EXPECT_EQ(arrived.at(0).at(0).toByteArray(), "127.0.0.1");
    EXPECT_EQ(ticks, (std::vector<bool>{true, false}));
    EXPECT_EQ(session.Presence().state(0).state, presence::State::Reachable);
    ASSERT_EQ(lines.count(), 1);
    EXPECT_TRUE(lines.at(0).at(1).toBool());  // incoming

    // The own line goes to the ticked entry only: the session's own chat port.
    session.EnterChatLine("hola");
    ASSERT_TRUE(waitUntil([&] { return arrived.count() == 2 && !session.ChatSending(); }));
    EXPECT_EQ(arrived.at(1).at(1).toByteArray(), "hola");
    EXPECT_EQ(ticks, (std::vector<bool>{true, false}));  // a user reached stays ticked
    bool ownShown = false;
    for (const QList<QVariant>& line : lines)
        if (!line.at(1).toBool() && line.at(0).toByteArray().contains("hola")) ownShown = true;
    EXPECT_TRUE(ownShown);
}

TEST(Session, ABookChangedOnDiskIsToldWithTheOneItReplaces) {
    WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "10.0.0.1 Uno\r\n");
    Session session(loopbackSettings(nullptr));
    QSignalSpy changed(&session, &Session::bookChanged);
    QSignalSpy renewed(&session, &Session::presenceRenewed);

    // The same book again tells nothing.
    session.ReloadUsers();
    EXPECT_EQ(changed.count(), 0);

    folder.write(QStringLiteral("users.cfg"), "10.0.0.2 Dos\r\n10.0.0.1 Uno\r\n");
    session.ReloadUsers();
    ASSERT_EQ(changed.count(), 1);
    const auto previous = changed.at(0).at(0).value<std::vector<address_book::Entry>>();
    ASSERT_EQ(previous.size(), 1U);
    EXPECT_EQ(previous[0].address, "10.0.0.1");
    EXPECT_EQ(session.userCount(), 2);
    EXPECT_EQ(session.userAddress(0), "10.0.0.2");
    EXPECT_EQ(session.NameOfAddress("10.0.0.1"), "Uno");
    EXPECT_EQ(session.Presence().count(), 2);
    EXPECT_EQ(renewed.count(), 1);
}

// A delivered message is kept in enviados/ under its own name where the
// folder has one, and deleted where it has none; it leaves outbox/ either way.
TEST(Session, ADeliveredMessageIsKeptInEnviadosWhereTheFolderHasOne) {
    for (const bool withSent : {true, false}) {
        SCOPED_TRACE(withSent ? "with enviados/" : "without enviados/");
        WorkFolder folder;
        folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Yo\r\n");
        if (withSent) {
            ASSERT_TRUE(QDir().mkdir(QStringLiteral("enviados")));
        }
        RecordingSoundPlayer sound;
        Session session(loopbackSettings(&sound));
        QSignalSpy delivered(&session, &Session::delivered);
        const QByteArray path = session.SaveComposed("127.0.0.1", "Guardado", "Texto.");
        const QString name = QString::fromLatin1(path.mid(path.lastIndexOf('\\') + 1));
        const QByteArray saved = folder.read(QStringLiteral("outbox/") + name);
        session.SendMessageFile(path);
        ASSERT_TRUE(waitUntil([&] { return delivered.count() == 1 && !session.IsTransmitting(); }));
        EXPECT_TRUE(folder.files(QStringLiteral("outbox")).isEmpty());
        EXPECT_EQ(session.OutboxCount(), 0);
        EXPECT_EQ(folder.files(QStringLiteral("inbox")), QStringList{name});
        if (withSent) {
            EXPECT_EQ(folder.files(QStringLiteral("enviados")), QStringList{name});
            EXPECT_EQ(folder.read(QStringLiteral("enviados/") + name), saved);
        } else {
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("enviados")));
        }
    }
}
