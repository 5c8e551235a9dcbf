#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "mail/UnreadMarks.h"
#include "tests/support/LogicSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

const QByteArray kFirst = "2002-05-12 @ 14.30'457.txt";
const QByteArray kSecond = "2002-05-12 @ 14.31'002.txt";
const QByteArray kHeaderLine = QByteArray(UnreadMarks::kHeader) + "\r\n";

// A working folder that keeps the state, with two messages already in it.
struct Kept {
    Kept() {
        QDir(folder.path()).mkpath(u"estado"_s);
        folder.write(u"inbox/"_s + QString::fromLatin1(kFirst), "10.0.0.1\r\nHola\r\n");
        folder.write(u"inbox/"_s + QString::fromLatin1(kSecond), "10.0.0.2\r\nAdi\xF3s\r\n");
    }
    QString root() const { return folder.path(); }
    QByteArray stateFile() const { return folder.read(u"estado/noleidos.txt"_s); }
    WorkFolder folder;
};

}  // namespace

TEST(UnreadMarks, StoredIsUnreadUntilOpenedAndUnreadAgainOnRequest) {
    Kept kept;
    // Messages already in the box when the state begins were read.
    UnreadMarks marks(kept.root());
    EXPECT_TRUE(marks.isKept());
    EXPECT_EQ(marks.count(), 0);
    EXPECT_FALSE(marks.isUnread(kFirst));
    EXPECT_FALSE(marks.isUnread(kSecond));
    EXPECT_FALSE(QFile::exists(marks.path()));  // nothing written for nothing
    // Each step holds in the file, as another start reads it.
    struct Step {
        const char* what;
        bool (UnreadMarks::*act)(const QByteArray&);
        bool unread;
    };
    for (const Step step : {Step{"stored", &UnreadMarks::markUnread, true},
                            Step{"opened", &UnreadMarks::markRead, false},
                            Step{"marked unread again", &UnreadMarks::markUnread, true}}) {
        EXPECT_TRUE((marks.*step.act)(kFirst)) << step.what;
        EXPECT_EQ(marks.isUnread(kFirst), step.unread) << step.what;
        EXPECT_EQ(marks.count(), step.unread ? 1 : 0) << step.what;
        const UnreadMarks again(kept.root());
        EXPECT_EQ(again.isUnread(kFirst), step.unread) << step.what;
        EXPECT_FALSE(again.isUnread(kSecond)) << step.what;
    }
    // The file: its header, then the unread names, oldest first; no part
    // file is left beside it.
    EXPECT_TRUE(marks.markUnread(kSecond));
    EXPECT_EQ(kept.stateFile(), kHeaderLine + kFirst + "\r\n" + kSecond + "\r\n");
    EXPECT_EQ(QDir(kept.root() + u"/estado"_s).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"noleidos.txt"_s});
    EXPECT_EQ(marks.names(), (QByteArrayList{kFirst, kSecond}));
}

TEST(UnreadMarks, AFolderWithoutEstadoKeepsNothingAndWritesNothing) {
    WorkFolder folder;
    folder.write(u"inbox/a.txt"_s, "10.0.0.1\r\nHola\r\n");
    UnreadMarks marks(folder.path());
    EXPECT_FALSE(marks.isKept());
    EXPECT_FALSE(marks.markUnread("a.txt"));
    EXPECT_FALSE(marks.isUnread("a.txt"));
    EXPECT_EQ(marks.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder.path() + u"/estado"_s));
}

// Whatever lies under the file's name, the state starts without throwing,
// no message file is touched, and at worst a mark is lost; the next mark
// writes a good file again.
TEST(UnreadMarks, BadContentCostsAtMostAMark) {
    // Long enough to pass the bound on reading: the first kMaxNames lines
    // fit, and the start only is read.
    QByteArray oversized = kHeaderLine;
    const QByteArray longName = QByteArray(UnreadMarks::kMaxName - 4, '%') + ".txt";
    const QByteArray longLine = QByteArray(longName).replace("%", "%25") + "\r\n";
    while (oversized.size() <= UnreadMarks::kMaxBytes) oversized += longLine;
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArrayList unread;  // what reads as unread after the start
    };
    const Case cases[] = {
        {"missing", {}, {}},
        {"empty", "", {}},
        {"binary garbage", QByteArray("\x00\xFF\x01\r\n\x7F", 6) + QByteArray(3000, '\xFE'), {}},
        {"another program's file", "a.txt\r\n" + kFirst + "\r\n", {}},
        {"cut in the middle of a name", kHeaderLine + kFirst + "\r\n" + kSecond.left(10), {kFirst}},
        {"lines that hold no name",
         kHeaderLine + "%zz\r\n%41.txt\r\n\r\n..\r\nx/y.txt\r\n" + QByteArray(300, 'n') + "\r\n" +
             kSecond + "\r\n" + kSecond + "\n",
         {kSecond}},
        {"past the bound", oversized, {longName}},
    };
    for (const Case& c : cases) {
        Kept kept;
        if (!c.bytes.isNull()) kept.folder.write(u"estado/noleidos.txt"_s, c.bytes);
        UnreadMarks marks(kept.root());
        EXPECT_EQ(marks.names(), c.unread) << c.what;
        EXPECT_TRUE(marks.markUnread(kSecond)) << c.what;
        EXPECT_TRUE(UnreadMarks(kept.root()).isUnread(kSecond)) << c.what;
        EXPECT_EQ(kept.folder.files(u"inbox"_s).size(), 2) << c.what;
    }
}

TEST(UnreadMarks, WhatIsNoPlainFileUnderTheNameIsNotRead) {
    Kept kept;
    const QByteArray path = QFile::encodeName(kept.root() + u"/estado/noleidos.txt"_s);
    // A pipe would block a read that waits for a writer; a folder has no
    // lines. Neither stops the start, and neither is taken for the state.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    {
        UnreadMarks marks(kept.root());
        EXPECT_EQ(marks.count(), 0);
        EXPECT_TRUE(marks.markUnread(kFirst));  // put in the pipe's place
        EXPECT_TRUE(UnreadMarks(kept.root()).isUnread(kFirst));
    }
    ASSERT_TRUE(QFile::remove(QFile::decodeName(path)));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path)));
    UnreadMarks marks(kept.root());
    EXPECT_EQ(marks.count(), 0);
    EXPECT_FALSE(marks.markUnread(kFirst));  // cannot replace a folder
    EXPECT_TRUE(marks.isUnread(kFirst));     // held until the program ends
    EXPECT_EQ(kept.folder.files(u"inbox"_s).size(), 2);
}

TEST(UnreadMarks, NamesThatLeftTheBoxAreForgotten) {
    Kept kept;
    UnreadMarks marks(kept.root());
    marks.markUnread(kFirst);
    marks.markUnread(kSecond);
    marks.markUnread("nunca.txt");
    EXPECT_TRUE(marks.forget(kSecond));  // deleted from the listing
    EXPECT_EQ(marks.names(), (QByteArrayList{kFirst, "nunca.txt"}));
    // Gone behind the program's back: found by one look per unread name.
    ASSERT_TRUE(QFile::remove(kept.root() + u"/inbox/"_s + QString::fromLatin1(kFirst)));
    EXPECT_TRUE(marks.forgetGone());
    EXPECT_EQ(marks.count(), 0);
    EXPECT_EQ(UnreadMarks(kept.root()).count(), 0);
    EXPECT_EQ(kept.stateFile(), kHeaderLine);
}

TEST(UnreadMarks, PastTheBoundTheOldestMarkGoes) {
    Kept kept;
    UnreadMarks marks(kept.root(), 3);
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) marks.markUnread(name);
    EXPECT_EQ(marks.names(), (QByteArrayList{"2.txt", "3.txt", "4.txt"}));
    EXPECT_FALSE(marks.isUnread("1.txt"));
    // A file filled past the bound by other means keeps its newest marks.
    kept.folder.write(u"estado/noleidos.txt"_s,
                      kHeaderLine + "a.txt\r\nb.txt\r\nc.txt\r\nd.txt\r\n");
    EXPECT_EQ(UnreadMarks(kept.root(), 3).names(), (QByteArrayList{"b.txt", "c.txt", "d.txt"}));
    // No name longer than a file name can be is marked.
    EXPECT_FALSE(marks.markUnread(QByteArray(UnreadMarks::kMaxName + 1, 'x')));
    EXPECT_TRUE(marks.markUnread(QByteArray(UnreadMarks::kMaxName, 'x')));
}

TEST(UnreadMarks, ANameWithLineEndsAndPercentSignsStaysOneLine) {
    Kept kept;
    const QByteArray odd = "a\r\n%41\x7F\tb.txt";
    {
        UnreadMarks marks(kept.root());
        ASSERT_TRUE(marks.markUnread(odd));
    }
    EXPECT_EQ(kept.stateFile(), kHeaderLine + "a%0D%0A%2541%7F%09b.txt\r\n");
    EXPECT_EQ(UnreadMarks(kept.root()).names(), QByteArrayList{odd});
}
