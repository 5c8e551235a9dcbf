#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <QDir>
#include <QFile>

#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "platform/Win1252.h"
#include "tests/support/LogicSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;
using message_file::receivedBytes;
using receiver::Outcome;

namespace {

// One entry when it is collected, but it contains line breaks of its own, so a stored file shows
// it as several lines.
const QByteArray kBanner = receiver::kCollisionBanner;

struct Receiving {
    explicit Receiving(const receiver::Limits& limits = {}) : buffers(limits) {}
    receiver::ReceiveBuffers buffers;
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    qint64 steadyMs = 1000000;
    Outcome pair(const QByteArray& from, const QByteArray& text,
                 const QByteArray& peer = "10.9.9.9") {
        return buffers.receivePair(from, text, peer, "inbox\\", now, steadyMs);
    }
    Outcome privately(const QByteArray& from, const QByteArray& text,
                      const QByteArray& peer = "10.9.9.9") {
        return buffers.receivePair(from, text, peer, "inbox\\", now, steadyMs,
                                   receiver::Channel::Private);
    }
    // A whole message from one peer: its opening pair, lines, closing pair.
    Outcome message(const QByteArray& peer, const QByteArrayList& lines, const QByteArray& name) {
        pair("BeginMessage", peer, peer);
        for (const QByteArray& line : lines) pair(peer, line, peer);
        return pair("EndMessage", name, peer);
    }
};

}  // namespace

// --- One peer's stream: the rules as they stand ---------------------------------

TEST(Receiver, ANormalMessageIsStoredWithThePeerAsSender) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "192.168.1.50");  // the claim gives way to the peer address
    r.pair("192.168.1.50", "Asunto");
    r.pair("192.168.1.50", "uno");
    r.pair("192.168.1.50", "");
    // receivedBytes() ends every line with CRLF, the last one too, so the empty fourth line adds
    // two bytes.
    EXPECT_EQ(r.buffers.bytesOf("10.9.9.9"), receivedBytes({"10.9.9.9", "Asunto", "uno", ""}));
    const Outcome end = r.pair("EndMessage", "2002-05-12 @ 14.30'457.txt");
    EXPECT_EQ(end.kind, Outcome::Stored);
    EXPECT_EQ(end.name, QByteArray("2002-05-12 @ 14.30'457.txt"));
    EXPECT_TRUE(r.buffers.isEmpty());
    EXPECT_EQ(r.buffers.totalBytes(), 0);
    EXPECT_EQ(folder.read(u"inbox/2002-05-12 @ 14.30'457.txt"_s),
              QByteArray("10.9.9.9\r\nAsunto\r\nuno\r\n\r\n"));
}

TEST(Receiver, WithoutAPeerAddressTheClaimStands) {
    Receiving r;
    r.pair("BeginMessage", "192.168.1.50", "");
    // The empty address is a key like any other here: the message is found under it.
    EXPECT_EQ(r.buffers.bytesOf(""), receivedBytes({"192.168.1.50"}));
}

TEST(Receiver, ASecondOpeningFromTheSamePeerIsACollision) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "A", "10.0.0.1");
    r.pair("x", "a1", "10.0.0.1");
    r.pair("x", "a2", "10.0.0.1");
    // That sender broke off and sends the whole file again.
    r.pair("BeginMessage", "A", "10.0.0.1");
    r.pair("x", "a1", "10.0.0.1");
    // The collision puts the new opening's address in front of what was collected, then adds the
    // banner and the address once more. The buffer shows this form while the message is still
    // open, before the close decides whether the first pass was just an earlier try.
    EXPECT_EQ(r.buffers.bytesOf("10.0.0.1"),
              receivedBytes({"10.0.0.1", "10.0.0.1", "a1", "a2", kBanner, "10.0.0.1", "a1"}));
    // The second pass stops at a1 while the first had reached a2. The longer first attempt cannot
    // be the beginning of the shorter message, so the collision form is what gets stored.
    r.pair("EndMessage", "m.txt", "10.0.0.1");
    const QByteArray stored = folder.read(u"inbox/m.txt"_s);
    // Read back, the banner is three lines.
    const QByteArrayList lines = message_file::splitLines(stored);
    // Four lines before the banner, three of the banner and two after it make nine, which puts the
    // banner at indexes 4 to 6.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[4], QByteArray(31, '-'));
    EXPECT_EQ(lines[5],
              QByteArray("Colision en la red detectada ]cabecera desordenada o mezclada["));
    EXPECT_EQ(lines[6], QByteArray(31, '-'));
}

// A near miss is an ordinary sender, so its text is collected. The first of these also opens the
// message, which is why the peer's address stands in front.
TEST(Receiver, KeywordsMatchWholeAndCaseSensitive) {
    Receiving r;
    for (const char* from : {"beginmessage", "BeginMessage ", "endmessage", "EndMessage\t", ""})
        EXPECT_EQ(r.pair(from, from).kind, Outcome::Collected) << from;
    EXPECT_EQ(r.buffers.bytesOf("10.9.9.9"),
              receivedBytes(
                  {"10.9.9.9", "beginmessage", "BeginMessage ", "endmessage", "EndMessage\t", ""}));
}

TEST(Receiver, LinesWithNoMessageOpenStartOneFromThePeer) {
    WorkFolder folder;
    Receiving r;
    // A claim in the first line cannot make the message another's.
    r.pair("10.0.0.7", "10.0.0.7");
    r.pair("10.0.0.7", "Asunto");
    r.pair("EndMessage", "m.txt");
    // The first line is kept as text, below the sender line that comes from the peer's address.
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("10.9.9.9\r\n10.0.0.7\r\nAsunto\r\n"));
}

TEST(Receiver, ClosingOnAnEmptyBufferStoresAnEmptyFile) {
    WorkFolder folder;
    Receiving r;
    // With no message open there is not even a sender line to write, yet the close counts as a
    // store and creates the file.
    EXPECT_EQ(r.pair("EndMessage", "vacio.txt").kind, Outcome::Stored);
    EXPECT_TRUE(QFile::exists(QStringLiteral("inbox/vacio.txt")));
    EXPECT_EQ(folder.read(u"inbox/vacio.txt"_s), QByteArray());
}

TEST(Receiver, ARetriedDeliveryReplacesItsOwnCopy) {
    WorkFolder folder;
    Receiving r;
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(r.message("10.0.0.1", {"igual"}, "m.txt").name, QByteArray("m.txt"));
    // The second delivery has the same bytes as the stored file, so it takes the same name instead
    // of becoming m-2.txt.
    EXPECT_EQ(folder.files(u"inbox"_s), QStringList{u"m.txt"_s});
}

TEST(Receiver, AFailedWriteEmptiesTheBuffer) {
    WorkFolder folder(false);  // no inbox folder
    Receiving r;
    r.pair("BeginMessage", "A");
    r.pair("x", "uno");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, Outcome::StoreFailed);
    // Leaving the lines in the buffer would make the sender's next opening look like a collision.
    EXPECT_TRUE(r.buffers.isEmpty());
    // The retry starts afresh: no collision banner.
    QDir().mkdir(QStringLiteral("inbox"));
    r.pair("BeginMessage", "A");
    r.pair("x", "uno");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, Outcome::Stored);
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), QByteArray("10.9.9.9\r\nuno\r\n"));
}

TEST(Receiver, AnInboxThatCannotBeWrittenFails) {
    // A file where the folder should be refuses every writer, root too.
    WorkFolder folder(false);
    folder.write(QStringLiteral("inbox"), "no folder");
    Receiving r;
    r.pair("BeginMessage", "A");
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, Outcome::StoreFailed);
    EXPECT_EQ(folder.read(u"inbox"_s), QByteArray("no folder"));
}

TEST(Receiver, ALongMessageKeepsEveryLine) {
    WorkFolder folder;
    Receiving r;
    QByteArrayList lines;
    for (int i = 0; i < 2000; ++i) lines.append("linea " + QByteArray::number(i));
    r.message("10.9.9.9", lines, "largo.txt");
    lines.prepend("10.9.9.9");
    // The file comes to 22900 bytes: 10 for the sender line and 22890 for the 2000 lines with
    // their CRLF. The default bounds have to leave room for that.
    EXPECT_EQ(folder.read(u"inbox/largo.txt"_s), receivedBytes(lines));
}

// --- Closing names -------------------------------------------------------------------

// Each closing name against what must be stored, with the folder's sound, an
// older message and a pending outbox file that must stay as they are.
TEST(Receiver, ClosingNamesAreMadeSafeAndNeverDestroyAFile) {
    WorkFolder folder;
    // Stands for a file in the inbox that is not a message and must keep its content when a
    // closing name points at it.
    const QByteArray wav = "RIFF\x24\0\0\0WAVE";
    const QByteArray old = "10.0.0.5\r\nviejo\r\n";
    folder.write(QStringLiteral("inbox/newmsg.wav"), wav);
    folder.write(QStringLiteral("inbox/old.txt"), old);
    folder.write(QStringLiteral("outbox/x.txt"), "pendiente");
    QDir(folder.path()).mkpath(QStringLiteral("inbox/carpeta.txt"));
    // The stored name is the part after the last slash or backslash, with control bytes and the
    // bytes that Windows-1252 leaves unassigned turned into underscores. If it does not end in
    // .txt, that is appended: "old.txt" plus a NUL becomes "old.txt_" and then "old.txt_.txt".
    // Names with a NUL are built with an explicit length, because a plain literal would end there.
    // The overlong name is cut to 250 bytes, ending included.
    struct Case {
        const char* what;
        QByteArray closing;
        QByteArray stored;
    } cases[] = {
        {"traversal", "..\\outbox\\x.txt", "x.txt"},
        {"traversal with slashes", "../../x2.txt", "x2.txt"},
        {"absolute", "/tmp/abs.txt", "abs.txt"},
        {"absolute with a drive", "C:\\Windows\\win.txt", "win.txt"},
        {"backslash at the end", "sub\\", "2026-03-04 @ 05.06'89.txt"},
        {"empty", "", "2026-03-04 @ 05.06'89-2.txt"},
        {"dot", ".", "2026-03-04 @ 05.06'89-3.txt"},
        {"dot dot", "..", "2026-03-04 @ 05.06'89-4.txt"},
        {"not a message", "newmsg.wav", "newmsg.wav.txt"},
        {"NUL before .txt", QByteArray("newmsg.wav\0.txt", 15), "newmsg.wav_.txt"},
        {"NUL after a message's name", QByteArray("old.txt\0", 8), "old.txt_.txt"},
        {"NUL only", QByteArray("\0", 1), "_.txt"},
        {"C0 bytes", "a\x01\x0A\x0D\x1F.txt", "a____.txt"},
        {"C1 bytes", "c1\x81\x8D\x8F\x90\x9D\x80.txt", "c1_____\x80.txt"},
        {"invalid UTF-8", "\xC3\x28\xFF\xFE.txt", "\xC3\x28\xFF\xFE.txt"},
        {"overlong UTF-8 slash", "\xC0\xAF..\xC0\xAFsalida.txt", "\xC0\xAF..\xC0\xAFsalida.txt"},
        {"overlong name", QByteArray(300, 'n') + ".txt", QByteArray(246, 'n') + ".txt"},
        {"an existing name with other bytes", "old.txt", "old-2.txt"},
        {"a folder of that name", "carpeta.txt", "carpeta-2.txt"},
    };
    // Shared by all cases, with neither clock moving. The four names that fall back to the date
    // therefore compete for the same one and get -2, -3 and -4 in table order, so moving these
    // cases changes what they expect. The default rate limit must also let the 19 stores through
    // within one minute.
    Receiving r;
    for (const Case& c : cases) {
        // The description doubles as the message's line, so each case has different bytes and none
        // can pass for a retried delivery of another.
        const Outcome end = r.message("10.0.0.1", {c.what}, c.closing);
        EXPECT_EQ(end.kind, Outcome::Stored) << c.what;
        EXPECT_EQ(end.name, c.stored) << c.what;
        // The outcome carries the name as bytes, while the file on disk has its Unicode form; byte
        // 80, for instance, is the euro sign.
        EXPECT_EQ(folder.read(u"inbox/"_s + win1252::toUnicode(c.stored)),
                  receivedBytes({"10.0.0.1", c.what}))
            << c.what;
    }
    // An existing name with the same bytes: a retried delivery replaces it.
    EXPECT_EQ(r.message("10.0.0.1", {"an existing name with other bytes"}, "old.txt").name,
              QByteArray("old-2.txt"));
    EXPECT_EQ(folder.read(u"inbox/newmsg.wav"_s), wav);
    EXPECT_EQ(folder.read(u"inbox/old.txt"_s), old);
    EXPECT_EQ(folder.read(u"outbox/x.txt"_s), QByteArray("pendiente"));
    EXPECT_TRUE(QFileInfo(folder.path() + QStringLiteral("/inbox/carpeta.txt")).isDir());
    // One new file per case, nothing else, nothing outside the inbox.
    EXPECT_EQ(folder.files(u"inbox"_s).size(), 2 + static_cast<qsizetype>(std::size(cases)));
    EXPECT_EQ(folder.files(u"outbox"_s), QStringList{u"x.txt"_s});
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{u"inbox"_s, u"outbox"_s}));
}

// --- Several peers at once -----------------------------------------------------------

TEST(Receiver, InterleavedPeersEachStoreTheirOwnMessageWhole) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "10.0.0.1", "10.0.0.1");
    r.pair("BeginMessage", "10.0.0.2", "10.0.0.2");
    for (int i = 0; i < 3; ++i) {
        r.pair("10.0.0.1", "a" + QByteArray::number(i), "10.0.0.1");
        r.pair("10.0.0.2", "b" + QByteArray::number(i), "10.0.0.2");
    }
    EXPECT_EQ(r.buffers.openCount(), 2);
    // The message opened second closes first, and the other one must still accept a line
    // afterwards.
    EXPECT_EQ(r.pair("EndMessage", "b.txt", "10.0.0.2").kind, Outcome::Stored);
    EXPECT_EQ(r.pair("10.0.0.1", "a3", "10.0.0.1").kind, Outcome::Collected);
    EXPECT_EQ(r.pair("EndMessage", "a.txt", "10.0.0.1").kind, Outcome::Stored);
    EXPECT_EQ(folder.read(u"inbox/a.txt"_s), receivedBytes({"10.0.0.1", "a0", "a1", "a2", "a3"}));
    EXPECT_EQ(folder.read(u"inbox/b.txt"_s), receivedBytes({"10.0.0.2", "b0", "b1", "b2"}));
    EXPECT_TRUE(r.buffers.isEmpty());
}

TEST(Receiver, AnOpeningFromAnotherPeerIsNoCollision) {
    WorkFolder folder;
    Receiving r;
    r.pair("BeginMessage", "x", "10.0.0.1");
    r.pair("10.0.0.1", "a", "10.0.0.1");
    r.pair("BeginMessage", "x", "10.0.0.2");
    EXPECT_EQ(r.buffers.bytesOf("10.0.0.1"), receivedBytes({"10.0.0.1", "a"}));
    EXPECT_EQ(r.buffers.bytesOf("10.0.0.2"), receivedBytes({"10.0.0.2"}));
}

// Each step advances the clock by one, so the times of last activity differ and the choice of
// victim is definite. Without that, two messages could be equally idle.
TEST(Receiver, PastTheOpenBoundTheOldestIdleMessageIsDroppedAndItsCloseFails) {
    WorkFolder folder;
    receiver::Limits limits;
    limits.openMessages = 2;
    Receiving r(limits);
    r.pair("BeginMessage", "x", "10.0.0.1");
    ++r.steadyMs;
    r.pair("BeginMessage", "x", "10.0.0.2");
    ++r.steadyMs;
    r.pair("10.0.0.1", "a", "10.0.0.1");  // 10.0.0.2 is now the idlest
    ++r.steadyMs;
    r.pair("BeginMessage", "x", "10.0.0.3");
    EXPECT_EQ(r.buffers.openCount(), 2);
    EXPECT_EQ(r.buffers.bytesOf("10.0.0.2"), QByteArray());
    // The rest of the dropped message is not taken for a new one.
    EXPECT_EQ(r.pair("10.0.0.2", "b", "10.0.0.2").kind, Outcome::Discarded);
    // Reports to the sender that nothing was stored, and ends the discarding for this peer.
    EXPECT_EQ(r.pair("EndMessage", "b.txt", "10.0.0.2").kind, Outcome::Dropped);
    EXPECT_EQ(r.pair("EndMessage", "a.txt", "10.0.0.1").kind, Outcome::Stored);
    EXPECT_EQ(r.pair("EndMessage", "c.txt", "10.0.0.3").kind, Outcome::Stored);
    EXPECT_EQ(folder.files(u"inbox"_s), (QStringList{u"a.txt"_s, u"c.txt"_s}));
    EXPECT_EQ(folder.read(u"inbox/a.txt"_s), receivedBytes({"10.0.0.1", "a"}));
    // Its sender's next pass is stored whole.
    EXPECT_EQ(r.message("10.0.0.2", {"b"}, "b.txt").kind, Outcome::Stored);
    EXPECT_EQ(folder.read(u"inbox/b.txt"_s), receivedBytes({"10.0.0.2", "b"}));
}

TEST(Receiver, AMessageIdleLongerThanTheBoundIsForgotten) {
    WorkFolder folder;
    receiver::Limits limits;
    limits.idleMs = 60000;
    Receiving r(limits);
    r.pair("BeginMessage", "x", "10.0.0.1");
    r.pair("10.0.0.1", "roto", "10.0.0.1");
    r.steadyMs += 60000;  // not yet
    r.pair("BeginMessage", "x", "10.0.0.2");
    // The first message has been idle for exactly 60000, and the bound must be exceeded, not just
    // reached.
    EXPECT_EQ(r.buffers.openCount(), 2);
    r.steadyMs += 1001;
    // A pair from another peer triggers the clearing. The first message is now idle for 61001, the
    // second for 1001.
    r.pair("10.0.0.2", "b", "10.0.0.2");
    EXPECT_EQ(r.buffers.openCount(), 1);
    EXPECT_EQ(r.buffers.bytesOf("10.0.0.1"), QByteArray());
    // The sender's whole retry starts afresh: no banner, no stale lines.
    EXPECT_EQ(r.message("10.0.0.1", {"entero"}, "a.txt").kind, Outcome::Stored);
    EXPECT_EQ(folder.read(u"inbox/a.txt"_s), receivedBytes({"10.0.0.1", "entero"}));
}

// --- Bounds of a message --------------------------------------------------------------

TEST(Receiver, AMessagePastItsBoundIsDroppedItsCloseFailsAndTheRetryIsWhole) {
    WorkFolder folder;
    receiver::Limits limits;
    // The count includes the CRLF of each line: the opening takes 8 + 2 bytes, twenty letters take
    // 22, and seven more take 9, which makes 41.
    limits.messageBytes = 40;
    Receiving r(limits);
    r.pair("BeginMessage", "x", "10.0.0.1");                      // 10 bytes
    EXPECT_EQ(r.pair("y", QByteArray(20, 'a'), "10.0.0.1").kind,  // 32 bytes
              Outcome::Collected);
    EXPECT_EQ(r.pair("y", QByteArray(7, 'b'), "10.0.0.1").kind, Outcome::Discarded);  // 41
    EXPECT_EQ(r.buffers.totalBytes(), 0);  // freed at once
    EXPECT_EQ(r.pair("y", "c", "10.0.0.1").kind, Outcome::Discarded);
    // The close fails although later lines were small enough: once a line is missing, the message
    // cannot be stored whole.
    EXPECT_EQ(r.pair("EndMessage", "m.txt", "10.0.0.1").kind, Outcome::Dropped);
    EXPECT_TRUE(folder.files(u"inbox"_s).isEmpty());
    // Exactly at the bound it fits.
    EXPECT_EQ(r.message("10.0.0.1", {QByteArray(20, 'a'), QByteArray(6, 'b')}, "m.txt").kind,
              Outcome::Stored);
    // 10 + 22 + 8 bytes: the bound itself is still allowed.
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s).size(), 40);
}

TEST(Receiver, AllOpenMessagesTogetherAreBounded) {
    WorkFolder folder;
    receiver::Limits limits;
    limits.totalBytes = 50;
    Receiving r(limits);
    r.pair("BeginMessage", "x", "10.0.0.1");       // 10
    r.pair("y", QByteArray(28, 'a'), "10.0.0.1");  // 40
    r.pair("BeginMessage", "x", "10.0.0.2");       // 50
    // The message that would pass the bound is the one dropped.
    EXPECT_EQ(r.pair("y", "b", "10.0.0.2").kind, Outcome::Discarded);
    // The line would have brought the total to 53. Dropping its message gives back the 10 bytes of
    // its opening, and the older, larger message is untouched.
    EXPECT_EQ(r.buffers.totalBytes(), 40);
    EXPECT_EQ(r.pair("EndMessage", "b.txt", "10.0.0.2").kind, Outcome::Dropped);
    EXPECT_EQ(r.pair("EndMessage", "a.txt", "10.0.0.1").kind, Outcome::Stored);
    EXPECT_EQ(folder.files(u"inbox"_s), QStringList{u"a.txt"_s});
    EXPECT_EQ(r.buffers.totalBytes(), 0);
}

// --- A sender starting again ----------------------------------------------------------

// A peer's broken-off attempts, then the message that completes. Every
// attempt that the completed message begins with was an earlier try of it:
// the message is stored alone. Otherwise the collision rule stands whole.
TEST(Receiver, AnAttemptBrokenOffIsNotGluedToTheMessageThatBeginsWithIt) {
    const QByteArray b = "10.0.0.1";
    const QByteArrayList message = {"Asunto", "uno", "dos", "tres"};
    // The expected lines show that the decision covers the attempts together: in the last case
    // "Asunto" alone would count as an earlier try, but "Otro" does not, so both stay. Each
    // further opening has put one more address in front, hence three there.
    struct Case {
        const char* what;
        QList<QByteArrayList> attempts;  // the lines each broken attempt got through
        QByteArrayList stored;
    } cases[] = {
        {"broken after two lines", {{"Asunto", "uno"}}, {b, "Asunto", "uno", "dos", "tres"}},
        {"broken after the opening pair", {{}}, {b, "Asunto", "uno", "dos", "tres"}},
        {"broken twice, shorter the second time",
         {{"Asunto", "uno", "dos"}, {"Asunto"}},
         {b, "Asunto", "uno", "dos", "tres"}},
        {"another message broken off",
         {{"Otro", "x"}},
         {b, b, "Otro", "x", kBanner, b, "Asunto", "uno", "dos", "tres"}},
        {"a line that differs",
         {{"Asunto", "UNO"}},
         {b, b, "Asunto", "UNO", kBanner, b, "Asunto", "uno", "dos", "tres"}},
        {"longer than the message",
         {{"Asunto", "uno", "dos", "tres", "cuatro"}},
         {b, b, "Asunto", "uno", "dos", "tres", "cuatro", kBanner, b, "Asunto", "uno", "dos",
          "tres"}},
        {"one earlier try and one other message",
         {{"Asunto"}, {"Otro"}},
         {b, b, b, "Asunto", kBanner, b, "Otro", kBanner, b, "Asunto", "uno", "dos", "tres"}},
    };
    for (const Case& c : cases) {
        // A new folder and new buffers for each case, so m.txt cannot be left over from the case
        // before.
        WorkFolder folder;
        Receiving r;
        for (const QByteArrayList& attempt : c.attempts) {
            r.pair("BeginMessage", b, b);
            for (const QByteArray& line : attempt) r.pair(b, line, b);
        }
        // Another peer in between changes nothing.
        r.message("10.0.0.2", {"ajeno"}, "ajeno.txt");
        EXPECT_EQ(r.message(b, message, "m.txt").kind, Outcome::Stored) << c.what;
        EXPECT_EQ(folder.read(u"inbox/m.txt"_s), receivedBytes(c.stored)) << c.what;
        EXPECT_TRUE(r.buffers.isEmpty()) << c.what;
        // Attempts that were set aside have to be released along with the message, whether or not
        // they were stored.
        EXPECT_EQ(r.buffers.totalBytes(), 0) << c.what;
    }
}

TEST(Receiver, LinesThatStartedWithoutAnOpeningAreAnEarlierTryToo) {
    WorkFolder folder;
    Receiving r;
    r.pair("10.0.0.1", "Asunto", "10.0.0.1");  // line 0 is the peer
    r.message("10.0.0.1", {"Asunto", "uno"}, "m.txt");
    EXPECT_EQ(folder.read(u"inbox/m.txt"_s), receivedBytes({"10.0.0.1", "Asunto", "uno"}));
}

TEST(Receiver, AttemptsHeldAsideCountAgainstTheBound) {
    WorkFolder folder;
    receiver::Limits limits;
    // The two extra bytes are the CRLF that follows the banner as an entry.
    const qsizetype banner = kBanner.size() + 2;
    // Sized to hold the first attempt, the cost of setting it aside and the second opening, with
    // 20 bytes left over. The line of 42 bytes that follows does not fit.
    limits.messageBytes = 52 + 10 + banner + 10 + 20;
    Receiving r(limits);
    // Each attempt holds 10 + 42 bytes; set aside it costs its opening entry
    // and the banner more, as the collision rule would store them.
    r.pair("BeginMessage", "x", "10.0.0.1");
    r.pair("y", QByteArray(40, 'a'), "10.0.0.1");
    EXPECT_EQ(r.buffers.totalBytes(), 52);
    EXPECT_EQ(r.pair("BeginMessage", "x", "10.0.0.1").kind, Outcome::Collected);
    EXPECT_EQ(r.buffers.totalBytes(), 52 + 10 + banner + 10);
    // Discarded even though this pass repeats the first and would be stored alone at 52 bytes:
    // until the close, the attempts count at their full collision size.
    EXPECT_EQ(r.pair("y", QByteArray(40, 'a'), "10.0.0.1").kind, Outcome::Discarded);
    // Both the attempt set aside and the current one are freed.
    EXPECT_EQ(r.buffers.totalBytes(), 0);
    EXPECT_EQ(r.pair("EndMessage", "m.txt", "10.0.0.1").kind, Outcome::Dropped);
    EXPECT_TRUE(folder.files(u"inbox"_s).isEmpty());
}

// --- Pairs lost, and the two channels ---------------------------------------------------

TEST(Receiver, APairLostWhileItsPeersMessageIsOpenDamagesThatMessageOnly) {
    using receiver::Channel;
    struct Case {
        const char* what;
        int lostAfter;  // pairs of the message received before the loss
        QByteArray lostPeer;
        Channel lostChannel;
        Outcome::Kind closing;
    };
    const Case cases[] = {
        {"a line of the message", 2, "10.0.0.1", Channel::Plain, Outcome::Dropped},
        {"the last line", 3, "10.0.0.1", Channel::Plain, Outcome::Dropped},
        {"the opening pair: nothing was open", 0, "10.0.0.1", Channel::Plain, Outcome::Stored},
        {"another peer's pair", 2, "10.0.0.2", Channel::Plain, Outcome::Stored},
        {"the peer's pair on the other channel", 2, "10.0.0.1", Channel::Private, Outcome::Stored},
    };
    const QList<std::pair<QByteArray, QByteArray>> sent = {
        {"BeginMessage", "10.0.0.1"}, {"10.0.0.1", "Asunto"}, {"10.0.0.1", "uno"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkFolder folder;
        Receiving r;
        for (int i = 0; i < sent.size(); ++i) {
            if (i == c.lostAfter) r.buffers.pairLost(c.lostPeer, c.lostChannel, r.steadyMs);
            r.pair(sent[i].first, sent[i].second, "10.0.0.1");
        }
        if (c.lostAfter == sent.size()) r.buffers.pairLost(c.lostPeer, c.lostChannel, r.steadyMs);
        EXPECT_EQ(r.pair("EndMessage", "m.txt", "10.0.0.1").kind, c.closing);
        if (c.closing != Outcome::Stored) {
            EXPECT_TRUE(folder.files(u"inbox"_s).isEmpty());
            // The sender's retry, whole, is stored alone.
            EXPECT_EQ(r.message("10.0.0.1", {"Asunto", "uno"}, "m.txt").kind, Outcome::Stored);
        }
        EXPECT_EQ(folder.read(u"inbox/m.txt"_s), receivedBytes({"10.0.0.1", "Asunto", "uno"}));
    }
}

TEST(Receiver, APlainPairNeverJoinsAMessageOfThePrivateChannelNorTheReverse) {
    WorkFolder folder;
    Receiving r;
    r.privately("BeginMessage", "10.0.0.1", "10.0.0.1");
    r.privately("10.0.0.1", "Cifrado", "10.0.0.1");
    // Plain pairs from that address, among them a closing one.
    r.pair("BeginMessage", "10.0.0.1", "10.0.0.1");
    r.pair("10.0.0.1", "Claro", "10.0.0.1");
    r.privately("10.0.0.1", "secreto", "10.0.0.1");
    EXPECT_EQ(r.pair("EndMessage", "claro.txt", "10.0.0.1").kind, Outcome::Stored);
    EXPECT_EQ(r.privately("EndMessage", "cifrado.txt", "10.0.0.1").kind, Outcome::Stored);
    EXPECT_EQ(folder.read(u"inbox/claro.txt"_s), receivedBytes({"10.0.0.1", "Claro"}));
    EXPECT_EQ(folder.read(u"inbox/cifrado.txt"_s),
              receivedBytes({"10.0.0.1", "Cifrado", "secreto"}));
    EXPECT_TRUE(r.buffers.isEmpty());
}

// --- What a peer may make the inbox hold ------------------------------------------------

TEST(Receiver, MessagesStoredPerPeerPerMinuteAreBounded) {
    WorkFolder folder;
    receiver::Limits limits;
    limits.messagesPerMinute = 3;
    Receiving r(limits);
    // Bare closing pairs store empty files, up to the bound.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.pair("EndMessage", "v" + QByteArray::number(i) + ".txt").kind, Outcome::Stored);
        r.steadyMs += 10000;
    }
    EXPECT_EQ(folder.read(u"inbox/v0.txt"_s), QByteArray());
    // At 30000 the three earlier stores are all within the last minute.
    EXPECT_EQ(r.pair("EndMessage", "v3.txt").kind, Outcome::Refused);
    // A whole message past the bound is refused too, and its buffer goes:
    // the sender brings it again whole.
    EXPECT_EQ(r.message("10.9.9.9", {"uno"}, "m.txt").kind, Outcome::Refused);
    EXPECT_TRUE(r.buffers.isEmpty());
    // Another peer has its own minute.
    EXPECT_EQ(r.message("10.0.0.2", {"otro"}, "o.txt").kind, Outcome::Stored);
    // A minute after the first store, one more fits; then the next one.
    r.steadyMs += 30000 - 1;
    // At 59999 the first store still counts; one millisecond later it is a full minute old and
    // makes room.
    EXPECT_EQ(r.pair("EndMessage", "v4.txt").kind, Outcome::Refused);
    ++r.steadyMs;
    EXPECT_EQ(r.message("10.9.9.9", {"uno"}, "m.txt").kind, Outcome::Stored);
    // The stores at 10000, 20000 and 60000 fill the minute again. At 70000 the one from 10000
    // drops out.
    EXPECT_EQ(r.pair("EndMessage", "v5.txt").kind, Outcome::Refused);
    r.steadyMs += 10000;
    EXPECT_EQ(r.pair("EndMessage", "v5.txt").kind, Outcome::Stored);
    EXPECT_EQ(folder.files(u"inbox"_s), (QStringList{u"m.txt"_s, u"o.txt"_s, u"v0.txt"_s,
                                                     u"v1.txt"_s, u"v2.txt"_s, u"v5.txt"_s}));
}

TEST(Receiver, AWeeksBacklogFromOnePeerIsStoredInOnePass) {
    // 75 files waited at the sender while this machine was off; its pass
    // sends them one after the other, well within a minute.
    WorkFolder folder;
    Receiving r;
    for (int i = 0; i < 75; ++i) {
        const QByteArray name = "m" + QByteArray::number(i) + ".txt";
        EXPECT_EQ(r.message("10.0.0.1", {"Asunto", name}, name).kind, Outcome::Stored) << i;
        r.steadyMs += 200;
    }
    EXPECT_EQ(folder.files(u"inbox"_s).size(), 75);
}

TEST(Receiver, NothingIsStoredWhileTheDiskIsShortOfItsMargin) {
    WorkFolder folder;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder.path()).constData(), &disk), 0);
    // Other programs write to this disk too: the margins are the whole disk
    // or none at all, and half of what is free.
    const qint64 unit = static_cast<qint64>(disk.f_frsize);
    const qint64 size = static_cast<qint64>(disk.f_blocks) * unit;
    const qint64 available = static_cast<qint64>(disk.f_bavail) * unit;
    const qint64 inodes = static_cast<qint64>(disk.f_files);
    struct Case {
        const char* what;
        qint64 freeBytes;
        int freePercent;
        qint64 freeInodes;
        Outcome::Kind kind;
    } cases[] = {
        {"room to spare", 0, 0, 0, Outcome::Stored},
        {"less free than the margin", size, 100, 0, Outcome::NoRoom},
        {"the margin is the smaller of the two: no share", size, 0, 0, Outcome::Stored},
        {"the margin is the smaller of the two: the bytes", available / 2, 100, 0, Outcome::Stored},
        {"fewer free inodes than the margin", 0, 100, inodes,
         inodes == 0 ? Outcome::Stored : Outcome::NoRoom},
        {"the inodes' margin is the smaller of the two", 0, 0, inodes, Outcome::Stored},
    };
    for (const Case& c : cases) {
        receiver::Limits limits;
        limits.freeBytes = c.freeBytes;
        limits.freePercent = c.freePercent;
        limits.freeInodes = c.freeInodes;
        Receiving r(limits);
        EXPECT_EQ(r.message("10.0.0.1", {c.what}, "m.txt").kind, c.kind) << c.what;
        EXPECT_EQ(QFile::exists(QStringLiteral("inbox/m.txt")), c.kind == Outcome::Stored)
            << c.what;
        QFile::remove(QStringLiteral("inbox/m.txt"));
    }
}

// --- Large messages: written as they come, named only once whole --------------

namespace {

// What the inbox holds, hidden files too.
QStringList inboxFiles() {
    QStringList names = QDir(QStringLiteral("inbox")).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// Lines of a message well past what a buffer keeps in memory (about 1 MB).
QByteArrayList largeLines(char fill) {
    QByteArrayList lines;
    for (int i = 0; i < 110; ++i) lines << QByteArray(9000, fill) + QByteArray::number(i);
    return lines;
}

}  // namespace

TEST(Receiver, ALargeMessageGoesIntoAPartFileAndOnlyAWholeOneIsNamed) {
    WorkFolder folder;
    Receiving r;
    const QByteArrayList lines = largeLines('x');
    r.pair("BeginMessage", "10.9.9.9");
    for (const QByteArray& line : lines) r.pair("10.9.9.9", line);
    // Under way, it is on the disk, under a hidden part name no listing takes.
    const QStringList during = inboxFiles();
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(u'.') && during[0].endsWith(u".txt.part"))
        << during[0].toStdString();
    QByteArrayList stored = lines;
    stored.prepend("10.9.9.9");
    EXPECT_EQ(r.buffers.bytesOf("10.9.9.9"), receivedBytes(stored));
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, Outcome::Stored);
    EXPECT_EQ(inboxFiles(), QStringList{u"m.txt"_s});
    EXPECT_EQ(message_file::readBytes("inbox\\m.txt"), receivedBytes(stored));

    // The same bytes again are a retried delivery and replace their copy;
    // other bytes under that name take a free variant.
    EXPECT_EQ(r.message("10.9.9.9", lines, "m.txt").name, QByteArray("m.txt"));
    const Outcome other = r.message("10.9.9.9", largeLines('y'), "m.txt");
    EXPECT_EQ(other.kind, Outcome::Stored);
    EXPECT_EQ(other.name, QByteArray("m-2.txt"));
    EXPECT_EQ(inboxFiles(), (QStringList{u"m-2.txt"_s, u"m.txt"_s}));

    // A message that misses a pair leaves nothing behind, its part file neither.
    r.pair("BeginMessage", "10.9.9.9");
    for (const QByteArray& line : lines) r.pair("10.9.9.9", line);
    r.buffers.pairLost("10.9.9.9", receiver::Channel::Plain, r.steadyMs);
    EXPECT_EQ(r.pair("EndMessage", "lost.txt").kind, Outcome::Dropped);
    EXPECT_EQ(inboxFiles(), (QStringList{u"m-2.txt"_s, u"m.txt"_s}));
}

TEST(Receiver, ALargeMessageThatWouldPassTheDisksMarginIsDroppedBeforeItIsWritten) {
    WorkFolder folder;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder.path()).constData(), &disk), 0);
    receiver::Limits limits;
    limits.freeBytes = static_cast<qint64>(disk.f_blocks) * static_cast<qint64>(disk.f_frsize);
    limits.freePercent = 100;  // the whole disk: never room
    Receiving r(limits);
    r.pair("BeginMessage", "10.9.9.9");
    for (const QByteArray& line : largeLines('x'))
        EXPECT_NE(r.pair("10.9.9.9", line).kind, Outcome::Stored);
    EXPECT_EQ(inboxFiles(), QStringList());
    EXPECT_EQ(r.pair("EndMessage", "m.txt").kind, Outcome::Dropped);
    EXPECT_EQ(inboxFiles(), QStringList());
}

TEST(Receiver, LargeAttemptsHeldAsideAreWeighedFromTheirPartFiles) {
    WorkFolder folder;
    const QByteArrayList lines = largeLines('x');
    const QByteArrayList cut = lines.mid(0, 60);
    const QByteArrayList other = largeLines('z');
    QByteArrayList whole = lines;
    whole.prepend("10.9.9.9");
    {
        // An earlier try of the same message is stored alone.
        Receiving r;
        r.pair("BeginMessage", "10.9.9.9");
        for (const QByteArray& line : cut) r.pair("10.9.9.9", line);
        r.pair("BeginMessage", "10.9.9.9");
        for (const QByteArray& line : lines) r.pair("10.9.9.9", line);
        EXPECT_EQ(inboxFiles().size(), 2);
        EXPECT_EQ(r.pair("EndMessage", "a.txt").kind, Outcome::Stored);
        EXPECT_EQ(message_file::readBytes("inbox\\a.txt"), receivedBytes(whole));
    }
    {
        // Another message broken off goes in front, with the banner.
        Receiving r;
        r.pair("BeginMessage", "10.9.9.9");
        for (const QByteArray& line : other) r.pair("10.9.9.9", line);
        r.pair("BeginMessage", "10.9.9.9");
        for (const QByteArray& line : lines) r.pair("10.9.9.9", line);
        EXPECT_EQ(r.pair("EndMessage", "b.txt").kind, Outcome::Stored);
        QByteArrayList expected{"10.9.9.9", "10.9.9.9"};
        expected << other << kBanner << "10.9.9.9" << lines;
        EXPECT_EQ(message_file::readBytes("inbox\\b.txt"), receivedBytes(expected));
    }
    EXPECT_EQ(inboxFiles(), (QStringList{u"a.txt"_s, u"b.txt"_s}));
}

// The margins at their exact bounds, on the figures statvfs would give: what a
// message leaves free may equal the margin, never fall one byte or one inode
// below it. The message itself takes one inode.
TEST(Receiver, TheFreeMarginHoldsToItsLastByteAndInode) {
    constexpr qint64 kMiB = qint64(1) << 20;
    receiver::Limits limits;  // 64 MiB and 4096 inodes, or 5 % where less
    // 4096-byte blocks: 80 MiB free of 4000 MiB; 4100 inodes free of a million.
    const receiver::DiskSpace big{4096, 1024000, 20480, 1000000, 4100};
    // 40,960,000 bytes, whose 5 % (2,048,000) is the bytes' margin, twice
    // that free; 10000 inodes, 500 of them the inodes' margin.
    const receiver::DiskSpace small{4096, 10000, 1000, 10000, 600};
    const auto withInodes = [](receiver::DiskSpace disk, qint64 available) {
        disk.availableInodes = available;
        return disk;
    };
    const struct Case {
        const char* what;
        receiver::DiskSpace disk;
        qsizetype size;
        bool room;
    } cases[] = {
        {"leaves 64 MiB free", big, 16 * kMiB, true},
        {"leaves a byte less than 64 MiB", big, 16 * kMiB + 1, false},
        {"leaves 5 % free", small, 2048000, true},
        {"leaves a byte less than 5 %", small, 2048001, false},
        {"leaves 4096 inodes free", withInodes(big, 4097), 0, true},
        {"leaves 4095 inodes free", withInodes(big, 4096), 0, false},
        {"leaves 5 % of the inodes free", withInodes(small, 501), 0, true},
        {"leaves one inode less than 5 %", withInodes(small, 500), 0, false},
        {"a file system that counts no inodes", withInodes({4096, 1024000, 20480, 0, 0}, 0), 0,
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(receiver::leavesMargin(c.disk, c.size, limits), c.room) << c.what;
}
