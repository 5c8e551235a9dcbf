// The chat's history by day in chat/, as the main window keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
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
#include "chat/ui/HistoryWindow.h"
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
    // The prepare hook fills the working folder before the window starts, which is when today's
    // file is read back into the pane. Files put there later would not be restored.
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
    // The pane as it shows, with the lines that came this turn.
    QByteArrayList pane() const {
        boxes->FlushChatPane();
        QByteArrayList lines;
        for (QTextBlock b = BoxesPage(*boxes).DizeZuzu()->document()->firstBlock(); b.isValid();
             b = b.next())
            lines.push_back(win1252::fromUnicode(b.text()));
        return lines;
    }
    // Waits until the pane's newest line is `line` (the pane's lines come
    // from the event loop), then gives the pane.
    QByteArrayList paneEndingIn(const QByteArray& line) const {
        EXPECT_TRUE(waitUntil([&] { return pane().back() == line; })) << line.constData();
        return pane();
    }
    // Ctrl+H in the main window, as the user presses it.
    HistoryWindow* openHistory() const {
        boxes->show();
        boxes->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(boxes.get()));
        QTest::keyClick(boxes.get(), Qt::Key_H, Qt::ControlModifier);
        return boxes->findChild<HistoryWindow*>();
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
              "14.30.05 yo (no enviado)> nadie \xF1\r\n"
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
    // A missing folder is the ordinary way to have no history, so unlike a chat that cannot be
    // used, it gives no warning.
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
             // The link is named chat and its target does not exist. Anything created through it
             // would appear as "nowhere", which the last check of the loop looks for.
             QFile::link(f.path() + QStringLiteral("/nowhere"), f.path() + QStringLiteral("/chat"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture errors;
        HistoryProgram program(c.prepare);
        program.type("uno");
        program.type("dos");
        // Each typed line brings a note that nobody is ticked, so two typed lines make four and
        // this one makes five. The count skips the four lines the pane opens with.
        program.boxes->InChatMSG(nullptr, "127.0.0.2", "tres");
        // The chat works as always.
        EXPECT_EQ(program.pane().mid(4).size(), 5);
        program.end();
        const QByteArray text = errors.text();
        // One newline means one warning, although five lines had nowhere to go.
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
             // The folder itself is good here and only the day's file is not, so the failure comes
             // at the append and not when chat/ is checked at start.
             makeChatFolder(f);
             ::mkfifo(QFile::encodeName(f.path() + QLatin1Char('/') + kToday).constData(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture errors;
        HistoryProgram program(c.prepare);
        // Nobody is ticked, so every typed line adds a note: 5 lines and 5 notes make the 10
        // expected below, all of them due for the file that cannot be written.
        for (int i = 0; i < 5; ++i) program.type("linea " + QByteArray::number(i));
        EXPECT_EQ(program.pane().mid(4).size(), 10);  // each with its note
        program.end();
        const QByteArray text = errors.text();
        EXPECT_EQ(text.count('\n'), 1) << text.constData();
        // The warning names the day's file, which tells this failure from the one about the whole
        // folder.
        EXPECT_TRUE(text.contains("2002-05-12.txt")) << text.constData();
    }
}

// Whatever chat/ holds, the pane starts with its four lines, so the
// 200-line rule goes as in a folder without chat/; the file is appended
// to, never rewritten, and no day of it goes into the pane.
TEST(ChatHistory, AtStartThePaneShowsItsFourLinesOnlyAndTheFileIsOnlyAppendedTo) {
    QByteArray earlier;
    for (int i = 0; i < 195; ++i)
        earlier += "09.00." + QByteArray::number(i % 60).rightJustified(2, '0') + " Ana> antes " +
                   QByteArray::number(i) + "\r\n";
    HistoryProgram program([&](const WorkFolder& f) {
        makeChatFolder(f);
        f.write(kToday, earlier);
        f.write(QStringLiteral("chat/2002-05-11.txt"), "23.00.00 ayer\r\n");
    });
    const QByteArrayList start = program.pane();
    ASSERT_EQ(start.size(), 4);
    EXPECT_EQ(start.back(), QByteArray(25, '-'));
    program.boxes->InChatMSG(nullptr, "127.0.0.2", "0");
    EXPECT_EQ(program.paneEndingIn("Ana> 0"), start + QByteArrayList{"Ana> 0"});
    QByteArray appended = "14.30.05 Ana> 0\r\n";
    for (int i = 1; i <= 195; ++i) {
        const QByteArray text = QByteArray::number(i);
        program.boxes->InChatMSG(nullptr, "127.0.0.2", text);
        appended += "14.30.05 Ana> " + text + "\r\n";
        if (i != 194) continue;
        // 199 lines: the next incoming line brings the pane to 200.
        const QByteArrayList full = program.paneEndingIn("Ana> 194");
        ASSERT_EQ(full.size(), 199);
        EXPECT_EQ(full.front(), start.front());
    }
    const QByteArrayList trimmed = program.paneEndingIn("Ana> 195");
    ASSERT_EQ(trimmed.size(), 199);
    EXPECT_EQ(trimmed.front(), start[1]) << "the first line went";
    program.end();
    EXPECT_EQ(program.folder.read(kToday), earlier + appended);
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
    linked.boxes->InChatMSG(nullptr, "127.0.0.2", "por la red");
    linked.boxes->InChatMSG(nullptr, "127.0.0.2", "otra");
    EXPECT_EQ(linked.paneEndingIn("Ana> otra").mid(4),
              (QByteArrayList{"Ana> por la red", "Ana> otra"}));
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
    folderLink.boxes->InChatMSG(nullptr, "127.0.0.2", "nueva");
    EXPECT_EQ(folderLink.paneEndingIn("Ana> nueva").mid(4), QByteArrayList{"Ana> nueva"});
    folderLink.end();
    QFile day(kept.filePath(QStringLiteral("2002-05-12.txt")));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_EQ(day.readAll(), "09.00.00 Ana> guardada\r\n14.30.05 Ana> nueva\r\n");
}

// Ctrl+H opens the history in a window of its own on today's file (the
// session's clock's today); its days step there, while the pane keeps its
// document and takes the line that comes meanwhile.
TEST(ChatHistory, CtrlHOpensTheHistoryWindowOnTodayAndThePaneGoesOnBehindIt) {
    HistoryProgram program([](const WorkFolder& f) {
        makeChatFolder(f);
        f.write(QStringLiteral("chat/2002-05-09.txt"), "10.00.00 Ana> el nueve\r\n");
        f.write(QStringLiteral("chat/2002-05-11.txt"), "11.00.00 yo> el once\r\n");
        f.write(kToday, "12.00.00 Ana> hoy\r\n");
        f.write(QStringLiteral("chat/2002-05-13.txt"), "08.00.00 de un reloj adelantado\r\n");
    });
    program.boxes->ActiveImage7Click(program.boxes.get());
    const QPlainTextEdit* pane = BoxesPage(*program.boxes).DizeZuzu();
    const QTextDocument* live = pane->document();
    const QByteArrayList before = program.pane();

    HistoryWindow* history = program.openHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->isWindow());
    const auto shown = [&] {
        QByteArrayList lines;
        for (QTextBlock b = history->text()->document()->firstBlock(); b.isValid(); b = b.next())
            lines.push_back(win1252::fromUnicode(b.text()));
        return lines;
    };
    EXPECT_EQ(history->shownDay(), QDate(2002, 5, 12));
    EXPECT_EQ(shown(), QByteArrayList{"12.00.00 Ana> hoy"});

    program.boxes->InChatMSG(nullptr, "127.0.0.2", "mientras tanto");
    const auto key = [&](Qt::Key k) { QTest::keyClick(history->text(), k); };
    key(Qt::Key_PageUp);
    EXPECT_EQ(shown(), QByteArrayList{"11.00.00 yo> el once"});
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);  // the oldest: nothing before it
    EXPECT_EQ(history->shownDay(), QDate(2002, 5, 9));
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);  // a day after today is not stepped into
    EXPECT_EQ(history->shownDay(), QDate(2002, 5, 12));

    EXPECT_EQ(pane->document(), live);
    EXPECT_EQ(program.paneEndingIn("Ana> mientras tanto"),
              before + QByteArrayList{"Ana> mientras tanto"});
    program.end();
    EXPECT_EQ(program.folder.read(kToday), "12.00.00 Ana> hoy\r\n14.30.05 Ana> mientras tanto\r\n");
}

// Without chat/ the history window opens all the same and says there is
// none, from the main window's Ctrl+H and from the chat user list's menu.
TEST(ChatHistory, WithoutAChatFolderTheHistoryWindowSaysThereIsNone) {
    const auto saysNone = [](const HistoryWindow* history) {
        bool said = false;
        for (const QLabel* label : history->findChildren<QLabel*>())
            said = said || label->text() == QStringLiteral("No hay historial");
        return history->isVisible() && !history->shownDay().isValid() && said;
    };
    {
        const HistoryProgram keys(nullptr);
        const HistoryWindow* history = keys.openHistory();
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(saysNone(history));
    }
    const HistoryProgram menu(nullptr);
    QAction* entry = nullptr;
    for (QAction* action : menu.userList->UserList->actions())
        if (action->text() == QStringLiteral("Historial\u2026")) entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(menu.userList->UserList->contextMenuPolicy(), Qt::ActionsContextMenu);
    entry->trigger();
    const HistoryWindow* history = menu.boxes->findChild<HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(saysNone(history));
}

// An own line typed while nobody was ticked went nowhere: the history's file
// says so in its own words, and the history window sets it apart.
TEST(ChatHistory, AnOwnLineThatWasNotSentIsMarkedInTheFileAndInTheWindow) {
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

    HistoryWindow window(folder.path(), [] { return QDate(2002, 5, 12); });
    window.showNewest();
    ASSERT_EQ(window.shownDay(), QDate(2002, 5, 12));
    QByteArrayList shown;
    std::vector<bool> italic;
    for (QTextBlock b = window.text()->document()->firstBlock(); b.isValid(); b = b.next()) {
        shown.push_back(win1252::fromUnicode(b.text()));
        italic.push_back(b.begin().fragment().charFormat().fontItalic());
    }
    EXPECT_EQ(shown, QByteArrayList({"14.30.05 yo (no enviado)> nadie \xF1", "14.30.05 yo> hola",
                                     "14.30.05 Ana> yo (no enviado)> broma"}));
    EXPECT_EQ(italic, std::vector<bool>({true, false, false}));
}
