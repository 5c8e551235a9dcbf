#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/Credits.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ChatFanOut.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/Win1252.h"
#include "tests/chat/LoopbackPeer.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

using namespace testing_support;

namespace {

QHostAddress loopback(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

QByteArray dotted(int n) {
    return "127.0.0." + QByteArray::number(n);
}

// A main window as start-up makes it, its servers on free ports, its chat
// lines posted to `peerPort` on the users' loopback addresses. The port is
// held bound (not listening) on 127.0.0.1 for the window's life, so no other
// program is given it; the test's peers listen on it at 127.0.0.2 and up.
struct PeerPort {
    RefusingPort held;
};

struct ChatProgram : PeerPort, BoxesHarness {
    explicit ChatProgram(const QByteArray& usersCfg)
        : BoxesHarness(
              {.usersCfg = usersCfg, .peerMailPort = held.port, .peerChatPort = held.port}) {}

    quint16 peerPort() const { return environment.peerChatPort; }
    QListWidgetItem* item(int i) const { return userList->UserList->item(i); }
    void tick(int i) const { item(i)->setCheckState(Qt::Checked); }
    bool ticked(int i) const { return item(i)->checkState() == Qt::Checked; }

    // Types a line into the chat line and presses Enter, as the user does,
    // and waits until every line entered has gone out.
    void type(const QByteArray& line) const {
        BoxesPage(*boxes).LineChat()->setText(win1252::toUnicode(line));
        QTest::keyClick(BoxesPage(*boxes).LineChat(), Qt::Key_Return);
        settle();
    }
    void settle() const {
        const auto* lines = boxes->session().findChild<chat::ChatFanOut*>();
        if (lines == nullptr) return;  // no line entered yet
        ASSERT_TRUE(waitUntil([lines] { return !lines->Sending(); }));
    }

    // The pane as it shows once this turn of the event loop has ended.
    int paneLines() const {
        boxes->FlushChatPane();
        return BoxesPage(*boxes).DizeZuzu()->document()->blockCount();
    }
    QByteArray paneLine(int i) const {
        boxes->FlushChatPane();
        return win1252::fromUnicode(
            BoxesPage(*boxes).DizeZuzu()->document()->findBlockByNumber(i).text());
    }
    QByteArray lastPaneLine() const { return paneLine(paneLines() - 1); }
    QByteArrayList pane() const {
        QByteArrayList lines;
        for (int i = 0; i < paneLines(); ++i) lines.push_back(paneLine(i));
        return lines;
    }
    // The lines after the four the pane starts with.
    QByteArrayList added() const { return pane().mid(4); }
};

QByteArray pairBytes(const QByteArray& from, const QByteArray& text) {
    auto field = [](const QByteArray& f) {
        return QByteArray::number(f.size()).rightJustified(4, '0') + f;
    };
    return field(from) + field(text);
}

// Posts one pair from a chosen loopback address, so the server sees that
// peer; blocks until the 16-byte reply (the server answers on its own thread).
bool postFrom(const QHostAddress& source, quint16 port, const QByteArray& from,
              const QByteArray& text) {
    QTcpSocket socket;
    if (!socket.bind(source, 0)) return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return false;
    socket.write(pairBytes(from, text));
    QByteArray reply;
    while (reply.size() < 16 && socket.waitForReadyRead(3000)) reply += socket.readAll();
    // Closed with a reset, so thousands of posts leave no ports in TIME_WAIT.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                 sizeof reset);
    socket.abort();
    return reply.startsWith("OK");
}

// Posts and waits until the window has shown the line.
void receive(ChatProgram& program, const QHostAddress& source, const QByteArray& from,
             const QByteArray& text) {
    int delivered = 0;
    const auto connection = QObject::connect(program.boxes->session().InChat(), &TNMMSGServ::OnMSG,
                                             [&delivered] { ++delivered; });
    ASSERT_TRUE(postFrom(source, program.boxes->session().InChat()->Port(), from, text));
    ASSERT_TRUE(waitUntil([&] { return delivered == 1; }));
    QObject::disconnect(connection);
}

const QByteArray kThreeUsers =
    "127.0.0.2 Ana\n"
    "127.0.0.3 Beto\n"
    "127.0.0.4 Caro\n";

}  // namespace

// --- The pane as it starts ----------------------------------------------------

TEST(ChatPaneStart, FourLinesBannerWebAddressTitleAndRule) {
    ChatProgram program("");
    const QByteArray blanks(7, ' ');
    EXPECT_EQ(program.pane(),
              QByteArrayList({blanks + "_-\xA8 " + credits::kMakerName + " \xA8-_",
                              blanks + credits::kWebAddress, "DizeZuzu (- conected -)",
                              "-------------------------"}));
    EXPECT_EQ(program.paneLine(3), QByteArray(25, '-'));
    // The banner bytes one by one: seven blanks, "_-", A8, blank, name...
    const QByteArray banner = program.paneLine(0);
    EXPECT_EQ(banner.left(10), QByteArray("       _-\xA8"));
    EXPECT_EQ(banner.right(4), QByteArray(" \xA8-_"));
    EXPECT_EQ(banner.mid(10, 1), QByteArray(" "));
    // Fictional maker, reserved domain.
    EXPECT_FALSE(credits::kMakerName.isEmpty());
    EXPECT_TRUE(credits::kWebAddress.endsWith(".example"));
    EXPECT_TRUE(BoxesPage(*program.boxes).DizeZuzu()->isReadOnly());
    EXPECT_FALSE(BoxesPage(*program.boxes).DizeZuzu()->isUndoRedoEnabled());
}

// --- Sending ------------------------------------------------------------------

TEST(ChatSend, OnlyEnterSendsAndAnEmptyLineIsIgnored) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    ASSERT_TRUE(ana.listening());
    program.tick(0);

    // Other keys are the edit's: typing builds the line, nothing goes out.
    BoxesPage(*program.boxes).LineChat()->setFocus();
    QTest::keyClicks(BoxesPage(*program.boxes).LineChat(), QStringLiteral("hola"));
    EXPECT_EQ(BoxesPage(*program.boxes).LineChat()->text(), QStringLiteral("hola"));
    for (char key : {'a', char(10), char(27), char(0)}) {
        program.boxes->LineChatKeyPress(BoxesPage(*program.boxes).LineChat(), key);
    }
    EXPECT_EQ(BoxesPage(*program.boxes).LineChat()->text(), QStringLiteral("hola"));

    // Enter on an empty line: nothing shown, nothing sent.
    BoxesPage(*program.boxes).LineChat()->clear();
    QTest::keyClick(BoxesPage(*program.boxes).LineChat(), Qt::Key_Return);
    QTest::keyClick(BoxesPage(*program.boxes).LineChat(), Qt::Key_Enter);
    EXPECT_EQ(program.paneLines(), 4);
    EXPECT_EQ(ana.connections, 0);
}

TEST(ChatSend, TheLineGoesToTheTickedUsersWithTheChatClientSettings) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer beto(loopback(3), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.tick(0);
    program.tick(2);

    program.type("hola a todos");

    const QByteArray ownAddress = program.boxes->session().OutBox()->GetLocalIP();
    for (LoopbackPeer* peer : {&ana, &caro}) {
        ASSERT_EQ(peer->pairs.size(), 1u);
        EXPECT_EQ(peer->pairs[0].from, ownAddress);
        EXPECT_EQ(peer->pairs[0].text, QByteArray("hola a todos"));
    }
    EXPECT_EQ(beto.connections, 0);
    // The own line, unchanged, with no name before it; the edit emptied.
    EXPECT_EQ(program.added(), QByteArrayList({"hola a todos"}));
    EXPECT_TRUE(BoxesPage(*program.boxes).LineChat()->text().isEmpty());
    EXPECT_TRUE(program.ticked(0));
    EXPECT_TRUE(program.ticked(2));
    // Each position used its own client, set up as the chat uses it.
    for (int slot : {0, 2}) {
        const TNMMsg* sender =
            program.boxes->session().chatSender()[static_cast<std::size_t>(slot)];
        EXPECT_EQ(sender->Host, dotted(2 + slot));
        EXPECT_EQ(sender->Port, program.peerPort());
        EXPECT_EQ(sender->TimeOut, 250);
        EXPECT_EQ(sender->ReportLevel, 0);
        EXPECT_EQ(sender->FromName, ownAddress);
    }
    EXPECT_TRUE(program.boxes->session().chatSender()[1]->Host.isEmpty());
}

TEST(ChatSend, ALineOfBlanksAndANobodyTickedLineAreShown) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    program.type("   ");  // nobody ticked yet
    program.tick(0);
    program.type("   ");
    // The own line as typed, then the note that it went nowhere, in
    // Windows-1252 like every text of the pane.
    EXPECT_EQ(program.added(),
              QByteArrayList({"   ", ">>>> Nadie marcado: la l\xEDnea no se envi\xF3 ", "   "}));
    EXPECT_EQ(BoxesPage(*program.boxes).DizeZuzu()->document()->findBlockByNumber(5).text(),
              QStringLiteral(">>>> Nadie marcado: la l\u00EDnea no se envi\u00F3 "));
    ASSERT_EQ(ana.pairs.size(), 1u);
    EXPECT_EQ(ana.pairs[0].text, QByteArray("   "));
    EXPECT_TRUE(BoxesPage(*program.boxes).LineChat()->text().isEmpty());
}

TEST(ChatSend, AnUnreachableUserIsUntickedWithANoteAndTheOthersStillGetTheLine) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());  // Beto has nobody listening
    for (int i = 0; i < 3; ++i) program.tick(i);

    program.type("hola");

    EXPECT_EQ(program.added(), QByteArrayList({"hola", ">>>> Beto Desconectado "}));
    EXPECT_TRUE(program.ticked(0));
    EXPECT_FALSE(program.ticked(1));
    EXPECT_TRUE(program.ticked(2));
    EXPECT_EQ(ana.pairs.size(), 1u);
    EXPECT_EQ(caro.pairs.size(), 1u);
    EXPECT_EQ(program.boxes->session().chatIndex(), 3);

    // Unticked, Beto is left out of the next line; nothing is retried.
    program.type("otra");
    EXPECT_EQ(program.added(), QByteArrayList({"hola", ">>>> Beto Desconectado ", "otra"}));
    EXPECT_EQ(ana.pairs.size(), 2u);
}

TEST(ChatSend, TwentyFiveUsersGoThroughSlotsZeroToNineteenThenSlotZeroAllAtOnce) {
    QByteArray users;
    for (int i = 0; i < 25; ++i)
        users += dotted(2 + i) + " Usuario " + QByteArray::number(i) + "\n";
    ChatProgram program(users);
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    std::vector<int> arrivals;
    for (int i = 0; i < 25; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>(loopback(2 + i), program.peerPort()));
        ASSERT_TRUE(peers.back()->listening()) << i;
        peers.back()->beforeReply = [&arrivals, i](const LoopbackPeer::Pair&) {
            arrivals.push_back(i);
        };
        program.tick(i);
    }

    // The first user answers only once every user has been connected to:
    // were the posts one after another, the others would wait for it.
    bool allConnected = false;
    peers[0]->beforeReply = [&](const LoopbackPeer::Pair&) {
        arrivals.push_back(0);
        allConnected = waitUntil([&] {
            return std::all_of(peers.begin(), peers.end(),
                               [](const auto& peer) { return peer->connections == 1; });
        });
    };

    program.type("a todos");

    EXPECT_TRUE(allConnected);
    // All at once: each user once, in whatever order the peers took them.
    std::sort(arrivals.begin(), arrivals.end());
    std::vector<int> expected(25);
    for (int i = 0; i < 25; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(arrivals, expected);
    for (int slot = 1; slot < 20; ++slot)
        EXPECT_EQ(program.boxes->session().chatSender()[static_cast<std::size_t>(slot)]->Host,
                  dotted(2 + slot));
    // Slot 0 served position 0 and then 20 to 24: it holds the last one.
    EXPECT_EQ(program.boxes->session().chatSender()[0]->Host, dotted(2 + 24));
}

namespace {

// A user whose machine does not answer: a listener at its address whose
// accept queue is full, so that a new connection is left pending until the
// client's bound, as with a machine that is off.
class SilentUser {
public:
    SilentUser(const QHostAddress& address, quint16 port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(address.toIPv4Address());
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listener, 0) != 0)
            return;
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Non-blocking: the connection stays in progress, filling the queue.
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
            m_fillers.push_back(filler);
        }
    }
    ~SilentUser() {
        for (const int fd : m_fillers) ::close(fd);
        ::close(m_listener);
    }
    SilentUser(const SilentUser&) = delete;
    SilentUser& operator=(const SilentUser&) = delete;
    // The queue holds all it takes: the next connection is left pending.
    bool silent() const {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
        return info.tcpi_unacked > info.tcpi_sacked;  // a listener's queue length and limit
    }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
};

}  // namespace

// Ana does not answer and fails last, at her 250 ms bound; Caro refuses and
// fails first; Beto gets the line while Ana's post still waits. The notes
// follow the line in list order all the same.
TEST(ChatSend, TheNotesFollowTheLineInListOrderWhateverOrderTheFailuresCameIn) {
    ChatProgram program(kThreeUsers);
    SilentUser ana(loopback(2), program.peerPort());
    LoopbackPeer beto(loopback(3), program.peerPort());
    ASSERT_TRUE(waitUntil([&] { return ana.silent(); }));
    for (int i = 0; i < 3; ++i) program.tick(i);
    bool anaStillWaiting = false;
    beto.beforeReply = [&](const LoopbackPeer::Pair&) {
        anaStillWaiting = program.ticked(0) && program.added() == QByteArrayList({"hola"});
    };

    program.type("hola");

    EXPECT_TRUE(anaStillWaiting);
    ASSERT_EQ(beto.pairs.size(), 1u);
    EXPECT_EQ(program.added(),
              QByteArrayList({"hola", ">>>> Ana Desconectado ", ">>>> Caro Desconectado "}));
    EXPECT_FALSE(program.ticked(0));
    EXPECT_TRUE(program.ticked(1));
    EXPECT_FALSE(program.ticked(2));
}

TEST(ChatSend, ALineOf9999BytesIsSentAndALongerOneFailsForEachUserBeforeSending) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer beto(loopback(3), program.peerPort());
    program.tick(0);
    program.tick(1);

    const QByteArray longest(9999, 'x');
    program.type(longest);
    ASSERT_EQ(ana.pairs.size(), 1u);
    EXPECT_EQ(ana.pairs[0].text, longest);
    EXPECT_EQ(beto.pairs.size(), 1u);

    const QByteArray tooLong(10000, 'y');
    program.type(tooLong);
    EXPECT_EQ(ana.connections, 1);  // refused before any connection
    EXPECT_EQ(beto.connections, 1);
    EXPECT_EQ(program.added(), QByteArrayList({longest, tooLong, ">>>> Ana Desconectado ",
                                               ">>>> Beto Desconectado "}));
    EXPECT_FALSE(program.ticked(0));
    EXPECT_FALSE(program.ticked(1));
}

TEST(ChatSend, EnterWhileALineGoesOutIsQueuedAndSentAfterIt) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.tick(0);
    program.tick(2);
    bool typedMeanwhile = false;
    ana.beforeReply = [&](const LoopbackPeer::Pair& pair) {
        if (pair.text != "uno") return;
        // The window is usable while the post waits: the edit is free for
        // the next line, and its Enter returns at once, queued.
        EXPECT_TRUE(BoxesPage(*program.boxes).LineChat()->text().isEmpty());
        QTest::keyClicks(BoxesPage(*program.boxes).LineChat(), QStringLiteral("dos"));
        QTest::keyClick(BoxesPage(*program.boxes).LineChat(), Qt::Key_Return);
        EXPECT_EQ(ana.pairs.size(), 1u);
        EXPECT_LE(caro.pairs.size(), 1u);
        EXPECT_EQ(program.added(), QByteArrayList({"uno"}));
        typedMeanwhile = true;
    };

    program.type("uno");

    EXPECT_TRUE(typedMeanwhile);
    auto texts = [](const LoopbackPeer& peer) {
        QByteArrayList list;
        for (const auto& pair : peer.pairs) list.push_back(pair.text);
        return list;
    };
    EXPECT_EQ(texts(ana), QByteArrayList({"uno", "dos"}));
    EXPECT_EQ(texts(caro), QByteArrayList({"uno", "dos"}));
    EXPECT_EQ(program.added(), QByteArrayList({"uno", "dos"}));
    EXPECT_TRUE(BoxesPage(*program.boxes).LineChat()->text().isEmpty());
}

// The retry timer fires while a line waits for Ana: the pass starts when
// Caro has the line too, not inside Ana's post, where Caro would wait for
// the whole message.
TEST(ChatSend, TheRetryPassDuringALineWaitsUntilTheLineHasReachedEveryone) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());  // takes her mail too
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.boxes->SaveComposed("127.0.0.2", "asunto", "cuerpo");
    program.tick(0);
    program.tick(2);
    QByteArrayList order;
    ana.beforeReply = [&](const LoopbackPeer::Pair& pair) {
        order.push_back("Ana " + pair.text);
        if (pair.text == "uno") program.boxes->SendNowTimer(nullptr);
    };
    caro.beforeReply = [&](const LoopbackPeer::Pair& pair) {
        order.push_back("Caro " + pair.text);
    };

    program.type("uno");
    // The mail goes out as a job once the line is out: waited for to its end.
    ASSERT_TRUE(waitUntil([&] {
        return order.contains("Ana cuerpo") && !program.boxes->session().IsTransmitting();
    }));

    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order.mid(0, 2), QByteArrayList({"Ana uno", "Caro uno"}));
    EXPECT_TRUE(order.contains("Ana cuerpo")) << order.join(" | ").constData();
    EXPECT_TRUE(
        program.folder.files(QStringLiteral("outbox")).filter(QStringLiteral(".txt")).isEmpty());
}

TEST(ChatSend, IncomingLinesShowWhileTheLinesPostsWait) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.tick(0);
    program.tick(2);
    ana.beforeReply = [&](const LoopbackPeer::Pair&) {
        receive(program, loopback(3), "127.0.0.3", "entre medias");
    };
    program.type("uno");
    // The incoming line shows while the line's posts wait, and ticks Beto;
    // the line under way keeps the recipients it started with.
    EXPECT_EQ(program.added(), QByteArrayList({"uno", "Beto> entre medias"}));
    EXPECT_TRUE(program.ticked(1));
    EXPECT_EQ(caro.pairs.size(), 1u);
    // The tick counts from the next line: nobody listens for Beto.
    ana.beforeReply = nullptr;
    program.type("dos");
    EXPECT_EQ(program.added(),
              QByteArrayList({"uno", "Beto> entre medias", "dos", ">>>> Beto Desconectado "}));
    EXPECT_FALSE(program.ticked(1));
}

TEST(ChatSend, WindowDestroyedWhileAPostWaitsEndsTheLoopQuietly) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.tick(0);
    program.tick(2);
    ana.beforeReply = [&](const LoopbackPeer::Pair&) { program.boxes.reset(); };
    BoxesPage(*program.boxes).LineChat()->setText(QStringLiteral("uno"));
    char enter = 13;
    // Called directly: the edit that would have sent the key goes with the window.
    program.boxes->LineChatKeyPress(nullptr, enter);
    ASSERT_TRUE(waitUntil([&] { return !program.boxes; }));
    EXPECT_LE(caro.pairs.size(), 1u);
    EXPECT_TRUE(program.ticked(0));
    EXPECT_TRUE(program.ticked(2));
}

TEST(ChatSend, ProgramEndingWhileAPostWaitsChangesNothing) {
    ChatProgram program(kThreeUsers);
    LoopbackPeer ana(loopback(2), program.peerPort());
    LoopbackPeer caro(loopback(4), program.peerPort());
    program.tick(0);
    program.tick(2);
    ana.beforeReply = [&](const LoopbackPeer::Pair& pair) {
        if (pair.text != "uno") return;
        QTest::keyClicks(BoxesPage(*program.boxes).LineChat(), QStringLiteral("dos"));
        QTest::keyClick(BoxesPage(*program.boxes).LineChat(), Qt::Key_Return);
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, program.boxes.get(), [&] { program.type("uno"); });
    QApplication::exec();

    // No untick, no note, and the queued line is not sent.
    EXPECT_EQ(program.added(), QByteArrayList({"uno"}));
    EXPECT_TRUE(program.ticked(0));
    EXPECT_TRUE(program.ticked(2));
    EXPECT_EQ(ana.pairs.size(), 1u);
    EXPECT_LE(caro.pairs.size(), 1u);  // "uno" at most, which went out with Ana's

    // The chat still works afterwards.
    ana.beforeReply = nullptr;
    program.type("tres");
    EXPECT_EQ(program.added(), QByteArrayList({"uno", "tres"}));
    ASSERT_TRUE(waitUntil([&] { return !caro.pairs.empty() && caro.pairs.back().text == "tres"; }));
    for (const auto& pair : caro.pairs) EXPECT_NE(pair.text, QByteArray("dos"));
}

// --- Receiving ----------------------------------------------------------------

TEST(ChatReceive, TicksEveryEntryOfThePeerAddressAndShowsTheFirstName) {
    ChatProgram program(
        "127.0.0.5 Eva\n"
        "127.0.0.6 Fran\n"
        "127.0.0.5 Eva otra vez\n");
    // The claimed from-name is ignored: the connection's peer is the sender.
    receive(program, loopback(5), "10.9.9.9", "hola");
    EXPECT_TRUE(program.ticked(0));
    EXPECT_FALSE(program.ticked(1));
    EXPECT_TRUE(program.ticked(2));
    EXPECT_EQ(program.added(), QByteArrayList({"Eva> hola"}));

    // Already ticked stays ticked.
    receive(program, loopback(5), "127.0.0.5", "otra");
    EXPECT_TRUE(program.ticked(0));
    EXPECT_EQ(program.lastPaneLine(), QByteArray("Eva> otra"));
}

TEST(ChatReceive, ASenderNotInTheAddressBookShowsAsItsAddressAndTicksNothing) {
    ChatProgram program(
        "127.0.0.5 Eva\n"
        "127.0.0.6 Fran\n");
    // It claims to be Fran; the peer address says otherwise.
    receive(program, loopback(7), "127.0.0.6", "soy Fran");
    EXPECT_EQ(program.added(), QByteArrayList({"127.0.0.7> soy Fran"}));
    EXPECT_FALSE(program.ticked(0));
    EXPECT_FALSE(program.ticked(1));
}

TEST(ChatReceive, NulAndControlBytesStayOnOneVisibleLine) {
    ChatProgram program("127.0.0.5 Eva\n");
    receive(program, loopback(5), "127.0.0.5", QByteArray("a\0b\r\nc\x1b[0m\x7f\td", 13));
    EXPECT_EQ(program.paneLines(), 5);
    EXPECT_EQ(program.lastPaneLine(), QByteArray("Eva> a^@b^M^Jc^[[0m^?\td"));
}

TEST(ChatReceive, TheNewestLineIsInView) {
    ChatProgram program("127.0.0.5 Eva\n");
    program.boxes->show();
    BoxesPage(*program.boxes).DizeZuzu()->show();
    QScrollBar* bar = BoxesPage(*program.boxes).DizeZuzu()->verticalScrollBar();
    for (int i = 0; i < 60; ++i) receive(program, loopback(5), "127.0.0.5", QByteArray::number(i));
    // The pane shows a batch at the end of a frame and lays it out after.
    program.boxes->FlushChatPane();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    // Also for lines added while the pane is hidden, once it shows again.
    BoxesPage(*program.boxes).DizeZuzu()->hide();
    for (int i = 0; i < 30; ++i) receive(program, loopback(5), "127.0.0.5", QByteArray::number(i));
    BoxesPage(*program.boxes).DizeZuzu()->show();
    program.boxes->FlushChatPane();
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
}

// A reader moving through the pane by keys keeps the line under the caret
// while lines arrive, even as the first lines go; with the caret at the end,
// the pane follows the newest line. The keys stay where they were.
TEST(ChatReceive, ALineArrivingLeavesAReadersCaretOnItsLine) {
    ChatProgram program("127.0.0.5 Eva\n");
    program.boxes->show();
    program.boxes->ActiveImage7Click(program.boxes.get());
    QPlainTextEdit* pane = BoxesPage(*program.boxes).DizeZuzu();
    for (int i = 0; i < 195; ++i)
        program.boxes->InChatMSG(nullptr, "127.0.0.5", "linea " + QByteArray::number(i));
    program.boxes->FlushChatPane();
    program.boxes->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(program.boxes.get()));
    pane->setFocus();
    ASSERT_TRUE(pane->hasFocus());
    QTextCursor at(pane->document()->findBlockByNumber(100));
    at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
    pane->setTextCursor(at);
    const QString underCaret = at.block().text();
    for (int i = 195; i < 205; ++i)
        program.boxes->InChatMSG(nullptr, "127.0.0.5", "linea " + QByteArray::number(i));
    program.boxes->FlushChatPane();
    EXPECT_TRUE(pane->hasFocus());
    EXPECT_EQ(pane->textCursor().block().text(), underCaret);
    EXPECT_EQ(pane->textCursor().positionInBlock(), 3);
    EXPECT_LT(pane->textCursor().blockNumber(), 100) << "the first lines went";
    // At the end, the caret follows.
    pane->moveCursor(QTextCursor::End);
    program.boxes->InChatMSG(nullptr, "127.0.0.5", "la nueva");
    program.boxes->FlushChatPane();
    EXPECT_TRUE(pane->textCursor().atEnd());
    EXPECT_EQ(pane->textCursor().block().text(), QStringLiteral("Eva> la nueva"));
}

// Lines handled within one turn of the event loop go into the pane in one
// edit of its document, which is laid out once for them, not once per line.
TEST(ChatReceive, TheLinesOfOneTurnGoIntoThePaneInOneEdit) {
    ChatProgram program("127.0.0.5 Eva\n");
    program.boxes->show();
    program.boxes->ActiveImage7Click(program.boxes.get());  // the chat view
    QCoreApplication::processEvents();
    int edits = 0;
    QObject::connect(BoxesPage(*program.boxes).DizeZuzu()->document(),
                     &QTextDocument::contentsChange, [&edits] { ++edits; });
    for (int i = 0; i < 300; ++i)
        program.boxes->InChatMSG(nullptr, "127.0.0.5", "linea " + QByteArray::number(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(program.paneLines(), 199);
    EXPECT_EQ(program.lastPaneLine(), QByteArray("Eva> linea 299"));
    EXPECT_EQ(program.paneLine(0), QByteArray("Eva> linea 101"));
}

TEST(ChatReceive, AnIncomingLineDropsTheFirstOnlyWhenThePaneThenHoldsExactly200) {
    struct Case {
        int before;  // pane lines before the incoming line
        int after;
        bool firstDropped;
    };
    const Case cases[] = {
        {198, 199, false}, {199, 199, true}, {200, 201, false}, {230, 231, false}};
    for (const Case& c : cases) {
        ChatProgram program("127.0.0.5 Eva\n");
        for (int i = program.paneLines(); i < c.before; ++i)
            BoxesPage(*program.boxes)
                .DizeZuzu()
                ->appendPlainText(QStringLiteral("relleno %1").arg(i));
        ASSERT_EQ(program.paneLines(), c.before);
        const QByteArray first = program.paneLine(0);
        const QByteArray second = program.paneLine(1);
        receive(program, loopback(5), "127.0.0.5", "nueva");
        EXPECT_EQ(program.paneLines(), c.after) << c.before;
        EXPECT_EQ(program.paneLine(0), c.firstDropped ? second : first) << c.before;
        EXPECT_EQ(program.lastPaneLine(), QByteArray("Eva> nueva"));
    }
}

TEST(ChatReceive, OwnLinesAndNotesNeverShortenThePane) {
    ChatProgram program(kThreeUsers);
    for (int i = program.paneLines(); i < 199; ++i)
        BoxesPage(*program.boxes).DizeZuzu()->appendPlainText(QStringLiteral("relleno %1").arg(i));
    program.tick(1);  // Beto: nobody listening
    program.type("propia");
    EXPECT_EQ(program.paneLines(), 201);
    EXPECT_EQ(program.paneLine(0).left(9), QByteArray("       _-"));  // the banner stays
    EXPECT_EQ(program.lastPaneLine(), QByteArray(">>>> Beto Desconectado "));
}

TEST(ChatReceive, ABurstOf5000LinesLeavesTheLast199AndNoHistory) {
    ChatProgram program("127.0.0.1 Local\n");
    QByteArrayList delivered;
    QObject::connect(
        program.boxes->session().InChat(), &TNMMSGServ::OnMSG,
        [&](QObject*, const QByteArray&, const QByteArray& text) { delivered.push_back(text); });
    const quint16 port = program.boxes->session().InChat()->Port();
    constexpr int kSenders = 4;
    constexpr int kEach = 1250;
    std::atomic<int> failures = 0;
    std::atomic<int> finished = 0;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&failures, &finished, port, s] {
            for (int i = 0; i < kEach; ++i) {
                const QByteArray text =
                    "rafaga " + QByteArray::number(s) + "-" + QByteArray::number(i);
                if (!postFrom(QHostAddress::LocalHost, port, "x", text)) ++failures;
            }
            ++finished;
        });
    }
    const bool all = waitUntil(
        [&] { return finished == kSenders && delivered.size() == kSenders * kEach - failures; },
        120000);
    for (std::thread& sender : senders) sender.join();
    ASSERT_EQ(failures, 0);
    ASSERT_TRUE(all) << delivered.size();

    EXPECT_EQ(program.paneLines(), 199);
    QByteArrayList expected;
    for (const QByteArray& text : delivered.mid(delivered.size() - 199))
        expected.push_back("Local> " + text);
    EXPECT_EQ(program.pane(), expected);
    EXPECT_TRUE(program.ticked(0));
    // Nothing kept beyond what shows.
    EXPECT_EQ(BoxesPage(*program.boxes).DizeZuzu()->document()->availableUndoSteps(), 0);
}

// --- The reply wait -------------------------------------------------------------

namespace {

// A chat peer that takes the pair and then answers after a delay, or closes
// or resets without answering; it runs inside the post's wait.
class SlowPeer : public QObject {
public:
    SlowPeer(const QHostAddress& address, quint16 port, int replyAfterMs)
        : m_replyAfterMs(replyAfterMs) {
        m_server.listen(address, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                if (m_received.size() < pairBytes(m_expectedFrom, m_expectedText).size()) return;
                ++pairs;
                if (m_replyAfterMs == kResets) {
                    const linger abortive{1, 0};
                    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET,
                                 SO_LINGER, &abortive, sizeof abortive);
                }
                if (m_replyAfterMs < 0) return socket->close();
                QTimer::singleShot(m_replyAfterMs, socket, [socket] {
                    socket->write(QByteArray("OK").leftJustified(16, ' '));
                });
            });
        });
    }
    static constexpr int kCloses = -1;
    static constexpr int kResets = -2;
    bool listening() const { return m_server.isListening(); }
    void expect(const QByteArray& from, const QByteArray& text) {
        m_expectedFrom = from;
        m_expectedText = text;
    }
    int pairs = 0;

private:
    QTcpServer m_server;
    int m_replyAfterMs;
    QByteArray m_received;
    QByteArray m_expectedFrom;
    QByteArray m_expectedText;
};

}  // namespace

TEST(ChatSend, ALineTheUserGotIsNeverReportedLostWhateverTheReplyTakes) {
    struct Case {
        const char* name;
        int replyAfterMs;
    };
    for (const Case& c : {Case{"answers at once", 0}, Case{"answers after 200 ms", 200},
                          Case{"answers after 400 ms", 400}}) {
        SCOPED_TRACE(c.name);
        ChatProgram program("127.0.0.2 Ana\n");
        SlowPeer ana(loopback(2), program.peerPort(), c.replyAfterMs);
        ASSERT_TRUE(ana.listening());
        ana.expect(program.boxes->session().OutBox()->GetLocalIP(), "hola");
        program.tick(0);
        program.type("hola");
        EXPECT_EQ(ana.pairs, 1);
        EXPECT_TRUE(program.ticked(0));
        EXPECT_EQ(program.added(), QByteArrayList({"hola"}));
    }
}

TEST(ChatSend, ALineTheServerDropsWithoutAReplyUnticksWithOneNote) {
    // The server took the bytes but let the connection go before its reply:
    // it gave the line up, whatever a clean close might suggest.
    struct Case {
        const char* name;
        int ending;
    };
    for (const Case& c : {Case{"closed", SlowPeer::kCloses}, Case{"reset", SlowPeer::kResets}}) {
        SCOPED_TRACE(c.name);
        ChatProgram program("127.0.0.2 Ana\n");
        SlowPeer ana(loopback(2), program.peerPort(), c.ending);
        ASSERT_TRUE(ana.listening());
        ana.expect(program.boxes->session().OutBox()->GetLocalIP(), "hola");
        program.tick(0);
        program.type("hola");
        EXPECT_EQ(ana.pairs, 1);
        EXPECT_FALSE(program.ticked(0));
        EXPECT_EQ(program.added(), QByteArrayList({"hola", ">>>> Ana Desconectado "}));
    }
}

TEST(ChatSend, ALineThatCannotBeHandedOverUnticksWithOneNote) {
    struct Case {
        const char* name;
        QByteArray address;
    };
    // Nobody listens on 127.0.0.5; a multicast address takes no TCP
    // connection, so the kernel refuses it at once and nothing is sent.
    for (const Case& c : {Case{"connection refused", "127.0.0.5"}, Case{"no route", "224.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        ChatProgram program(c.address + " Beto\n");
        program.tick(0);
        program.type("hola");
        EXPECT_FALSE(program.ticked(0));
        EXPECT_EQ(program.added(), QByteArrayList({"hola", ">>>> Beto Desconectado "}));
    }
}
