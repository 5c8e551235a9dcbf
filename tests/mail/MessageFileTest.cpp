#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
using namespace message_file;

namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

}  // namespace

// --- Layout, both writers, whole-file reading -----------------------------------

TEST(MessageFile, ComposerEndsAsTheBodyEnds) {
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
    EXPECT_EQ(receivedBytes({"10.0.0.1", "Asunto", "a\nb"}),
              QByteArray("10.0.0.1\r\nAsunto\r\na\nb\r\n"));
    EXPECT_EQ(receivedBytes({}), QByteArray());
    EXPECT_EQ(receivedBytes({""}), QByteArray("\r\n"));
}

TEST(MessageFile, SplitsAtEveryKindOfLineEnd) {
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
    EXPECT_EQ(messageName(at(2002, 5, 12, 14, 30, 5, 457)),
              QByteArray("2002-05-12 @ 14.30'457.txt"));
    EXPECT_EQ(messageName(at(2026, 1, 2, 3, 4, 59, 7)), QByteArray("2026-01-02 @ 03.04'07.txt"));
    EXPECT_EQ(messageName(at(2026, 12, 31, 23, 59, 0, 0)), QByteArray("2026-12-31 @ 23.59'00.txt"));
    // Same minute and millisecond part, other seconds: the same name.
    EXPECT_EQ(messageName(at(2026, 1, 2, 3, 4, 1, 50)), messageName(at(2026, 1, 2, 3, 4, 40, 50)));
}

TEST(MessageFile, ReceivedNamesAreMadeSafe) {
    const QDateTime now = at(2026, 3, 4, 5, 6, 7, 89);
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedName(c.received, now), c.stored) << c.received.constData();
}

TEST(MessageFile, FreeNameKeepsOtherMessagesAndReplacesARetriedOne) {
    WorkFolder folder;
    const QByteArray name = "2002-05-12 @ 14.30'457.txt";
    EXPECT_EQ(freeName("inbox\\", name, "a", true), name);
    folder.write("inbox/" + QString::fromLatin1(name), "a");
    EXPECT_EQ(freeName("inbox\\", name, "a", true), name);  // the same bytes again
    EXPECT_EQ(freeName("inbox\\", name, "a", false), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    EXPECT_EQ(freeName("inbox\\", name, "b", true), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    folder.write("inbox/2002-05-12 @ 14.30'457-2.txt", "b");
    EXPECT_EQ(freeName("inbox\\", name, "b", true), QByteArray("2002-05-12 @ 14.30'457-2.txt"));
    EXPECT_EQ(freeName("inbox\\", name, "c", true), QByteArray("2002-05-12 @ 14.30'457-3.txt"));
    // A folder of that name is not a message to replace.
    QDir(folder.path()).mkpath(QStringLiteral("inbox/d.txt"));
    EXPECT_EQ(freeName("inbox\\", "d.txt", "", true), QByteArray("d-2.txt"));
}

TEST(MessageFile, FreeVariantOfAnOverlongNameKeepsItsTime) {
    WorkFolder folder;
    const QByteArray name = "2002-05-12 @ 14.30'457" + QByteArray(224, 'x') + ".txt";  // 250 bytes
    folder.write("inbox/" + QString::fromLatin1(name), "a");
    const QByteArray variant = freeName("inbox\\", name, "b", true);
    EXPECT_LE(variant.size(), 250);  // room for the ".part" ending while it is written
    EXPECT_TRUE(variant.startsWith("2002-05-12 @ 14.30"));
    EXPECT_TRUE(variant.endsWith("-2.txt"));
}

TEST(MessageFile, AtomicWriteLeavesNoPartAndReplaces) {
    WorkFolder folder;
    writeAtomically("inbox\\m.txt", "uno");
    writeAtomically("inbox\\m.txt", "dos");
    EXPECT_EQ(folder.read("inbox/m.txt"), QByteArray("dos"));
    EXPECT_EQ(folder.files("inbox"), QStringList{"m.txt"});
}

TEST(MessageFile, AtomicWriteIntoAMissingFolderFailsCleanly) {
    WorkFolder folder(false);
    EXPECT_THROW(writeAtomically("inbox\\m.txt", "uno"), std::runtime_error);
    EXPECT_FALSE(QFile::exists(QStringLiteral("inbox/m.txt.part")));
}

// --- Listing --------------------------------------------------------------------

TEST(FolderListing, TakesTxtInAnyCaseHiddenToo_InByteOrder) {
    WorkFolder folder;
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
    EXPECT_EQ(folder_listing::timeOfName("2002-05-12 @ 14.30'457.txt"), QByteArray("14.30"));
    EXPECT_EQ(folder_listing::timeOfName("corto.txt"), QByteArray());
    EXPECT_EQ(folder_listing::timeOfName("0123456789abcdef"), QByteArray("def"));
}

TEST(FolderListing, HeadReadsTwoLinesCutAt197) {
    WorkFolder folder;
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

// --- Reassembly -------------------------------------------------------------------

namespace {

struct Receiving {
    QByteArrayList buffer;
    QDateTime now = at(2026, 3, 4, 5, 6, 7, 89);
    receiver::Outcome pair(const QByteArray& from, const QByteArray& text,
                           const QByteArray& peer = "10.9.9.9") {
        return receiver::receivePair(buffer, from, text, peer, "inbox\\", now);
    }
};

const QByteArray kBanner = receiver::kCollisionBanner;

}  // namespace

TEST(Receiver, ANormalMessageIsStoredWithThePeerAsSender) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "192.168.1.50");  // the claim gives way to the peer address
    r.pair("192.168.1.50", "Asunto");
    r.pair("192.168.1.50", "uno");
    r.pair("192.168.1.50", "");
    EXPECT_EQ(r.buffer, (QByteArrayList{"10.9.9.9", "Asunto", "uno", ""}));
    const receiver::Outcome end = r.pair("EndMessage", "2002-05-12 @ 14.30'457.txt");
    EXPECT_EQ(end.kind, receiver::Outcome::Stored);
    EXPECT_EQ(end.name, QByteArray("2002-05-12 @ 14.30'457.txt"));
    EXPECT_TRUE(r.buffer.isEmpty());
    EXPECT_EQ(folder.read("inbox/2002-05-12 @ 14.30'457.txt"),
              QByteArray("10.9.9.9\r\nAsunto\r\nuno\r\n\r\n"));
}

TEST(Receiver, WithoutAPeerAddressTheClaimStands) {
    Receiving r;
    r.pair("BeginMessage", "192.168.1.50", "");
    EXPECT_EQ(r.buffer, QByteArrayList{"192.168.1.50"});
}

TEST(Receiver, CollisionPutsTheLaterSenderFirstAndAfterTheBanner) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "A", "10.0.0.1");
    r.pair("x", "a1", "10.0.0.1");
    r.pair("x", "a2", "10.0.0.1");
    r.pair("BeginMessage", "B", "10.0.0.2");
    r.pair("y", "b1", "10.0.0.2");
    EXPECT_EQ(r.buffer,
              (QByteArrayList{"10.0.0.2", "10.0.0.1", "a1", "a2", kBanner, "10.0.0.2", "b1"}));
    r.pair("EndMessage", "m.txt");
    const QByteArray stored = folder.read("inbox/m.txt");
    EXPECT_EQ(stored, "10.0.0.2\r\n10.0.0.1\r\na1\r\na2\r\n" + kBanner + "\r\n10.0.0.2\r\nb1\r\n");
    // Read back, the banner is three lines.
    const QByteArrayList lines = message_file::splitLines(stored);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[4], QByteArray(31, '-'));
    EXPECT_EQ(lines[5],
              QByteArray("Colision en la red detectada ]cabecera desordenada o mezclada["));
    EXPECT_EQ(lines[6], QByteArray(31, '-'));
}

TEST(Receiver, KeywordsMatchWholeAndCaseSensitive) {
    Receiving r;
    for (const char* from : {"beginmessage", "BeginMessage ", "endmessage", "EndMessage\t", ""})
        EXPECT_EQ(r.pair(from, from).kind, receiver::Outcome::Collected) << from;
    EXPECT_EQ(r.buffer.size(), 5);
}

TEST(Receiver, FirstPairThatIsNoOpeningStandsAsLineZero) {
    WorkFolder folder;
    Receiving r;
    r.pair("10.0.0.7", "claimed");
    r.pair("10.0.0.7", "Asunto");
    r.pair("EndMessage", "m.txt");
    EXPECT_EQ(folder.read("inbox/m.txt"), QByteArray("claimed\r\nAsunto\r\n"));
}

TEST(Receiver, ClosingOnAnEmptyBufferStoresAnEmptyFile) {
    WorkFolder folder;
    Receiving r;
    EXPECT_EQ(r.pair("EndMessage", "vacio.txt").kind, receiver::Outcome::Stored);
    EXPECT_TRUE(QFile::exists(QStringLiteral("inbox/vacio.txt")));
    EXPECT_EQ(folder.read("inbox/vacio.txt"), QByteArray());
}

TEST(Receiver, ClosingNamesNeverLeaveTheInboxNorDestroyAMessage) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/newmsg.wav"), "RIFF");
    folder.write(QStringLiteral("inbox/old.txt"), "10.0.0.5\r\nviejo\r\n");
    folder.write(QStringLiteral("outbox/x.txt"), "pendiente");
    struct Case {
        QByteArray closing;
        QByteArray stored;
    } cases[] = {
        {"..\\outbox\\x.txt", "x.txt"},      {"../../x2.txt", "x2.txt"},
        {"/tmp/abs.txt", "abs.txt"},         {"newmsg.wav", "newmsg.wav.txt"},
        {"..", "2026-03-04 @ 05.06'89.txt"}, {"old.txt", "old-2.txt"},
    };
    for (const Case& c : cases) {
        Receiving r;
        r.pair("BeginMessage", "A");
        r.pair("x", c.closing);  // distinct contents per case
        const receiver::Outcome end = r.pair("EndMessage", c.closing);
        EXPECT_EQ(end.kind, receiver::Outcome::Stored) << c.closing.constData();
        EXPECT_EQ(end.name, c.stored) << c.closing.constData();
        EXPECT_EQ(folder.read("inbox/" + QString::fromLatin1(c.stored)),
                  "10.9.9.9\r\n" + c.closing + "\r\n");
    }
    EXPECT_EQ(folder.read("inbox/newmsg.wav"), QByteArray("RIFF"));
    EXPECT_EQ(folder.read("inbox/old.txt"), QByteArray("10.0.0.5\r\nviejo\r\n"));
    EXPECT_EQ(folder.read("outbox/x.txt"), QByteArray("pendiente"));
}

TEST(Receiver, ARetriedDeliveryReplacesItsOwnCopy) {
    WorkFolder folder;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Receiving r;
        r.pair("BeginMessage", "A");
        r.pair("x", "igual");
        EXPECT_EQ(r.pair("EndMessage", "m.txt").name, QByteArray("m.txt"));
    }
    EXPECT_EQ(folder.files("inbox"), QStringList{"m.txt"});
}

TEST(Receiver, AFailedWriteEmptiesTheBuffer) {
    WorkFolder folder(false);  // no inbox folder
    Receiving r;
    r.pair("BeginMessage", "A");
    r.pair("x", "uno");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, receiver::Outcome::StoreFailed);
    EXPECT_TRUE(r.buffer.isEmpty());
    // The retry starts afresh: no collision banner.
    QDir().mkdir(QStringLiteral("inbox"));
    r.pair("BeginMessage", "A");
    r.pair("x", "uno");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, receiver::Outcome::Stored);
    EXPECT_EQ(folder.read("inbox/m.txt"), QByteArray("10.9.9.9\r\nuno\r\n"));
}

TEST(Receiver, AnInboxThatCannotBeWrittenFails) {
    // A file where the folder should be refuses every writer, root too.
    WorkFolder folder(false);
    folder.write(QStringLiteral("inbox"), "no folder");
    Receiving r;
    r.pair("BeginMessage", "A");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, receiver::Outcome::StoreFailed);
    EXPECT_EQ(folder.read("inbox"), QByteArray("no folder"));
}

TEST(Receiver, ALongMessageKeepsEveryLine) {
    WorkFolder folder;
    Receiving r;
    QByteArray expected = "10.9.9.9\r\n";
    r.pair("BeginMessage", "A");
    for (int i = 0; i < 2000; ++i) {
        const QByteArray line = "linea " + QByteArray::number(i);
        r.pair("x", line);
        expected += line + "\r\n";
    }
    r.pair("EndMessage", "largo.txt");
    EXPECT_EQ(folder.read("inbox/largo.txt"), expected);
}
