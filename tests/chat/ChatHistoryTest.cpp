// The chat's history by day in chat/, as the main window keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ChatFanOut.h"
#include "chat/ChatHistory.h"
#include "chat/ui/DizeZuzuList.h"
#include "chat/ui/HistoryBrowser.h"
#include "platform/Win1252.h"
#include "tests/chat/LoopbackPeer.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/StderrCapture.h"

using namespace testing_support;

namespace {

const QByteArray kUsers = "127.0.0.2 Ana\n127.0.0.3 Beto\n";
const QString kToday = QStringLiteral("chat/2002-05-12.txt");  // the harness's fixed clock

struct HistoryProgram : BoxesHarness {
    explicit HistoryProgram(std::function<void(const WorkFolder&)> prepare, quint16 peerPort = 0)
        : BoxesHarness({.usersCfg = kUsers,
                        .peerChatPort = peerPort,
                        .fixedClock = true,
                        .prepare = std::move(prepare)}) {}

    // Enters a line and waits until it has gone out.
    void type(const QByteArray& line) const {
        BoxesPage(*boxes).LineChat()->setText(win1252::toUnicode(line));
        QTest::keyClick(BoxesPage(*boxes).LineChat(), Qt::Key_Return);
        const auto* lines = boxes->session().findChild<chat::ChatFanOut*>();
        if (lines == nullptr) return;  // no line entered yet
        ASSERT_TRUE(waitUntil([lines] { return !lines->Sending(); }));
    }
    void tick(int i) const { userList->UserList->item(i)->setCheckState(Qt::Checked); }
    // The pane as it shows once the day's history is read back.
    QByteArrayList pane() const {
        EXPECT_TRUE(waitUntil([this] { return !boxes->ChatPaneRestoring(); }));
        boxes->FlushChatPane();
        QByteArrayList lines;
        for (QTextBlock b = BoxesPage(*boxes).DizeZuzu()->document()->firstBlock(); b.isValid();
             b = b.next())
            lines.push_back(win1252::fromUnicode(b.text()));
        return lines;
    }
    // Ends the window, which writes what its history has queued.
    void end() {
        boxes.reset();
        userList.reset();
    }
};

void makeChatFolder(const WorkFolder& folder) {
    QDir(folder.path()).mkdir(QStringLiteral("chat"));
}

}  // namespace

TEST(ChatHistory, EveryPaneLineGoesToTheDaysFileWithItsTimeInWindows1252AndCrLf) {
    RefusingPort held;
    HistoryProgram program(makeChatFolder, held.port);
    LoopbackPeer ana(QHostAddress(QStringLiteral("127.0.0.2")), held.port);
    ASSERT_TRUE(ana.listening());
    program.type("nadie \xF1");  // nobody ticked yet
    program.tick(0);
    program.tick(1);  // nobody listens for Beto
    program.type("hola \x80");
    program.boxes->InChatMSG(nullptr, "127.0.0.2", QByteArray("a\rb", 3));
    program.clock.when = program.clock.when.addSecs(3600 * 10);  // 00.30.05 the next day
    program.boxes->InChatMSG(nullptr, "10.1.1.1",
                             "ma\xF1"
                             "ana");
    program.end();

    const QByteArray today = program.folder.read(kToday);
    EXPECT_EQ(today,
              "14.30.05 yo> nadie \xF1\r\n"
              "14.30.05 >>>> Nadie marcado: la l\xEDnea no se envi\xF3 \r\n"
              "14.30.05 yo> hola \x80\r\n"
              "14.30.05 >>>> Beto Desconectado \r\n"
              "14.30.05 Ana> a^Mb\r\n");
    EXPECT_EQ(program.folder.read(QStringLiteral("chat/2002-05-13.txt")),
              "00.30.05 10.1.1.1> ma\xF1"
              "ana\r\n");
}

TEST(ChatHistory, WithoutAChatFolderNothingIsWrittenAndNoFolderIsMade) {
    StderrCapture errors;
    HistoryProgram program(nullptr);
    program.type("hola");
    program.boxes->InChatMSG(nullptr, "127.0.0.2", "que tal");
    program.end();
    EXPECT_FALSE(QFileInfo::exists(program.folder.path() + QStringLiteral("/chat")));
    EXPECT_EQ(errors.text(), QByteArray());
}

TEST(ChatHistory, AChatThatIsNoWritableFolderMeansNoHistoryAndOneWarning) {
    struct Case {
        const char* what;
        std::function<void(const WorkFolder&)> prepare;
    };
    const Case cases[] = {
        {"a file", [](const WorkFolder& f) { f.write(QStringLiteral("chat"), "no soy carpeta"); }},
        {"a dangling link",
         [](const WorkFolder& f) {
             QFile::link(f.path() + QStringLiteral("/nowhere"), f.path() + QStringLiteral("/chat"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture errors;
        HistoryProgram program(c.prepare);
        program.type("uno");
        program.type("dos");
        program.boxes->InChatMSG(nullptr, "127.0.0.2", "tres");
        // The chat works as always.
        EXPECT_EQ(program.pane().mid(4).size(), 5);
        program.end();
        const QByteArray text = errors.text();
        EXPECT_EQ(text.count('\n'), 1) << text.constData();
        EXPECT_TRUE(text.contains("historial")) << text.constData();
        EXPECT_FALSE(QFileInfo::exists(program.folder.path() + QStringLiteral("/nowhere")));
    }
}

TEST(ChatHistory, AFailedAppendIsReportedOnceAndTheChatGoesOn) {
    struct Case {
        const char* what;
        std::function<void(const WorkFolder&)> prepare;
    };
    const Case cases[] = {
        {"the day's file is a folder", [](const WorkFolder& f) { QDir(f.path()).mkpath(kToday); }},
        // Nobody reads the pipe: an open that waited for a reader would hang.
        {"the day's file is a pipe",
         [](const WorkFolder& f) {
             makeChatFolder(f);
             ::mkfifo(QFile::encodeName(f.path() + QLatin1Char('/') + kToday).constData(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture errors;
        HistoryProgram program(c.prepare);
        for (int i = 0; i < 5; ++i) program.type("linea " + QByteArray::number(i));
        EXPECT_EQ(program.pane().mid(4).size(), 10);  // each with its note
        program.end();
        const QByteArray text = errors.text();
        EXPECT_EQ(text.count('\n'), 1) << text.constData();
        EXPECT_TRUE(text.contains("2002-05-12.txt")) << text.constData();
    }
}

// At start the pane shows the day's last lines again, as they were written,
// below its 200-line bound, so an incoming line still trims it; the file is
// appended to, never rewritten, and other days stay out of the pane.
TEST(ChatHistory, AtStartThePaneShowsTheDaysLastLinesAndTheFileIsOnlyAppendedTo) {
    QByteArray earlier;
    for (int i = 0; i < 300; ++i)
        earlier += "09.00." + QByteArray::number(i % 60).rightJustified(2, '0') + " Ana> " +
                   QByteArray::number(i) + "\r\n";
    HistoryProgram program([&](const WorkFolder& f) {
        makeChatFolder(f);
        f.write(kToday, earlier);
        f.write(QStringLiteral("chat/2002-05-11.txt"), "23.00.00 ayer\r\n");
    });
    const QByteArrayList pane = program.pane();
    ASSERT_EQ(pane.size(), 199);
    EXPECT_EQ(pane[4], "09.00.45 Ana> 105");
    EXPECT_EQ(pane.back(), "09.00.59 Ana> 299");
    EXPECT_FALSE(pane.contains("23.00.00 ayer"));
    program.boxes->InChatMSG(nullptr, "127.0.0.2", "nueva");
    EXPECT_EQ(program.pane().size(), 199);
    program.end();
    EXPECT_EQ(program.folder.read(kToday), earlier + "14.30.05 Ana> nueva\r\n");
}

TEST(ChatHistory, DaysAndLastLinesReadOnlyWhatTheyShould) {
    WorkFolder folder;
    QDir(folder.path()).mkdir(QStringLiteral("chat"));
    for (const char* name :
         {"chat/2002-05-12.txt", "chat/2001-12-31.txt", "chat/notas.txt", "chat/2002-13-01.txt",
          "chat/2002-05-12.txt.bak", "chat/2002-05-1.txt"})
        folder.write(QString::fromLatin1(name), "x\r\n");
    QDir(folder.path()).mkpath(QStringLiteral("chat/2003-01-01.txt"));  // a folder
    const QString chat = folder.path() + QStringLiteral("/chat");
    EXPECT_EQ(chat_history::days(chat),
              (std::vector<QDate>{QDate(2001, 12, 31), QDate(2002, 5, 12)}));

    struct Case {
        QByteArray bytes;
        int count;
        QByteArrayList lines;
    };
    const Case cases[] = {
        {"", 5, {}},
        {"a\r\nb\r\nc\r\n", 2, {"b", "c"}},
        {"a\r\nb\r\nc\r\n", 9, {"a", "b", "c"}},
        {"a\r\nb", 5, {"a", "b"}},  // a last line cut short by a crash
        {"a\r\n\r\nb\r\n", 5, {"a", "", "b"}},
        {"a\r\n", 0, {}},
        // A line no chat writes is cut to the longest one a chat writes.
        {"a\r\n" + QByteArray(chat_history::kLineBytes, 'x') + "\r\n",
         5,
         {"a", QByteArray(chat_history::kLineBytes, 'x')}},
        {QByteArray(chat_history::kLineBytes + 1, 'y') + "\r\nb\r\n",
         5,
         {QByteArray(chat_history::kLineBytes, 'y') + chat_history::kCutMark, "b"}},
    };
    for (const Case& c : cases) {
        folder.write(QStringLiteral("chat/t.txt"), c.bytes);
        EXPECT_EQ(chat_history::lastLines(chat + QStringLiteral("/t.txt"), c.count), c.lines)
            << c.bytes.constData();
    }
    EXPECT_TRUE(chat_history::lastLines(chat + QStringLiteral("/2003-01-01.txt"), 5).isEmpty());
    // A day that is a link is no day of the history, wherever it points.
    ASSERT_TRUE(QFile::link(chat + QStringLiteral("/2001-12-31.txt"),
                            chat + QStringLiteral("/2002-01-01.txt")));
    EXPECT_EQ(chat_history::days(chat),
              (std::vector<QDate>{QDate(2001, 12, 31), QDate(2002, 5, 12)}));
    EXPECT_TRUE(chat_history::lastLines(chat + QStringLiteral("/2002-01-01.txt"), 5).isEmpty());
}

// The day's file ends in a line of 3 MB and one of 200 KB, which no chat
// writes: the window is made without reading or laying out any of it, the
// lines come back cut to a chat line's length, and a line that arrives
// before them shows after them, as it would have had they been read at once.
TEST(ChatHistory, TheHistoryIsReadBackBesideTheWindowAndItsLinesAreCut) {
    const QByteArray huge(3 * 1000 * 1000, 'h');
    const QByteArray large(200 * 1000, 'g');
    HistoryProgram program([&](const WorkFolder& f) {
        makeChatFolder(f);
        f.write(kToday, "09.00.00 Ana> antes\r\n09.00.01 Ana> " + huge + "\r\n09.00.02 Ana> " +
                            large + "\r\n09.00.03 Ana> corta\r\n");
    });
    const QPlainTextEdit* pane = BoxesPage(*program.boxes).DizeZuzu();
    EXPECT_EQ(pane->document()->blockCount(), 4) << "nothing of the history yet";
    EXPECT_TRUE(program.boxes->ChatPaneRestoring());
    program.boxes->InChatMSG(nullptr, "127.0.0.2", "llega antes");

    const QByteArrayList lines = program.pane();
    const QByteArray cut = QByteArray(chat_history::kCutMark);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[4], "09.00.00 Ana> antes");
    EXPECT_EQ(lines[5], ("09.00.01 Ana> " + huge).left(chat_history::kLineBytes) + cut);
    EXPECT_EQ(lines[6], ("09.00.02 Ana> " + large).left(chat_history::kLineBytes) + cut);
    EXPECT_EQ(lines[7], "09.00.03 Ana> corta");
    EXPECT_EQ(lines[8], "Ana> llega antes");
    program.end();
    EXPECT_TRUE(program.folder.read(kToday).endsWith("corta\r\n14.30.05 Ana> llega antes\r\n"));
}

// Today's file as a link out of chat/: no line from the network goes where
// it points, nothing there is read back, and standard error says why once.
// chat/ itself may be a link the user made to a folder elsewhere.
TEST(ChatHistory, ADayThatIsALinkIsNeverFollowedAChatFolderThatIsOneIs) {
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("fuera.txt"));
    const QByteArray planted = "10.00.00 Ana> de fuera\r\n";
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(planted);
    }
    StderrCapture errors;
    HistoryProgram linked([&](const WorkFolder& f) {
        makeChatFolder(f);
        ASSERT_TRUE(QFile::link(outside, f.path() + QLatin1Char('/') + kToday));
    });
    EXPECT_EQ(linked.pane().size(), 4) << "nothing read through the link";
    linked.boxes->InChatMSG(nullptr, "127.0.0.2", "por la red");
    linked.boxes->InChatMSG(nullptr, "127.0.0.2", "otra");
    EXPECT_EQ(linked.pane().mid(4), (QByteArrayList{"Ana> por la red", "Ana> otra"}));
    linked.end();
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), planted);
    const QByteArray said = errors.text();
    EXPECT_EQ(said.count('\n'), 1) << said.constData();
    EXPECT_TRUE(said.contains("enlace")) << said.constData();

    // The folder as a link: the history lives where the user put it.
    QTemporaryDir kept;
    HistoryProgram folderLink([&](const WorkFolder& f) {
        ASSERT_TRUE(QFile::link(kept.path(), f.path() + QStringLiteral("/chat")));
        QFile day(kept.filePath(QStringLiteral("2002-05-12.txt")));
        ASSERT_TRUE(day.open(QIODevice::WriteOnly));
        day.write("09.00.00 Ana> guardada\r\n");
    });
    EXPECT_EQ(folderLink.pane().mid(4), QByteArrayList{"09.00.00 Ana> guardada"});
    folderLink.boxes->InChatMSG(nullptr, "127.0.0.2", "nueva");
    folderLink.end();
    QFile day(kept.filePath(QStringLiteral("2002-05-12.txt")));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_EQ(day.readAll(), "09.00.00 Ana> guardada\r\n14.30.05 Ana> nueva\r\n");
}

// Page Up at the top of the pane steps back a day at a time, today's whole
// file first; Page Down at the bottom steps forward and back to the pane's
// own lines, which took the lines that came meanwhile.
TEST(ChatHistory, PageUpAndPageDownStepThroughTheDays) {
    HistoryProgram program([](const WorkFolder& f) {
        makeChatFolder(f);
        f.write(QStringLiteral("chat/2002-05-09.txt"), "10.00.00 Ana> el nueve\r\n");
        f.write(QStringLiteral("chat/2002-05-11.txt"), "11.00.00 yo> el once\r\n");
        f.write(kToday, "12.00.00 Ana> hoy\r\n");
        f.write(QStringLiteral("chat/2002-05-13.txt"), "08.00.00 de un reloj adelantado\r\n");
    });
    program.boxes->show();
    program.boxes->ActiveImage7Click(program.boxes.get());
    QPlainTextEdit* pane = BoxesPage(*program.boxes).DizeZuzu();
    QTextDocument* live = pane->document();
    const auto shown = [&] {
        QByteArrayList lines;
        for (QTextBlock b = pane->document()->firstBlock(); b.isValid(); b = b.next())
            lines.push_back(win1252::fromUnicode(b.text()));
        return lines;
    };
    const auto key = [&](Qt::Key k) { QTest::keyClick(pane, k); };
    ASSERT_TRUE(waitUntil([&] { return !program.boxes->ChatPaneRestoring(); }));
    EXPECT_EQ(shown().back(), "12.00.00 Ana> hoy");  // restored at start

    key(Qt::Key_PageUp);
    EXPECT_EQ(shown(), QByteArrayList({"---- Historial del 12/05/2002 ----", "12.00.00 Ana> hoy"}));
    program.boxes->InChatMSG(nullptr, "127.0.0.2", "mientras tanto");
    QCoreApplication::processEvents();  // into the pane's own lines, not the day shown
    EXPECT_EQ(shown().size(), 2);
    key(Qt::Key_PageUp);
    EXPECT_EQ(shown(),
              QByteArrayList({"---- Historial del 11/05/2002 ----", "11.00.00 yo> el once"}));
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);  // the oldest: nothing before it
    EXPECT_EQ(shown(),
              QByteArrayList({"---- Historial del 09/05/2002 ----", "10.00.00 Ana> el nueve"}));
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    EXPECT_EQ(shown().front(), "---- Historial del 12/05/2002 ----");
    key(Qt::Key_PageDown);  // a day after today is not stepped into
    EXPECT_EQ(pane->document(), live);
    EXPECT_EQ(shown().back(), "Ana> mientras tanto");
    key(Qt::Key_PageDown);
    EXPECT_EQ(pane->document(), live);
}

// An own line typed while nobody was ticked went nowhere: the history's file
// says so in its own words, and the day shown through Page Up sets it apart.
TEST(ChatHistory, AnOwnLineThatWasNotSentIsMarkedInTheFileAndInTheDayShown) {
    QTemporaryDir folder;
    const QDateTime at(QDate(2002, 5, 12), QTime(14, 30, 5));
    {
        ChatHistory history(folder.path());
        history.append(at, chat_history::unsentOwnLine("nadie \xF1"));
        history.append(at, chat_history::ownLine("hola"));
        history.append(at, "Ana> yo (no enviado)> broma");
    }
    QFile day(folder.filePath(QStringLiteral("2002-05-12.txt")));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_EQ(day.readAll(),
              "14.30.05 yo (no enviado)> nadie \xF1\r\n"
              "14.30.05 yo> hola\r\n"
              "14.30.05 Ana> yo (no enviado)> broma\r\n");

    const struct {
        QByteArray record;
        bool unsent;
    } records[] = {
        {"14.30.05 yo (no enviado)> nadie", true},
        {"14.30.05 yo (no enviado)> ", true},
        {"14.30.05 yo> hola", false},
        {"14.30.05 Ana> yo (no enviado)> broma", false},
        {"yo (no enviado)> sin hora", false},
        {"14.3x.05 yo (no enviado)> hora mala", false},
        {"", false},
    };
    for (const auto& r : records)
        EXPECT_EQ(chat_history::isUnsentOwnRecord(r.record), r.unsent) << r.record.constData();

    QPlainTextEdit pane;
    HistoryBrowser browser(&pane, folder.path(), [] { return QDate(2002, 5, 12); });
    QTest::keyClick(&pane, Qt::Key_PageUp);
    ASSERT_EQ(browser.shownDay(), QDate(2002, 5, 12));
    QByteArrayList shown;
    std::vector<bool> italic;
    for (QTextBlock b = pane.document()->firstBlock(); b.isValid(); b = b.next()) {
        shown.push_back(win1252::fromUnicode(b.text()));
        italic.push_back(b.begin().fragment().charFormat().fontItalic());
    }
    EXPECT_EQ(shown, QByteArrayList({"---- Historial del 12/05/2002 ----",
                                     "14.30.05 yo (no enviado)> nadie \xF1", "14.30.05 yo> hola",
                                     "14.30.05 Ana> yo (no enviado)> broma"}));
    EXPECT_EQ(italic, std::vector<bool>({false, true, false, false}));
}
