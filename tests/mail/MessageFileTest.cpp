/*
 * Pins down how message files are laid out, named, written and listed. Layout and naming are
 * checked against tables of bytes; freeName, the atomic writers and the start-up sweep then work
 * on real files in the inbox and outbox of a work folder. A write goes to a .part name first and
 * reaches the message's own name only when whole, which is why several tests look for leftover or
 * planted .part files. The listing tests cover the reading side, where links, pipes and folders
 * named like messages must be neither listed nor read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "tests/support/LogicSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;
using namespace message_file;

namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

}  // namespace

// --- Layout, both writers, whole-file reading -----------------------------------

TEST(MessageFile, ComposerEndsAsTheBodyEnds) {
    // Line feeds in the body become CR LF and nothing is added after the body: "uno" stays open at
    // the end, while "dos\n" ends in CR LF. Address and subject are closed even then, so an empty
    // body gives a two-line file.
    struct Case {
        QByteArray body;
        QByteArray bytes;
    } cases[] = {
        {"", "10.0.0.2\r\nHola\r\n"},
        {"uno", "10.0.0.2\r\nHola\r\nuno"},
        {"uno\ndos", "10.0.0.2\r\nHola\r\nuno\r\ndos"},
        {"uno\n\ndos\n", "10.0.0.2\r\nHola\r\nuno\r\n\r\ndos\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composedBytes("10.0.0.2", "Hola", c.body), c.bytes) << c.body.constData();
}

TEST(MessageFile, ReceiverEndsEveryLine) {
    // Each entry gets one CR LF after it, and a line feed inside an entry is stored as it came. No
    // entries give no bytes, while one empty entry gives a bare CR LF, so the two stay apart.
    EXPECT_EQ(receivedBytes({"10.0.0.1", "Asunto", "a\nb"}),
              QByteArray("10.0.0.1\r\nAsunto\r\na\nb\r\n"));
    EXPECT_EQ(receivedBytes({}), QByteArray());
    EXPECT_EQ(receivedBytes({""}), QByteArray("\r\n"));
}

TEST(MessageFile, SplitsAtEveryKindOfLineEnd) {
    // CR LF counts as one end, and so does a CR or LF alone: "a\r\r\nb" has a CR and then a CR LF,
    // hence one empty line between a and b. An end closes the line before it and opens none, so
    // "b\n\n" gives b and one empty line, not two.
    struct Case {
        QByteArray bytes;
        QByteArrayList lines;
    } cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r\nb\n\n", {"a", "", "b", ""}},
        {"\xE1\x80\x9F\r\n", {"\xE1\x80\x9F"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitLines(c.bytes), c.lines) << c.bytes.toHex().constData();
}

TEST(MessageFile, ReadingAMissingFileRaisesTheFileLayersMessage) {
    WorkFolder folder;
    try {
        readLines("inbox\\nada.txt");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("inbox\\nada.txt"), std::string::npos);
    }
}

// --- Names ------------------------------------------------------------------------

TEST(MessageFile, NameTakesTheMillisecondsNotTheSeconds) {
    // The part after the quote is the millisecond, at least two digits wide: 457 stays, 7 becomes
    // 07. The second, 5 here, appears nowhere, so two messages of one minute can ask for the same
    // name, and freeName has to part them.
    EXPECT_EQ(messageName(at(2002, 5, 12, 14, 30, 5, 457)),
              QByteArray("2002-05-12 @ 14.30'457.txt"));
    EXPECT_EQ(messageName(at(2026, 1, 2, 3, 4, 59, 7)), QByteArray("2026-01-02 @ 03.04'07.txt"));
    EXPECT_EQ(messageName(at(2026, 12, 31, 23, 59, 0, 0)), QByteArray("2026-12-31 @ 23.59'00.txt"));
    // Same minute and millisecond part, other seconds: the same name.
    EXPECT_EQ(messageName(at(2026, 1, 2, 3, 4, 1, 50)), messageName(at(2026, 1, 2, 3, 4, 40, 50)));
}

TEST(MessageFile, ReceivedNamesAreMadeSafe) {
    const QDateTime now = at(2026, 3, 4, 5, 6, 7, 89);
    // The name is what follows the last slash of either kind; if that is empty, "." or "..", the
    // time in now names the file. Unfit bytes turn into '_', then .txt is added unless it is there
    // in upper or lower case. The result is cut to 250 bytes on disk: 246 + 4 for plain letters,
    // 123 * 2 + 4 for \xF1. Names holding a NUL are built with a length, since the literal would
    // otherwise end there.
    struct Case {
        QByteArray received;
        QByteArray stored;
    } cases[] = {
        {"2002-05-12 @ 14.30'457.txt", "2002-05-12 @ 14.30'457.txt"},
        {"..\\..\\x.txt", "x.txt"},
        {"../outbox/x.txt", "x.txt"},
        {"a/b\\c.TXT", "c.TXT"},
        {"sub\\", "2026-03-04 @ 05.06'89.txt"},
        {"", "2026-03-04 @ 05.06'89.txt"},
        {".", "2026-03-04 @ 05.06'89.txt"},
        {"..", "2026-03-04 @ 05.06'89.txt"},
        {"x\\..", "2026-03-04 @ 05.06'89.txt"},
        {"newmsg.wav", "newmsg.wav.txt"},
        {"nota", "nota.txt"},
        {".txt", ".txt"},
        {QByteArray(300, 'n') + ".txt", QByteArray(246, 'n') + ".txt"},
        {QByteArray(300, 'n'), QByteArray(246, 'n') + ".txt"},
        {QByteArray(200, '\xF1') + ".txt",
         QByteArray(123, '\xF1') + ".txt"},  // two bytes each on disk
        // Bytes no name should hold become '_', and the rules apply after.
        {QByteArray("newmsg.wav\0.txt", 15), "newmsg.wav_.txt"},
        {QByteArray("old.txt\0", 8), "old.txt_.txt"},
        {QByteArray("\0", 1), "_.txt"},
        {"a\tb\x01\x1F\x7F.txt", "a_b___.txt"},
        {"c1\x81\x8D\x8F\x90\x9D.txt", "c1_____.txt"},
        // Characters of the code page stay, C1 range included.
        {"\x80\x85\x99 \xE9.txt", "\x80\x85\x99 \xE9.txt"},
        // Not UTF-8, and an overlong form of '/': still plain characters here.
        {"\xC3\x28\xFF.txt", "\xC3\x28\xFF.txt"},
        {"x\xC0\xAF..\xC0\xAFy.txt", "x\xC0\xAF..\xC0\xAFy.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedName(c.received, now), c.stored) << c.received.constData();
}

TEST(MessageFile, FreeNameKeepsOtherMessagesAndReplacesARetriedOne) {
    WorkFolder folder;
    const QByteArray name = "2002-05-12 @ 14.30'457.txt";
    // The last argument lets a retried message reuse its file: with true, a file holding the same
    // bytes keeps its name; with false, or with other bytes, the next number is tried.
    EXPECT_EQ(freeName("inbox\\", name, "a", true), name);
    folder.write(u"inbox/"_s + QString::fromLatin1(name), "a");
    EXPECT_EQ(freeName("inbox\\", name, "a", true), name);  // the same bytes again
    EXPECT_EQ(freeName("inbox\\", name, "a", false), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    EXPECT_EQ(freeName("inbox\\", name, "b", true), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    folder.write(u"inbox/2002-05-12 @ 14.30'457-2.txt"_s, "b");
    // The same check applies to a numbered name: -2 already holds b, so b gets it back, whereas c
    // matches neither file and moves on to -3.
    EXPECT_EQ(freeName("inbox\\", name, "b", true), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    EXPECT_EQ(freeName("inbox\\", name, "c", true), QByteArray("2002-05-12 @ 14.30'457-3.txt"));
    // A folder of that name is not a message to replace.
    QDir(folder.path()).mkpath(QStringLiteral("inbox/d.txt"));
    EXPECT_EQ(freeName("inbox\\", "d.txt", "", true), QByteArray("d-2.txt"));
}

TEST(MessageFile, FreeVariantOfAnOverlongNameKeepsItsTime) {
    WorkFolder folder;
    // 22 + 224 + 4 bytes make 250. Adding -2 would make 252, so at least two bytes must go, and
    // they have to come from the filler at the end, not from the time in front.
    const QByteArray name = "2002-05-12 @ 14.30'457" + QByteArray(224, 'x') + ".txt";  // 250 bytes
    folder.write(u"inbox/"_s + QString::fromLatin1(name), "a");
    const QByteArray variant = freeName("inbox\\", name, "b", true);
    EXPECT_LE(variant.size(), 250);  // room for the ".part" ending while it is written
    EXPECT_TRUE(variant.startsWith("2002-05-12 @ 14.30"));
    EXPECT_TRUE(variant.endsWith("-2.txt"));
}

TEST(MessageFile, AtomicWriteLeavesNoPartAndReplaces) {
    WorkFolder folder;
    writeAtomically("inbox\\m.txt", "uno");
    writeAtomically("inbox\\m.txt", "dos");
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("dos"));
    EXPECT_EQ(folder.files(u"inbox"_s), QStringList{u"m.txt"_s});
}

TEST(MessageFile, NoFileCallSeesANul) {
    WorkFolder folder;
    // A call that takes a C string would stop at the NUL and hit inbox/a, so that file is put
    // there as the one at risk; it must keep its bytes.
    folder.write(QStringLiteral("inbox/a"), "kept");
    EXPECT_THROW(writeAtomically(QByteArray("inbox\\a\0.txt", 12), "new"), std::runtime_error);
    EXPECT_THROW(freeName("inbox\\", QByteArray("a\0.txt", 6), "new", true), std::runtime_error);
    EXPECT_EQ(folder.read(u"inbox/a"_s), QByteArray("kept"));
    EXPECT_EQ(folder.files(u"inbox"_s), QStringList{u"a"_s});
}

TEST(MessageFile, StalePartsOfThisProgramGoAtStart) {
    WorkFolder folder;
    for (const char* name :
         {"m.txt.part", "N.TXT.part", "m.txt", "other.part", "m.wav.part", "keep.txt.partial"})
        folder.write(QStringLiteral("inbox/") + QString::fromLatin1(name), "x");
    QDir(folder.path()).mkpath(QStringLiteral("inbox/dir.txt.part"));
    // Only m.txt.part and N.TXT.part are files ending in .txt.part, whatever the letter case.
    // other.part and m.wav.part lack the .txt, keep.txt.partial goes on after .part, and the
    // folder of a matching name is left alone.
    EXPECT_EQ(removeStaleParts(kInbox), 2);
    EXPECT_EQ(folder.files(u"inbox"_s),
              (QStringList{u"keep.txt.partial"_s, u"m.txt"_s, u"m.wav.part"_s, u"other.part"_s}));
    EXPECT_TRUE(QFileInfo(folder.path() + QStringLiteral("/inbox/dir.txt.part")).isDir());
}

TEST(MessageFile, ANewMessageReplacesNothingAndAFailedOneLeavesNothing) {
    WorkFolder folder;
    folder.write(u"outbox/m.txt"_s, "kept");
    // The link points at nothing, so a check that follows links would call m-2.txt free. The name
    // must count as taken, because writing through it would create elsewhere.
    ASSERT_TRUE(QFile::link(folder.path() + u"/elsewhere"_s, folder.path() + u"/outbox/m-2.txt"_s));
    EXPECT_EQ(writeUnderFreeName(kOutbox, "m.txt", "new"), QByteArray("m-3.txt"));
    EXPECT_EQ(folder.read(u"outbox/m.txt"_s), QByteArray("kept"));
    EXPECT_EQ(folder.read(u"outbox/m-3.txt"_s), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(folder.path() + u"/elsewhere"_s));
    // This form takes a writer that fills the part file. When it throws halfway, the error reaches
    // the caller and neither the part nor a new message stays.
    EXPECT_THROW(writeUnderFreeName(kOutbox, "m.txt",
                                    [](QIODevice& part) {
                                        part.write("half");
                                        throw std::runtime_error("gone");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(folder.files(u"outbox"_s), (QStringList{u"m-3.txt"_s, u"m.txt"_s}));
    EXPECT_TRUE(QFileInfo(folder.path() + u"/outbox/m-2.txt"_s).isSymLink());
    EXPECT_EQ(QDir(folder.path() + u"/outbox"_s).entryList(QDir::System | QDir::Files).size(), 3);
}

TEST(MessageFile, AtomicWriteIntoAMissingFolderFailsCleanly) {
    WorkFolder folder(false);
    EXPECT_THROW(writeAtomically("inbox\\m.txt", "uno"), std::runtime_error);
    EXPECT_FALSE(QFile::exists(QStringLiteral("inbox/m.txt.part")));
}

// Whoever can write into the inbox may leave something under the name the
// next message is written through. The message lands whole under its own
// name as a plain file; what was planted, and what it points to, stay.
TEST(MessageFile, APlantedPartFileIsNeverWrittenThrough) {
    const QByteArray message = "10.0.0.1\r\nAsunto\r\n";
    struct Case {
        const char* what;
        std::function<void(const QByteArray& part)> plant;
    } cases[] = {
        {"a link to another file",
         [](const QByteArray& part) { ASSERT_EQ(::symlink("../victima", part.constData()), 0); }},
        {"a link to nowhere",
         [](const QByteArray& part) { ASSERT_EQ(::symlink("../creado", part.constData()), 0); }},
        {"a pipe", [](const QByteArray& part) { ASSERT_EQ(::mkfifo(part.constData(), 0600), 0); }},
        {"a folder", [](const QByteArray& part) { ASSERT_EQ(::mkdir(part.constData(), 0700), 0); }},
        {"a plain file",
         [](const QByteArray& part) {
             QFile file(QFile::decodeName(part));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("viejo");
         }},
    };
    for (const Case& c : cases) {
        WorkFolder folder;
        folder.write(QStringLiteral("victima"), "secreto");
        const QByteArray part = QFile::encodeName(folder.path()) + "/inbox/m.txt.part";
        c.plant(part);
        // A reader on the pipe, so that a writer opening it would not wait.
        const int reader = ::open(part.constData(), O_RDONLY | O_NONBLOCK);
        // lstat describes the planted thing itself, not a link's target. The same inode and mode
        // after the write show that it was left in place and not swapped for a new part file.
        struct stat before {};
        ASSERT_EQ(::lstat(part.constData(), &before), 0) << c.what;
        writeAtomically("inbox\\m.txt", message);
        if (reader >= 0) ::close(reader);
        struct stat stored {};
        ASSERT_EQ(
            ::lstat(QFile::encodeName(folder.path() + QStringLiteral("/inbox/m.txt")).constData(),
                    &stored),
            0)
            << c.what;
        EXPECT_TRUE(S_ISREG(stored.st_mode)) << c.what;
        EXPECT_EQ(folder.read(u"inbox/m.txt"_s), message) << c.what;
        EXPECT_EQ(folder.read(u"victima"_s), QByteArray("secreto")) << c.what;
        EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/creado"))) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(part.constData(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        // The fresh part took the message's bytes away with it.
        EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/inbox/.2.txt.part"))) << c.what;
    }
}

TEST(MessageFile, APartNameTakenByOthersGetsAFreshOneUntilTheTriesRunOut) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/m.txt.part"), "x");
    folder.write(QStringLiteral("inbox/.2.txt.part"), "x");
    // Both m.txt.part and .2.txt.part are taken, so the bytes go through .3.txt.part, which is
    // renamed to m.txt and so is free again for the loop below.
    writeAtomically("inbox\\m.txt", "uno");
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("uno"));
    // With 3 to 100 filled as well, no part name is left and the write gives up; the message
    // stored before keeps its bytes. The sweep then finds m.txt.part and the 99 names from .2 to
    // .100, which makes 100.
    for (int n = 3; n <= 100; ++n) folder.write(QStringLiteral("inbox/.%1.txt.part").arg(n), "x");
    EXPECT_THROW(writeAtomically("inbox\\m.txt", "dos"), std::runtime_error);
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("uno"));
    // What the start-up sweep takes: these are names of its kind.
    EXPECT_EQ(removeStaleParts(kInbox), 100);
}

// --- Listing --------------------------------------------------------------------

namespace {

// A pipe named like a message: opening it for reading would wait for a writer.
void makeFifo(const QString& path) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

}  // namespace

TEST(FolderListing, PipesAndFoldersAreNoMessagesAndNeverBlock) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/a.txt"), "10.0.0.1\r\nHola\r\n");
    makeFifo(folder.path() + QStringLiteral("/outbox/b.txt"));
    makeFifo(folder.path() + QStringLiteral("/inbox/c.txt"));
    QDir(folder.path()).mkpath(QStringLiteral("outbox/d.txt"));
    EXPECT_EQ(folder_listing::messageNames("outbox\\"), QByteArrayList{"a.txt"});
    EXPECT_TRUE(folder_listing::messageNames("inbox\\").isEmpty());
    // Named directly, as a listing made before the pipe appeared would.
    EXPECT_FALSE(folder_listing::readHead("outbox\\b.txt").opened);
    EXPECT_FALSE(folder_listing::readHead("outbox\\d.txt").opened);
    EXPECT_THROW(readLines("inbox\\c.txt"), std::runtime_error);
    EXPECT_EQ(readLines("outbox\\a.txt"), (QByteArrayList{"10.0.0.1", "Hola"}));
    // A pipe under a received name is no copy to replace either.
    EXPECT_EQ(freeName("inbox\\", "c.txt", "", true), QByteArray("c-2.txt"));
}

TEST(FolderListing, LinksAreNoMessagesAndAreNeverFollowed) {
    WorkFolder folder;
    // The target is a well-formed message, so only its being a link can keep l.txt out. freeName
    // is given the target's own bytes: following the link would find a match and hand back l.txt
    // to be replaced.
    const QByteArray secret = "10.0.0.9\r\nSecreto\r\n";
    folder.write(QStringLiteral("privado.txt"), secret);
    folder.write(QStringLiteral("outbox/a.txt"), "10.0.0.1\r\nHola\r\n");
    ASSERT_EQ(
        ::symlink("../privado.txt",
                  QFile::encodeName(folder.path() + QStringLiteral("/outbox/l.txt")).constData()),
        0);
    EXPECT_EQ(folder_listing::messageNames("outbox\\"), QByteArrayList{"a.txt"});
    // Named directly, as a listing made before the link appeared would.
    EXPECT_FALSE(folder_listing::readHead("outbox\\l.txt").opened);
    EXPECT_THROW(readLines("outbox\\l.txt"), std::runtime_error);
    // Nor is a link a copy of a retried message to replace.
    EXPECT_EQ(freeName("outbox\\", "l.txt", secret, true), QByteArray("l-2.txt"));
    EXPECT_EQ(folder.read(u"privado.txt"_s), secret);
}

TEST(FolderListing, TakesTxtInAnyCaseHiddenToo_InByteOrder) {
    WorkFolder folder;
    // The ending is compared without regard to case, but the order goes by byte value: '.' is
    // 0x2E, 'A' 0x41, 'a' 0x61, so A.TXT comes before a.Txt and both before b.txt. Names ending in
    // .wav, .part or ~ are left out, as is the folder.
    for (const char* name : {"b.txt", "A.TXT", ".oculto.txt", "a.Txt", "newmsg.wav", "x.txt.part",
                             "notas.txt~", "c.txt"})
        folder.write(QStringLiteral("inbox/") + QString::fromLatin1(name), "x");
    QDir(folder.path()).mkpath(QStringLiteral("inbox/carpeta.txt"));
    EXPECT_EQ(folder_listing::messageNames("inbox\\"),
              (QByteArrayList{".oculto.txt", "A.TXT", "a.Txt", "b.txt", "c.txt"}));
}

TEST(FolderListing, MissingFolderHasNoMessages) {
    WorkFolder folder(false);
    EXPECT_TRUE(folder_listing::messageNames("inbox\\").isEmpty());
}

TEST(FolderListing, TimeOfName) {
    // Up to five bytes from index 13 are taken without checking for digits: "2002-05-12 @ " is 13
    // bytes long, so 14.30 follows. A shorter name gives what is left, "def" out of 16 bytes, or
    // nothing.
    EXPECT_EQ(folder_listing::timeOfName("2002-05-12 @ 14.30'457.txt"), QByteArray("14.30"));
    EXPECT_EQ(folder_listing::timeOfName("corto.txt"), QByteArray());
    EXPECT_EQ(folder_listing::timeOfName("0123456789abcdef"), QByteArray("def"));
}

TEST(FolderListing, HeadReadsTwoLinesCutAt197) {
    WorkFolder folder;
    // Each line is cut to 197 bytes on its own: the rest of a 300-byte address is skipped up to
    // its line end and does not spill into the subject. A missing second line is an empty subject,
    // and a last line needs no end.
    struct Case {
        QByteArray bytes;
        QByteArray address;
        QByteArray subject;
    } cases[] = {
        {"10.0.0.1\r\nHola\r\ncuerpo\r\n", "10.0.0.1", "Hola"},
        {"", "", ""},
        {"10.0.0.1", "10.0.0.1", ""},
        {"10.0.0.1\r\nsin fin", "10.0.0.1", "sin fin"},
        {"10.0.0.1\nlf\n", "10.0.0.1", "lf"},
        {"10.0.0.1\rcr\r", "10.0.0.1", "cr"},
        {"\r\n\r\n", "", ""},
        {QByteArray(300, 'a') + "\r\n" + QByteArray(250, 'b') + "\r\n", QByteArray(197, 'a'),
         QByteArray(197, 'b')},
    };
    for (const Case& c : cases) {
        folder.write(QStringLiteral("inbox/m.txt"), c.bytes);
        const folder_listing::Head head = folder_listing::readHead("inbox\\m.txt");
        EXPECT_TRUE(head.opened);
        EXPECT_EQ(head.address, c.address) << c.bytes.left(30).constData();
        EXPECT_EQ(head.subject, c.subject) << c.bytes.left(30).constData();
    }
    EXPECT_FALSE(folder_listing::readHead("inbox\\nada.txt").opened);
}
