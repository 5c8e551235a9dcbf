#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <functional>
#include <utility>

#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"
#include "tests/support/LogicSupport.h"

using namespace testing_support;
using namespace attachment;

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated. bounded(256)
// excludes its limit and yields 0 to 255, and size 0 yields an empty array. The array can start
// uninitialized because the loop overwrites each byte.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Only joins the two parts and does not look at the disk, so it also serves for targets still to
// be created and for a file that is meant to be missing.
QString pathIn(const WorkFolder& folder, const QString& name) {
    return QDir(folder.path()).filePath(name);
}

// The body lines of the outbox message `name`: its lines after the address and the subject.
QByteArrayList bodyOf(const QByteArray& name) {
    QByteArrayList lines = message_file::readLines(message_file::kOutbox + name);
    // min() keeps the count inside the list, which remove() requires: a message of one line loses
    // that line and yields an empty body.
    lines.remove(0, std::min<qsizetype>(2, lines.size()));
    return lines;
}

// Hex in lower case, 64 characters, the form the digest header is compared with.
QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A block as a peer could have written it, headers given.
QByteArrayList block(const QByteArray& name, const QByteArray& size, const QByteArray& digest,
                     const QByteArrayList& data) {
    // Five lines come before the data: opening line, name, size, digest and a blank one. Tests
    // that cut a block by index depend on this order: index 2 is the size header, and the first
    // five lines are a block without data. Size and digest are taken as given, so they may
    // contradict the data.
    QByteArrayList lines{kBeginLine, kNameHeader + name, kSizeHeader + size, kShaHeader + digest,
                         ""};
    lines << data << kEndLine;
    return lines;
}

// The message as the composer writes it, as outbox/m.txt.
void writeOutboxMessage(const QByteArray& headBytes, const std::vector<Source>& files) {
    // Opening for writing truncates an earlier message, and the file is flushed and closed when
    // this function returns, before the caller reads it. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    QFile message(QStringLiteral("outbox/m.txt"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    writeMessage(message, headBytes, files);
}

// A block whose size and digest agree with its data. The bytes go into a single base64 line, so
// "uno" gives the one data line "dW5v" and a block of seven lines in all.
QByteArrayList goodBlock(const QByteArray& name, const QByteArray& bytes) {
    return block(name, QByteArray::number(bytes.size()), sha(bytes), {bytes.toBase64()});
}

}  // namespace

TEST(Attachment, WritesTheBlockLayoutAfterTheBody) {
    WorkFolder folder;
    folder.write(QStringLiteral("abc.bin"), "abc");
    const std::vector<Source> files = sourcesOf({pathIn(folder, QStringLiteral("abc.bin"))});
    writeOutboxMessage(message_file::composedBytes("10.0.0.2", "Hola", "uno"), files);
    // Compared byte for byte, line ends included. The size header counts the file's own 3 bytes,
    // not the 4 symbols of "YWJj", and \xF1 is the single Windows-1252 byte of the accented
    // letter.
    EXPECT_EQ(folder.read(QStringLiteral("outbox/m.txt")),
              QByteArray("10.0.0.2\r\nHola\r\nuno\r\n"
                         "-----BEGIN ZARAVU ATTACHMENT-----\r\n"
                         "Nombre: abc.bin\r\n"
                         "Tama\xF1o: 3\r\n"
                         "SHA-256: " +
                         sha("abc") +
                         "\r\n"
                         "\r\n"
                         "YWJj\r\n"
                         "-----END ZARAVU ATTACHMENT-----\r\n"));
    // The size worked out from the head's length and the sources must equal what was really
    // written, or a limit checked beforehand would be checked against a wrong number.
    EXPECT_EQ(messageBytes(message_file::composedBytes("10.0.0.2", "Hola", "uno").size(), files),
              folder.read(QStringLiteral("outbox/m.txt")).size());
}

// Sizes around the line's 7,497 bytes and an empty file come back byte for
// byte, in lines a pair can carry, with the body as it was.
TEST(Attachment, EveryFileComesBackWhole) {
    WorkFolder folder;
    // 7,497 is 3 x 2,499, so a full line encodes to 9,996 symbols without padding. One byte less
    // needs padding, one more starts a second line, and 3 x 7,497 + 5 = 22,496 bytes take three
    // full lines and a short one.
    const qsizetype sizes[] = {
        0, 1, kBytesPerLine - 1, kBytesPerLine, kBytesPerLine + 1, 3 * kBytesPerLine + 5, 200000};
    QStringList paths;
    QByteArrayList contents;
    for (const qsizetype size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        // The size doubles as the seed, so each file has its own repeatable content. It is also
        // part of the file name, which keeps the names distinct and free of added numbers.
        contents << randomBytes(size, static_cast<quint32>(size));
        folder.write(name, contents.back());
        paths << pathIn(folder, name);
    }
    const std::vector<Source> files = sourcesOf(paths);
    // The body uses lone line feeds and ends with one. It must come back as the three lines "a",
    // "" and "b": the empty line in the middle is kept, and the final line feed adds none.
    writeOutboxMessage(message_file::composedBytes("10.0.0.2", "S", "a\n\nb\n"), files);

    const QByteArrayList lines = bodyOf("m.txt");
    for (const QByteArray& line : lines) EXPECT_LE(line.size(), kBase64Line);
    const Reading reading = read(lines);
    EXPECT_EQ(reading.text, (QByteArrayList{"a", "", "b"}));
    // Stops the test on a mismatch, because the loop below uses the block's position as an index
    // into files, sizes and contents.
    ASSERT_EQ(reading.blocks.size(), std::size(sizes));
    EXPECT_FALSE(reading.anyDamaged());
    for (std::size_t i = 0; i < reading.blocks.size(); ++i) {
        const Found& found = reading.blocks[i];
        EXPECT_EQ(found.name, files[i].name);
        EXPECT_EQ(found.size, sizes[i]);
        // A new name for each block, so saving succeeds with overwriting turned off.
        const QString target = pathIn(folder, QStringLiteral("out%1").arg(i));
        QString error;
        // saveTo() gets the very lines that were read along with the block found in them; the two
        // belong together.
        ASSERT_TRUE(saveTo(lines, found, target, false, &error)) << error.toStdString();
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), contents[static_cast<qsizetype>(i)]) << sizes[i];
    }
}

// Files of many chunks in one save, as the outbox gets them: sizes at
// and around a whole number of chunks (a multiple of any chunk of up to
// 256 lines), so that the last chunk is full, one byte short or one byte
// over, and the writer's buffers go from one file to the next.
TEST(Attachment, FilesOfManyChunksComeBackWhole) {
    WorkFolder folder;
    constexpr qsizetype kChunks = 256 * kBytesPerLine;
    const qsizetype sizes[] = {kChunks, kChunks - 1, 3 * kChunks + kBytesPerLine + 5, 0,
                               kChunks + 1};
    QStringList paths;
    QByteArrayList contents;
    for (const qsizetype size : sizes) {
        const QString name = QStringLiteral("c%1.bin").arg(size);
        contents << randomBytes(size, static_cast<quint32>(size) + 7);
        folder.write(name, contents.back());
        paths << pathIn(folder, name);
    }
    const std::vector<Source> files = sourcesOf(paths);
    const QByteArray head = message_file::composedBytes("10.0.0.2", "S", "cuerpo");
    const QByteArray name = message_file::writeUnderFreeName(
        message_file::kOutbox, "m.txt", [&](QIODevice& part) { writeMessage(part, head, files); });

    EXPECT_EQ(
        QFileInfo(pathIn(folder, QStringLiteral("outbox/") + QString::fromLatin1(name))).size(),
        messageBytes(head.size(), files));
    const QByteArrayList lines = bodyOf(name);
    const Reading reading = read(lines);
    EXPECT_EQ(reading.text, QByteArrayList{"cuerpo"});
    ASSERT_EQ(reading.blocks.size(), std::size(sizes));
    for (std::size_t i = 0; i < reading.blocks.size(); ++i) {
        const Found& found = reading.blocks[i];
        ASSERT_TRUE(found.intact) << sizes[i] << ": " << found.problem.toStdString();
        EXPECT_EQ(found.sha256, sha(contents[static_cast<qsizetype>(i)])) << sizes[i];
        const QString target = pathIn(folder, QStringLiteral("out%1").arg(i));
        QString error;
        ASSERT_TRUE(saveTo(lines, found, target, false, &error)) << error.toStdString();
        EXPECT_EQ(folder.read(QStringLiteral("out%1").arg(i)), contents[static_cast<qsizetype>(i)])
            << sizes[i];
    }
}

namespace {

// A message file that changes the attached file as the first of its base64
// goes out, so the file is read before and after the change.
class ChangingOnWrite : public QFile {
public:
    ChangingOnWrite(const QString& name, std::function<void()> change)
        : QFile(name), m_change(std::move(change)) {}

protected:
    qint64 writeData(const char* data, qint64 size) override {
        if (size > 1000 && m_change) std::exchange(m_change, {})();
        return QFile::writeData(data, size);
    }

private:
    std::function<void()> m_change;
};

}  // namespace

// A file that changes while it is attached is never sent half old and half
// new: the save fails, whether the file keeps its size, grows or shrinks.
TEST(Attachment, AFileThatChangesWhileAttachedFailsTheSave) {
    constexpr qsizetype kSize = 1 << 20;
    struct Case {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"rewritten in place",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(randomBytes(kSize, 99)), kSize);
         }},
        {"grown",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             ASSERT_EQ(file.write("mas"), 3);
         }},
        {"cut short", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, kSize - 10)); }},
    };
    for (const Case& c : cases) {
        WorkFolder folder;
        const QString path = pathIn(folder, QStringLiteral("f.bin"));
        folder.write(QStringLiteral("f.bin"), randomBytes(kSize, 1));
        ChangingOnWrite message(QStringLiteral("outbox/m.txt"), [&] { c.change(path); });
        ASSERT_TRUE(message.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        try {
            writeMessage(message, "10.0.0.2\r\nS\r\n", sourcesOf({path}));
            ADD_FAILURE() << c.what << ": saved";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("ha cambiado mientras se adjuntaba"),
                      std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

TEST(Attachment, DamagedBlocksStayTextAndSayWhy) {
    // 21 bytes, which encode to 28 symbols with no padding. A declared size of 22 is therefore
    // wrong by one, and dropping the last symbol leaves 27, which is not a multiple of four.
    const QByteArray data = "contenido del adjunto";
    const QByteArray encoded = data.toBase64();
    const QByteArray size = QByteArray::number(data.size());
    QByteArray badSymbol = encoded;
    badSymbol[3] = '!';
    // Takes out the size header, at index 2 of the block, and leaves the other lines in order.
    const QByteArrayList noSize = [&] {
        QByteArrayList lines = goodBlock("a.txt", data);
        lines.removeAt(2);
        return lines;
    }();
    // Each case spoils one thing and keeps the rest right, so the expected problem can come from
    // that fault alone. In the last one, mid(0, 6) keeps the five head lines and the data but
    // drops the closing line; the line added after it must not change the answer from "sin
    // cierre".
    struct Case {
        const char* what;
        QByteArrayList lines;
        QByteArray problem;
    } cases[] = {
        {"size lies", block("a.txt", "22", sha(data), {encoded}), "el tama\xF1o no coincide"},
        {"size not a number", block("a.txt", "2x", sha(data), {encoded}), "tama\xF1o no v\xE1lido"},
        {"digest lies", block("a.txt", size, sha("otro"), {encoded}), "el SHA-256 no coincide"},
        {"digest not hex", block("a.txt", size, "zz", {encoded}), "SHA-256 no v\xE1lido"},
        {"symbol outside base64", block("a.txt", size, sha(data), {badSymbol}),
         "base64 no v\xE1lido"},
        {"cut base64 line", block("a.txt", size, sha(data), {encoded.chopped(1)}),
         "base64 no v\xE1lido"},
        {"empty data line", block("a.txt", size, sha(data), {"", encoded}), "base64 no v\xE1lido"},
        {"header missing", noSize, "cabecera incompleta"},
        {"never closes", goodBlock("a.txt", data).mid(0, 6), "sin cierre"},
    };
    for (const Case& c : cases) {
        // Ordinary lines on both sides show that the text around a damaged block also survives, in
        // its place.
        const QByteArrayList lines = QByteArrayList{"antes"} + c.lines + QByteArrayList{"despu"};
        const Reading reading = read(lines);
        ASSERT_EQ(reading.blocks.size(), 1u) << c.what;
        EXPECT_FALSE(reading.blocks[0].intact) << c.what;
        EXPECT_EQ(reading.blocks[0].problem, c.problem) << c.what;
        // The text keeps every line, as a peer without attachments shows it.
        EXPECT_EQ(reading.text, lines) << c.what;
        QString error;
        // A block that is not intact must be refused on saving as well, not just marked in the
        // reading.
        EXPECT_FALSE(
            saveTo(lines, reading.blocks[0], QStringLiteral("/nonexistent/x"), false, &error))
            << c.what;
    }
}

TEST(Attachment, ASecondBlockOfTheSameNameIsDamaged) {
    // Names are compared without regard to case. The first block keeps the name, the second
    // becomes damaged and returns to the text, and the third shows that reading goes on normally
    // afterwards.
    const QByteArrayList lines = goodBlock("Informe.pdf", "uno") + goodBlock("informe.PDF", "dos") +
                                 goodBlock("otro.pdf", "tres");
    const Reading reading = read(lines);
    ASSERT_EQ(reading.blocks.size(), 3u);
    EXPECT_TRUE(reading.blocks[0].intact);
    EXPECT_EQ(reading.blocks[1].problem, QByteArray("nombre repetido"));
    EXPECT_TRUE(reading.blocks[2].intact);
    EXPECT_EQ(reading.text, goodBlock("informe.PDF", "dos"));
}

// An opening line inside a block starts a new one: the first never closed.
TEST(Attachment, AnOpeningLineInsideABlockEndsIt) {
    // The five head lines without data or closing line. The name header has been read by then, so
    // the unclosed block still reports "a.txt", and just these five lines stay in the text.
    QByteArrayList lines = goodBlock("a.txt", "uno").mid(0, 5);
    lines += goodBlock("b.txt", "dos");
    const Reading reading = read(lines);
    ASSERT_EQ(reading.blocks.size(), 2u);
    EXPECT_EQ(reading.blocks[0].problem, QByteArray("sin cierre"));
    EXPECT_EQ(reading.blocks[0].name, QByteArray("a.txt"));
    EXPECT_TRUE(reading.blocks[1].intact);
    EXPECT_EQ(reading.text, lines.mid(0, 5));
}

TEST(Attachment, SavedNamesAreBareAndHarmless) {
    struct Case {
        QByteArray name;
        QByteArray safe;
    } cases[] = {
        {"informe.pdf", "informe.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Windows\\win.ini", "win.ini"},
        {"a\x01"
         "b\x7F"
         "c.txt",
         "a_b_c.txt"},
        {"x:y*?<>|\".doc", "x_y______.doc"},
        {"con.txt", "_con.txt"},
        {"NUL", "_NUL"},
        {"Com7.log", "_Com7.log"},
        {"COM0.log", "COM0.log"},
        {".bashrc", "bashrc"},
        {"nota. . ", "nota"},
        {"..", "adjunto"},
        {"", "adjunto"},
        {"carpeta/", "adjunto"},
        {"caf\xE9 \x80.txt", "caf\xE9 \x80.txt"},
        {QByteArray(300, 'a') + ".tar.gz", QByteArray(231, 'a') + ".gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.name.constData();
}

// A saved name fits the file system's 255 bytes in UTF-8, where one
// Windows-1252 byte may take three, with the part file's suffix too: such
// an attachment saves where it failed with "File name too long".
TEST(Attachment, SavedNamesFitTheFileSystem) {
    WorkFolder folder;
    struct Case {
        QByteArray name;
        QByteArray safe;
    } cases[] = {
        {QByteArray(150, '\xE9'), QByteArray(117, '\xE9')},
        {QByteArray(150, '\xE9') + ".txt", QByteArray(115, '\xE9') + ".txt"},
        {QByteArray(100, '\x80') + ".pdf", QByteArray(76, '\x80') + ".pdf"},
        {"a" + QByteArray(200, '\x80'), "a" + QByteArray(77, '\x80')},
        {QByteArray(117, '\xE9') + ".odt", QByteArray(115, '\xE9') + ".odt"},
        {QByteArray(300, '.') + "x", "x"},
    };
    for (const Case& c : cases) {
        const QByteArray safe = safeFileName(c.name);
        EXPECT_EQ(safe, c.safe) << c.name.size();
        const QByteArrayList lines = goodBlock(c.name, "contenido");
        const Reading reading = read(lines);
        ASSERT_EQ(reading.blocks.size(), 1u);
        QString error;
        const QString target = pathIn(folder, win1252::toUnicode(safe));
        EXPECT_TRUE(saveTo(lines, reading.blocks[0], target, false, &error)) << error.toStdString();
        EXPECT_EQ(folder.read(win1252::toUnicode(safe)), QByteArray("contenido"));
    }
}

// A message carries at most kMaxBlocks blocks: later ones stay text, are
// counted, and are not looked into, so that the reading view and --extract
// cost what a thousand blocks cost.
TEST(Attachment, BlocksPastTheBoundStayText) {
    QByteArrayList lines{"cuerpo"};
    QByteArrayList beyond;
    for (qsizetype n = 0; n < kMaxBlocks + 3; ++n) {
        // Empty files, as in a message made to hold as many blocks as it can.
        const QByteArrayList one = block("f" + QByteArray::number(n), "0", sha({}), {});
        lines += one;
        if (n >= kMaxBlocks) beyond += one;
    }
    const Reading reading = read(lines);
    ASSERT_EQ(static_cast<qsizetype>(reading.blocks.size()), kMaxBlocks);
    EXPECT_TRUE(reading.blocks.back().intact);
    EXPECT_FALSE(reading.anyDamaged());
    EXPECT_EQ(reading.beyondBound, 3);
    EXPECT_TRUE(reading.text == QByteArrayList{"cuerpo"} + beyond);
    EXPECT_EQ(beyondBoundText(3),
              QByteArray("3 bloques m\xE1s quedan como texto: un mensaje lleva hasta 1.000 "
                         "adjuntos."));
    // The writer never makes such a message.
    WorkFolder folder;
    folder.write(QStringLiteral("x"), "x");
    EXPECT_TRUE(
        refusal(0, std::vector<Source>(kMaxBlocks, {pathIn(folder, QStringLiteral("x")), "x", 1}))
            .isEmpty());
    EXPECT_TRUE(refusal(0, std::vector<Source>(kMaxBlocks + 1,
                                               {pathIn(folder, QStringLiteral("x")), "x", 1}))
                    .startsWith("Son 1.001 adjuntos"));
}

TEST(Attachment, HeaderNamesAreWindows1252) {
    // A character with no Windows-1252 byte becomes one underscore, even when it takes two UTF-16
    // units, as U+1F600 does. The question mark beside it stays, so a real one is not confused
    // with a replacement. A tab is replaced too, as a control character.
    struct Case {
        QString fileName;
        QByteArray name;
    } cases[] = {
        {QStringLiteral("caf\u00E9.txt"), "caf\xE9.txt"},
        {QStringLiteral("\u20AC 5.txt"), "\x80 5.txt"},
        {QStringLiteral("\u65E5\u672C.txt"), "__.txt"},
        {QStringLiteral("\U0001F600?.png"), "_?.png"},
        {QStringLiteral("tab\there"), "tab_here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headerName(c.fileName), c.name) << c.fileName.toStdString();
}

TEST(Attachment, RepeatedFileNamesGetNumbered) {
    WorkFolder folder;
    QDir(folder.path()).mkpath(QStringLiteral("a"));
    QDir(folder.path()).mkpath(QStringLiteral("b"));
    folder.write(QStringLiteral("a/r.pdf"), "1");
    folder.write(QStringLiteral("b/R.pdf"), "2");
    folder.write(QStringLiteral("r-2.pdf"), "3");
    // Order decides who keeps the plain name. "R.pdf" clashes with "r.pdf" when case is ignored
    // and becomes "R-2.pdf"; that in turn takes the name of the real "r-2.pdf", which becomes
    // "r-2-2.pdf". Without this the reader would reject the later blocks as repeated names.
    const std::vector<Source> files = sourcesOf({pathIn(folder, QStringLiteral("a/r.pdf")),
                                                 pathIn(folder, QStringLiteral("b/R.pdf")),
                                                 pathIn(folder, QStringLiteral("r-2.pdf"))});
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, QByteArray("r.pdf"));
    EXPECT_EQ(files[1].name, QByteArray("R-2.pdf"));
    EXPECT_EQ(files[2].name, QByteArray("r-2-2.pdf"));
}

// The bound is on the files, checked before anything is written: sparse
// files make the sizes without the bytes.
TEST(Attachment, OverTheBoundNothingIsWritten) {
    WorkFolder folder;
    // The bound itself is allowed and one byte more is not. The third case adds up the files:
    // neither half is over the bound, but together they pass it by one byte. The last, 10 + 20
    // MiB, stays within it.
    struct Case {
        std::vector<qint64> sizes;
        bool refused;
    } cases[] = {
        {{kMaxFileBytes}, false},
        {{kMaxFileBytes + 1}, true},
        {{kMaxFileBytes / 2, kMaxFileBytes / 2 + 1}, true},
        {{10 << 20, 20 << 20}, false},
    };
    // Counts across the cases, so that each file gets a name of its own in the shared folder.
    int n = 0;
    for (const Case& c : cases) {
        QStringList paths;
        for (const qint64 size : c.sizes) {
            const QString path = pathIn(folder, QStringLiteral("s%1").arg(n++));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(size));
            paths << path;
        }
        // An empty answer from refusal() means the files are accepted; otherwise it holds text.
        // The first argument is the size of the message ahead of the blocks.
        EXPECT_EQ(!refusal(100, sourcesOf(paths)).isEmpty(), c.refused) << n;
    }
    // One byte of content still needs a whole block. The two marker lines (35 and 33 bytes with
    // their line ends) and the digest line (75) already make 143, more than the 100 bytes left.
    folder.write(QStringLiteral("small"), "x");
    // A body that fills the rest of the receiver's bound leaves no room.
    EXPECT_FALSE(
        refusal(kMaxMessageBytes - 100, sourcesOf({pathIn(folder, QStringLiteral("small"))}))
            .isEmpty());
    // A file that cannot be found and a folder given as a file are refused too, whatever room
    // there is.
    EXPECT_FALSE(refusal(0, sourcesOf({pathIn(folder, QStringLiteral("missing"))})).isEmpty());
    EXPECT_FALSE(refusal(0, sourcesOf({folder.path()})).isEmpty());
}

TEST(Attachment, SavingNeverOverwritesUnlessAsked) {
    WorkFolder folder;
    const QByteArrayList lines = goodBlock("a.txt", "nuevo");
    const Reading reading = read(lines);
    ASSERT_EQ(reading.blocks.size(), 1u);
    folder.write(QStringLiteral("a.txt"), "viejo");
    QString error;
    EXPECT_FALSE(
        saveTo(lines, reading.blocks[0], pathIn(folder, QStringLiteral("a.txt")), false, &error));
    // A refused save must leave the old content untouched, not truncated.
    EXPECT_EQ(folder.read(QStringLiteral("a.txt")), QByteArray("viejo"));
    // The same block can be saved after the refusal; only the overwrite flag differs.
    EXPECT_TRUE(
        saveTo(lines, reading.blocks[0], pathIn(folder, QStringLiteral("a.txt")), true, &error));
    EXPECT_EQ(folder.read(QStringLiteral("a.txt")), QByteArray("nuevo"));
    // Nothing beside it is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
}

TEST(Attachment, TheListingMarkLooksAtTheLastLine) {
    WorkFolder folder;
    // This block lacks its size and digest, yet it counts: the mark depends on the closing line
    // and not on whether the block would read as intact. The variable hides the block() helper
    // inside this test.
    const QByteArray block = QByteArray(kBeginLine) + "\r\nNombre: x\r\n\r\n" + kEndLine;
    // The closing line must stand alone as the last line that is not empty. Line ends after it, of
    // either kind, are skipped, but further text or words before it on the same line make the
    // answer false.
    struct Case {
        const char* what;
        QByteArray bytes;
        bool carries;
    } cases[] = {
        {"block at the end", "10.0.0.2\r\nS\r\n" + block + "\r\n", true},
        {"no final line end", "10.0.0.2\r\nS\r\n" + block, true},
        {"lone line feeds", "a\nb\n" + block + "\n\n", true},
        {"the whole file", QByteArray(kEndLine), true},
        {"inside a line", "10.0.0.2\r\nS\r\nver " + QByteArray(kEndLine) + "\r\n", false},
        {"text after it", "10.0.0.2\r\nS\r\n" + block + "\r\nposdata\r\n", false},
        {"only an opening line", "10.0.0.2\r\nS\r\n" + QByteArray(kBeginLine) + "\r\n", false},
        {"large, without", QByteArray(200000, 'x') + "\r\n", false},
        {"none", "10.0.0.2\r\nS\r\nhola\r\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        folder.write(QStringLiteral("outbox/m.txt"), c.bytes);
        // The path is given with a backslash, although the file was written with a slash; both
        // must lead to the same file.
        EXPECT_EQ(carriesAttachments("outbox\\m.txt"), c.carries) << c.what;
    }
    // A missing file and a bare folder name answer false instead of failing.
    EXPECT_FALSE(carriesAttachments("outbox\\missing.txt"));
    EXPECT_FALSE(carriesAttachments("outbox\\"));
}

TEST(Attachment, SizesReadAsSpanish) {
    // Spanish style: a dot groups thousands, a comma marks decimals, and just the value 1 takes
    // the singular. Below 1,024 the count is exact; above it the unit changes and one decimal is
    // shown, so 1536 / 1024 gives "1,5 KiB".
    EXPECT_EQ(sizeText(0), QByteArray("0 bytes"));
    EXPECT_EQ(sizeText(1), QByteArray("1 byte"));
    EXPECT_EQ(sizeText(1023), QByteArray("1.023 bytes"));
    EXPECT_EQ(sizeText(1536), QByteArray("1,5 KiB"));
    EXPECT_EQ(sizeText(qint64(10) << 20), QByteArray("10,0 MiB"));
    EXPECT_EQ(sizeText(kMaxFileBytes), QByteArray("45,0 MiB"));
}
