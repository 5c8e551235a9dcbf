#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QSet>
#include <QSignalSpy>

#include "cli/FindCommand.h"
#include "mail/FindIndex.h"
#include "mail/FolderListing.h"
#include "mail/ListingModel.h"
#include "mail/NameTable.h"
#include "mail/SpillFile.h"
#include "platform/Win1252.h"
#include "tests/support/LogicSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

// Asks for the display text of each row, as a view would. For the peer and subject columns this
// makes the model read message heads, which matters wherever headsRead() is checked.
QStringList shown(const ListingModel& model, int column) {
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        cells.append(model.index(row, column).data().toString());
    return cells;
}

// Starts a listing and waits for it to finish; false means the wait ended with the model still
// reading. Tests about what happens during the read call list() themselves.
bool listed(ListingModel& model, const QByteArray& folder) {
    model.list(folder);
    return waitUntil([&] { return !model.isReading(); });
}

// Gives a file the modification time of its arrival, to the nanosecond.
void arrived(const QString& path, qint64 seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

// The positions 0 to size - 1, so all(4) is {0, 1, 2, 3}: a selection that matches everything.
std::vector<std::uint32_t> all(qsizetype size) {
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint32_t>(i);
    return rows;
}

}  // namespace

// --- Names ------------------------------------------------------------------------

TEST(NameTable, SortsByUnsignedBytesAndFindsEachName) {
    // Bytes over 0x7F sort after ASCII; names that share their first 24
    // bytes are told apart by the rest; a name that is a prefix comes first.
    const QByteArrayList names = {
        "2002-05-12 @ 14.30'457-3.txt", "\xE9t\xE9.txt", "b.txt",  "2002-05-12 @ 14.30'457.txt",
        "2002-05-12 @ 14.30'457-2.txt", "a.txt",         "a.txtx", "Z.txt",
        "2002-05-12 @ 09.05'001.txt",
    };
    // This constructor leaves the table sorted. A hyphen (0x2D) is lower than a dot (0x2E), so the
    // "-2" and "-3" variants come before the plain name, and "Z" (0x5A) comes before "a" (0x61).
    const NameTable table(names);
    const QByteArrayList expected = {
        "2002-05-12 @ 09.05'001.txt",
        "2002-05-12 @ 14.30'457-2.txt",
        "2002-05-12 @ 14.30'457-3.txt",
        "2002-05-12 @ 14.30'457.txt",
        "Z.txt",
        "a.txt",
        "a.txtx",
        "b.txt",
        "\xE9t\xE9.txt",
    };
    ASSERT_EQ(table.size(), expected.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table.name(i), expected[i]) << i;
        // Holds because the names are all different; with a duplicate the search could land on the
        // other one.
        EXPECT_EQ(table.indexOf(table.view(i)), i);
    }
    // One absent name that falls between two others, and one that is just the beginning of
    // existing names: a partial match must not count.
    EXPECT_EQ(table.indexOf("c.txt"), -1);
    EXPECT_EQ(table.indexOf("a.tx"), -1);
}

TEST(NameTable, AFirstScreenSortedAheadHasTheWholeOrdersFirstNames) {
    QByteArrayList names;
    // 7919 shares no factor with 200, so the remainders visit 0 to 199 once each in scrambled
    // order: i = 1 gives 119, hence "1119.txt". Adding 1000 keeps four digits, which makes byte
    // order the same as number order.
    for (int i = 0; i < 200; ++i)
        names.append(QByteArray::number((i * 7919) % 200 + 1000) + ".txt");
    // Names appended one at a time stay in the order they came until a sort is asked for.
    NameTable table;
    for (const QByteArray& name : names)
        table.append(std::string_view(name.constData(), name.size()));
    // Only the five lowest names are put in place. The order of the rest is open, so the table
    // must not claim to be sorted.
    table.sortFirst(5);
    EXPECT_FALSE(table.isSorted());
    for (qsizetype i = 0; i < 5; ++i)
        EXPECT_EQ(table.name(i), QByteArray::number(1000 + i) + ".txt");
    // Searching has to work in this half-sorted state too. The name at the returned position is
    // compared, not the position itself, since that is not settled yet.
    for (const QByteArray& name : names)  // found one by one
        EXPECT_EQ(table.name(table.indexOf(std::string_view(name.constData(), name.size()))), name);
    table.sort();
    EXPECT_TRUE(table.isSorted());
    for (qsizetype i = 0; i < table.size(); ++i)
        EXPECT_EQ(table.name(i), QByteArray::number(1000 + i) + ".txt");
}

TEST(NameTable, TheFirstNamesOfTheWholeOrderComeInOnePass) {
    // Names alike in their first 8 bytes, as message names are.
    const QByteArray alike = "2002-05-12 @ ";
    NameTable table;
    for (int i = 0; i < 200; ++i) {
        const QByteArray name = alike + QByteArray::number((i * 7919) % 200 + 1000) + ".txt";
        table.append(std::string_view(name.constData(), name.size()));
    }
    for (const qsizetype count : {0, 1, 5, 200, 500}) {
        // Picked in a pass over the table, and while the names come in.
        NameTable tracked;
        tracked.trackFirst(count);
        for (qsizetype i = 0; i < table.size(); ++i) tracked.append(table.view(i));
        for (const NameTable* from : {&table, &tracked}) {
            const NameTable first = from->first(count);
            ASSERT_EQ(first.size(), std::min<qsizetype>(count, 200)) << count;
            EXPECT_TRUE(first.isSorted());
            for (qsizetype i = 0; i < first.size(); ++i)
                EXPECT_EQ(first.name(i), alike + QByteArray::number(1000 + i) + ".txt") << count;
        }
    }
}

TEST(NameTable, InTheOrderOfArrivalEachNameIsFoundAndNoPieceOfOne) {
    // Names that hold others, or that two neighbours spell across their
    // boundary, and more than a group of 16.
    NameTable table;
    QByteArrayList names = {"b0321.txt", "0321.txt", "a.txt", "txta.txt", "321.txt"};
    for (int i = 0; i < 40; ++i) names.append("n" + QByteArray::number(i) + ".txt");
    for (qsizetype i = 0; i < names.size(); ++i)
        table.append(std::string_view(names[i].constData(), names[i].size()), -i);
    table.sortByTime();
    ASSERT_EQ(table.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[names.size() - 1 - i];  // the last came first
        EXPECT_EQ(table.name(i), name);
        EXPECT_EQ(table.indexOf(std::string_view(name.constData(), name.size())), i)
            << name.constData();
    }
    for (const char* piece : {"0321", "21.txt", ".txtt", "txtn1.txt", "t", "n4.txt1"})
        EXPECT_EQ(table.indexOf(piece), -1) << piece;
    // A first screen of it finds its names too.
    NameTable tracked;
    tracked.trackFirst(3);
    for (qsizetype i = 0; i < names.size(); ++i)
        tracked.append(std::string_view(names[i].constData(), names[i].size()), -i);
    const NameTable first = tracked.first(3);
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first.name(0), QByteArray("n39.txt"));
    EXPECT_EQ(first.indexOf("n37.txt"), 2);
    EXPECT_EQ(first.indexOf("n36.txt"), -1);
}

TEST(NameTable, HoldsEachNameAndAFewBytesMore) {
    // Message names are some 26 bytes: a table costs them and 2 to 3 more.
    NameTable table;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray name = "2002-05-12 @ 14.30'" + QByteArray::number(100000 + i) + ".txt";
        table.append(std::string_view(name.constData(), name.size()));
    }
    table.sort();
    const std::size_t names = 1000 * std::size_t{29};
    EXPECT_LE(table.bytes(), names + 1000 * 3 + 64);
    EXPECT_EQ(table.name(999), "2002-05-12 @ 14.30'100999.txt");
}

TEST(FolderListing, TheWholeDateComesFromTheName) {
    // The name must follow the year-month-day @ hour.minute pattern exactly. A missing "@" or a
    // one-digit month gives an empty date, not a guess. The milliseconds and a variant number do
    // not appear in the result.
    const struct {
        QByteArray name;
        QByteArray date;
    } cases[] = {
        {"2002-05-12 @ 14.30'457.txt", "12/05/2002 14.30"},
        {"2002-05-12 @ 09.05'01.txt", "12/05/2002 09.05"},     // two-digit milliseconds
        {"2026-12-25 @ 23.59'999-2.txt", "25/12/2026 23.59"},  // a free variant
        {"a.txt", ""},
        {"2002-05-12 14.30'457.txt", ""},
        {"2002-5-12 @ 14.30'457.txt", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder_listing::dateOfName(c.name), c.date) << c.name.constData();
}

// --- Folding and the index ------------------------------------------------------------

TEST(FindIndex, FoldingDropsCaseAndAccents) {
    const struct {
        QByteArray text;
        QByteArray folded;
    } cases[] = {
        {"\xD1"
         "and\xFA",
         "nandu"},
        {"\xC1\xC9\xCD\xD3\xDA\xDC \xE0\xE8\xEC\xF2\xF9\xFC", "aeiouu aeiouu"},
        {"\xC7"
         "a \xE7"
         "a",
         "ca ca"},
        {"\x8A\x9A \x8E\x9E \x9F\xFF", "ss zz yy"},
        {"\x8C\x9C \xC6\xE6 \xDF", "\x9C\x9C \xE6\xE6 \xDF"},  // no bare letter: lower case
        {"uno\r\ndos\ttres\xA0"
         "cuatro",
         "uno  dos tres cuatro"},
        {"\x80 10 ?", "\x80 10 ?"},
        // Letters beyond the code page, as references: lower case, accents
        // kept; other characters and escaped or writable ones as they are.
        {"&#321;\xF3"
         "d&#377; &#1055;&#1056; &#128512;",
         "&#322;od&#378; &#1087;&#1088; &#128512;"},
        {"&amp;#321; &#65; &#0321;", "&amp;#321; &#65; &#0321;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_index::fold(c.text), c.folded) << c.text.toHex().constData();
}

TEST(FindIndex, MatchesPeerNameSubjectAndBodyButNotAnUnreadableFile) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/a.txt"), "10.0.0.1\r\nHola\r\ncuerpo\r\n");
    folder.write(QStringLiteral("inbox/b.txt"),
                 "10.0.0.9\r\nReuni\xF3n\r\nEl a\xF1o que viene\r\n");
    folder.write(QStringLiteral("inbox/c.txt"), "10.0.0.1\r\nOtra\r\n");
    folder.write(QStringLiteral("inbox/d.txt"),
                 "10.0.0.9\r\n&#128512;\r\n&#321;\xF3"
                 "d&#377;\r\n");
    NameTable names(QByteArrayList{"a.txt", "b.txt", "c.txt", "d.txt", "gone.txt"});
    const auto nameOf = [](const QByteArray& address) {
        return address == "10.0.0.1" ? QByteArray(
                                           "Mar\xED"
                                           "a Jos\xE9")
                                     : address;
    };
    const find_index::Index index = find_index::Index::build("inbox\\", names, nameOf);
    ASSERT_EQ(index.size(), 5);
    using Rows = std::vector<std::uint32_t>;
    const struct {
        QByteArray text;
        Rows rows;
    } cases[] = {
        {"maria", {0, 2}},     // the display name, without its accent
        {"JOS\xC9", {0, 2}},   // upper case, with one
        {"10.0.0.1", {}},      // an address the book names is found by its name
        {"10.0.0.9", {1, 3}},  // one it does not is its own name
        {"reunion", {1}},      // the subject
        {"ANO QUE", {1}},      // the body
        {"  cuerpo ", {0}},    // blanks around the text are not looked for
        {"otra cosa", {}},         {"&#128512;", {3}},  // a character beyond the code page
        {"&#322;od&#378;", {3}},                        // "łódź" finds "Łódź"
        {"&amp;#128512;", {}},                          // the typed reference is not the character
        {"", {0, 1, 2, 3, 4}},  // nothing to find: the whole box, unreadable too
        {" \t ", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(index.matches(c.text), c.rows) << c.text.constData();
    // Narrowing within earlier matches finds the same.
    EXPECT_EQ(index.matches("mar", Rows{0, 1, 2}), (Rows{0, 2}));
    EXPECT_EQ(index.matches("mar", Rows{2}), (Rows{2}));
}

TEST(FindIndex, KeepsNoTextInMemoryAndFindsDeepInTheBody) {
    WorkFolder folder;
    QByteArrayList files;
    for (int i = 0; i < 200; ++i) {
        const QByteArray name = QByteArray::number(1000 + i) + ".txt";
        files.append(name);
        const QByteArray word = i % 7 == 0 ? "albaric\xF3que" : "pera";
        folder.write(u"inbox/"_s + QString::fromLatin1(name),
                     "10.0.0.1\r\nAsunto " + QByteArray::number(i) + "\r\n" +
                         QByteArray(4000, 'x') + " " + word + "\r\n");
    }
    const NameTable names(files);
    const find_index::Index index = find_index::Index::build("inbox\\", names, {});
    // 800 kB of text; in memory only a length a message.
    EXPECT_LE(index.bytes(), 200 * sizeof(std::uint32_t) + 1024);
    std::vector<std::uint32_t> sevenths;
    for (std::uint32_t i = 0; i < 200; i += 7) sevenths.push_back(i);
    EXPECT_EQ(index.matches("ALBARICOQUE"), sevenths);
    EXPECT_EQ(index.matches("ASUNTO 19  X"),
              (std::vector<std::uint32_t>{19}));  // line end: a blank
    EXPECT_EQ(index.matches("albaricoque", {0, 1, 2, 14, 15}), (std::vector<std::uint32_t>{0, 14}));
}

TEST(SpillFile, GivesBackWhatWasWrittenFromAnyOffset) {
    SpillFile file;
    QByteArray written;
    for (int i = 0; i < 300000; ++i) written += QByteArray::number(i) + ',';
    // In pieces, past a write step of a megabyte.
    for (qsizetype at = 0; at < written.size(); at += 70000)
        ASSERT_TRUE(file.append(written.mid(at, 70000)));
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.size(), written.size());
    for (const qint64 offset : {qint64{0}, qint64{1048575}, written.size() - 10}) {
        char bytes[100] = {};
        const qint64 got = file.read(offset, bytes, sizeof bytes);
        EXPECT_EQ(QByteArray(bytes, static_cast<qsizetype>(got)),
                  written.mid(offset, static_cast<qsizetype>(sizeof bytes)))
            << offset;
    }
    EXPECT_LE(file.bytes(), std::size_t{1} << 20);  // the rest lies in the file
}

TEST(FindCommand, MatchesSortedInSpilledRunsComeInTheListingsOrder) {
    WorkFolder folder;
    folder.write(u"users.cfg"_s, "10.0.0.1 Ana\n");
    QByteArrayList expected;
    for (int i = 0; i < 300; ++i) {
        // Written in another order than the names sort in.
        const int n = (i * 131) % 300;
        const QByteArray name = "2002-05-12 @ 14.30'" + QByteArray::number(100 + n) + ".txt";
        folder.write(u"inbox/"_s + QString::fromLatin1(name),
                     "10.0.0.1\r\nNota " + QByteArray::number(n) + "\r\n" +
                         (n % 3 == 0 ? "urgente" : "nada") + "\r\n");
    }
    for (int n = 0; n < 300; n += 3)
        expected.append("12/05/2002 14.30\tAna\tNota " + QByteArray::number(n) +
                        "\t2002-05-12 @ 14.30'" + QByteArray::number(100 + n) + ".txt");
    // Runs of a few names each, and all in memory at once: the same lines.
    for (const std::size_t runBytes :
         {std::size_t{64}, std::size_t{1000}, find_command::kRunBytes}) {
        QByteArrayList lines;
        const qsizetype count = find_command::forEachMatch(
            "inbox\\", "URGENTE", [&](const QByteArray& line) { lines.append(line); }, runBytes);
        EXPECT_EQ(lines, expected) << runBytes;
        EXPECT_EQ(count, expected.size());
    }
}

TEST(FindCommand, PrintsDateNameSubjectAndFileOfEachMatch) {
    WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"),
                 "10.0.0.1 Mar\xED"
                 "a\n");
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"),
                 "10.0.0.1\r\nPedido\tsemanal\r\ncaf\xE9\r\n");
    folder.write(QStringLiteral("outbox/x.txt"), "10.0.0.2\r\nCafeteria\r\n");
    folder.write(QStringLiteral("inbox/y.txt"), "10.0.0.1\r\ncafe\r\n");
    EXPECT_EQ(find_command::matches("outbox\\", "CAF\xC9"),
              (QByteArrayList{"12/05/2002 14.30\tMar\xED"
                              "a\tPedido^Isemanal\t2002-05-12 @ 14.30'457.txt",
                              "\t10.0.0.2\tCafeteria\tx.txt"}));
    EXPECT_EQ(find_command::matches("inbox\\", "pedido"), QByteArrayList());
}

// What a peer wrote (the subject, the name it gave the file) and a name in
// the book reach the terminal shown, never obeyed: an escape sequence that
// would set the terminal's title, a C1 control as a UTF-8 terminal gets it,
// and a file name whose line feed would fake a row of its own.
TEST(FindCommand, NoPeerWritesToTheTerminalAndEachMatchIsOneLine) {
    WorkFolder folder;
    folder.write(QStringLiteral("users.cfg"), "10.0.0.1 Ana\x1B[2J\n");
    folder.write(QStringLiteral("inbox/2002-05-12 @ 14.30'457.txt"),
                 "10.0.0.1\r\n\x1B]0;titulo\x07hola\x9D\x7F\r\ncuerpo\r\n");
    folder.write(QString::fromLatin1("inbox/a\n\tMaria\thola\tb.txt"), "10.0.0.2\r\nhola\r\n");
    const QByteArrayList lines = find_command::matches("inbox\\", "hola");
    EXPECT_EQ(lines, (QByteArrayList{"12/05/2002 14.30\tAna^[[2J\t^[]0;titulo^GholaM-^]^?\t"
                                     "2002-05-12 @ 14.30'457.txt",
                                     "\t10.0.0.2\thola\ta^J^IMaria^Ihola^Ib.txt"}));
    for (const QByteArray& line : lines) EXPECT_EQ(line.count('\t'), 3) << line.constData();
}

// --- The model --------------------------------------------------------------------------

TEST(ListingModel, RowsAreReadInTheBackgroundAndHeadsWhenShown) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/2002-05-12 @ 14.30'457.txt"), "10.0.0.1\r\nHola\r\n");
    folder.write(QStringLiteral("inbox/2002-05-12 @ 09.05'001.txt"),
                 "10.0.0.9\r\n" + QByteArray(250, 's') + "\r\n");
    folder.write(QStringLiteral("inbox/sonido.wav"), "RIFF");
    // Stored at the same time: the names settle the order.
    arrived(u"inbox/2002-05-12 @ 14.30'457.txt"_s, 1000000000);
    arrived(u"inbox/2002-05-12 @ 09.05'001.txt"_s, 1000000000);
    ListingModel model;
    model.setNameOfAddress([](const QByteArray& address) {
        return address == "10.0.0.1" ? QByteArray(
                                           "Mar\xED"
                                           "a")
                                     : address;
    });
    QSignalSpy listedSpy(&model, &ListingModel::listed);
    model.list("inbox\\");
    // At once: the one empty row, nothing of a listing before.
    EXPECT_TRUE(model.isReading());
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !model.isReading(); }));
    EXPECT_EQ(listedSpy.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headsRead(), 0);  // no row shown yet
    EXPECT_EQ(shown(model, 0), (QStringList{u"09.05"_s, u"14.30"_s}));
    EXPECT_EQ(model.headsRead(), 0);  // the time comes from the name
    EXPECT_EQ(shown(model, 3),
              (QStringList{u"2002-05-12 @ 09.05'001.txt"_s, u"2002-05-12 @ 14.30'457.txt"_s}));
    EXPECT_EQ(model.index(1, 1).data().toString(), win1252::toUnicode("Mar\xED"
                                                                      "a"));
    EXPECT_EQ(model.headsRead(), 1);
    EXPECT_EQ(model.index(0, 2).data().toString(), QString(197, QLatin1Char('s')));
    EXPECT_EQ(model.headsRead(), 2);
    // The whole date is column 0's tip; the columns' names are the header's.
    EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("12/05/2002 14.30"));
    EXPECT_FALSE(model.index(1, 2).data(Qt::ToolTipRole).isValid());
    QStringList titles;
    for (int column = 0; column < 4; ++column)
        titles.append(model.headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString());
    EXPECT_EQ(titles, (QStringList{u"Hora"_s, u"Equipo"_s, u"Asunto"_s, u"Archivo"_s}));
}

TEST(ListingModel, ANewAddressBookRenamesTheRowsShown) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/a.txt"), "10.0.0.1\r\nHola\r\n");
    QByteArray name = "Ana";
    ListingModel model;
    // Captures the variable by reference, so the test can change the book's answer later without
    // the model being told.
    model.setNameOfAddress([&name](const QByteArray&) { return name; });
    ASSERT_TRUE(listed(model, "inbox\\"));
    EXPECT_EQ(model.cell(0, 1), QByteArray("Ana"));
    name = "Beto";
    EXPECT_EQ(model.cell(0, 1), QByteArray("Ana"));  // kept while the listing lasts
    // Created after the first cells were read, so it counts just the signal caused by the new
    // names.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Drops the names the model had kept and tells the views once; the folder is not listed again.
    model.peerNamesChanged();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.cell(0, 1), QByteArray("Beto"));
}

TEST(ListingModel, ALaterListingReplacesOneBeingRead) {
    WorkFolder folder;
    for (int i = 0; i < 300; ++i)
        folder.write(QStringLiteral("inbox/%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x\r\ny\r\n");
    folder.write(QStringLiteral("outbox/o.txt"), "x\r\ny\r\n");
    ListingModel model;
    QSignalSpy listedSpy(&model, &ListingModel::listed);
    // The two calls follow each other with no wait between them, so the second arrives while the
    // first is still being read.
    model.list("inbox\\");
    model.list("outbox\\");
    ASSERT_TRUE(waitUntil([&] { return !model.isReading(); }));
    // The reads run in order, so the inbox's answer came first and was
    // dropped: the outbox is what is shown, and listed once.
    EXPECT_EQ(listedSpy.count(), 1);
    EXPECT_EQ(shown(model, 3), QStringList{u"o.txt"_s});
    // A folder that does not exist ends like an empty one: the reading finishes, and the
    // placeholder row replaces the rows of the outbox.
    ASSERT_TRUE(listed(model, "nowhere\\"));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(shown(model, 3), QStringList{QString()});
}

TEST(ListingModel, AFolderLargerThanAScreenIsListedWholeAndInOrder) {
    WorkFolder folder;
    // Written in one order, named in another, arrived in a third: the last
    // name first. The first screen and the whole listing agree on it.
    for (int i = 0; i < 700; ++i) {
        const int n = (i * 7919) % 700;
        const QString name = QStringLiteral("inbox/%1.txt").arg(n, 4, 10, QLatin1Char('0'));
        folder.write(name, "x\r\ny\r\n");
        arrived(name, 1000000000 + 700 - n);
    }
    // Neither a folder nor a link named as a message is one, though each is
    // asked for its time with the rest.
    ASSERT_TRUE(QDir().mkpath(u"inbox/0900.txt"_s));
    ASSERT_TRUE(QFile::link(u"0001.txt"_s, u"inbox/0901.txt"_s));
    ListingModel model;
    QSignalSpy listedSpy(&model, &ListingModel::listed);
    QByteArrayList firstScreen;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] {
        if (model.isReading() && !model.isEmpty()) firstScreen.append(model.fileName(0));
    });
    ASSERT_TRUE(listed(model, "inbox\\"));
    EXPECT_EQ(listedSpy.count(), 1);
    ASSERT_EQ(model.rowCount(), 700);
    for (int row = 0; row < 700; ++row)
        ASSERT_EQ(model.fileName(row),
                  QByteArray::number(699 - row).rightJustified(4, '0') + ".txt");
    EXPECT_EQ(firstScreen, QByteArrayList{"0699.txt"});  // the first screen came first
    EXPECT_EQ(model.rowOf("0321.txt"), 699 - 321);
    EXPECT_EQ(model.rowOf("0700.txt"), -1);
    EXPECT_EQ(model.rowOf("0901.txt"), -1);
}

TEST(ListingModel, NarrowingRemovingAndRowsByName) {
    WorkFolder folder;
    for (const char* name : {"a", "b", "c", "d"})
        folder.write(QStringLiteral("outbox/%1.txt").arg(QLatin1String(name)), "x\r\ny\r\n");
    ListingModel model;
    ASSERT_TRUE(listed(model, "outbox\\"));
    ASSERT_EQ(model.rowCount(), 4);
    // showOnly() takes positions in the whole listing, here b and d. From then on rowOf(),
    // fileName() and the cells count within the narrowed rows, so d.txt is row 1.
    model.showOnly({1, 3});
    EXPECT_TRUE(model.isNarrowed());
    EXPECT_EQ(shown(model, 3), (QStringList{u"b.txt"_s, u"d.txt"_s}));
    EXPECT_EQ(model.rowOf("d.txt"), 1);
    EXPECT_EQ(model.rowOf("a.txt"), -1);  // not a match
    EXPECT_EQ(model.fileName(1), QByteArray("d.txt"));
    // A row past the end gives an empty name.
    EXPECT_EQ(model.fileName(2), QByteArray());
    // A file gone leaves the matches and, after them, the whole listing.
    model.removeName("b.txt");
    EXPECT_EQ(shown(model, 3), QStringList{u"d.txt"_s});
    model.showAll();
    EXPECT_EQ(shown(model, 3), (QStringList{u"a.txt"_s, u"c.txt"_s, u"d.txt"_s}));
    // The positions do not shift when a file is removed: d.txt is still 3 and b.txt's 1 is
    // skipped. Matches from an index built before the removal therefore stay usable.
    model.showOnly(all(4));  // a match of the gone file is not shown again
    EXPECT_EQ(shown(model, 3), (QStringList{u"a.txt"_s, u"c.txt"_s, u"d.txt"_s}));
    // An empty selection means no matches, not no filter: it shows the placeholder row, and
    // showAll() is needed to bring the rest back.
    model.showOnly({});
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.isEmpty());
    model.showAll();
    for (const char* name : {"a.txt", "c.txt", "d.txt"}) model.removeName(name);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.isEmpty());
    EXPECT_EQ(shown(model, 0), QStringList{QString()});
}

TEST(ListingModel, AFileGoneWhileTheFolderIsReadIsNotListed) {
    WorkFolder folder;
    for (const char* name : {"a", "b", "c"})
        folder.write(QStringLiteral("outbox/%1.txt").arg(QLatin1String(name)), "x\r\ny\r\n");
    ListingModel model;
    model.list("outbox\\");
    // Gone before the read is in: the read may have seen the file, as here,
    // where it is left on the disk.
    ASSERT_TRUE(model.isReading());
    // There is no row to remove yet, so the model must remember the name and apply it when the
    // read comes in.
    model.removeName("b.txt");
    ASSERT_TRUE(waitUntil([&] { return !model.isReading(); }));
    EXPECT_EQ(shown(model, 3), (QStringList{u"a.txt"_s, u"c.txt"_s}));
}

TEST(ListingModel, TheOutboxsDeliveryIsAFifthColumnAndEveryCellsTip) {
    WorkFolder folder;
    folder.write(QStringLiteral("outbox/2002-05-12 @ 14.30'457.txt"), "x\r\ny\r\n");
    folder.write(QStringLiteral("outbox/b.txt"), "x\r\ny\r\n");
    ListingModel model;
    ASSERT_TRUE(listed(model, "outbox\\"));
    // Set after the listing is complete and takes effect without reading the folder again. The
    // first field of a Delivery fills the fifth column and the second becomes the tip.
    model.setDelivery([](const QByteArray& name) {
        return name == "b.txt" ? ListingModel::Delivery{"rechazada", "la historia", true}
                               : ListingModel::Delivery{{}, "sin intentos", false};
    });
    ASSERT_EQ(model.columnCount(), 5);
    EXPECT_EQ(shown(model, 4), (QStringList{QString(), u"rechazada"_s}));
    // Column 0 joins its date and the delivery text with a line break. "b.txt" has no date, so its
    // tip is the delivery text alone, with no empty line before it.
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("12/05/2002 14.30\nsin intentos"));
    EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("la historia"));
    EXPECT_EQ(model.index(1, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("la historia"));
    // An empty function takes the fifth column away again.
    model.setDelivery({});
    EXPECT_EQ(model.columnCount(), 4);
}

// --- Order of arrival ---------------------------------------------------------

// Names carry the sender's minute and milliseconds, not the seconds: two
// messages of one minute are listed by when each file was stored or saved.
TEST(ListingOrder, BoxesAreListedByArrivalTiesByNameAndTheRetryPassByName) {
    struct Arrival {
        const char* name;
        qint64 seconds;
        long nanoseconds;
    };
    // The later milliseconds came first; two came at the same instant; one
    // came a nanosecond after another.
    const Arrival arrivals[] = {
        {"2002-05-12 @ 14.30'900.txt", 1000000010, 0},
        {"2002-05-12 @ 14.30'100.txt", 1000000050, 0},
        {"2002-05-12 @ 14.30'555.txt", 1000000030, 5},
        {"2002-05-12 @ 14.30'554.txt", 1000000030, 5},
        {"2002-05-12 @ 14.30'001.txt", 1000000030, 6},
    };
    const QByteArrayList byArrival = {"2002-05-12 @ 14.30'900.txt", "2002-05-12 @ 14.30'554.txt",
                                      "2002-05-12 @ 14.30'555.txt", "2002-05-12 @ 14.30'001.txt",
                                      "2002-05-12 @ 14.30'100.txt"};
    for (const char* box : {"inbox", "outbox"}) {
        WorkFolder folder;
        for (const Arrival& a : arrivals) {
            const QString path = QLatin1String(box) + u'/' + QLatin1String(a.name);
            folder.write(path, "10.0.0.1\r\nNota\r\ncuerpo\r\n");
            arrived(path, a.seconds, a.nanoseconds);
        }
        const QByteArray systemFolder = QByteArray(box) + '\\';
        ListingModel model;
        ASSERT_TRUE(listed(model, systemFolder));
        QByteArrayList rows;
        for (int row = 0; row < model.rowCount(); ++row) rows.append(model.fileName(row));
        EXPECT_EQ(rows, byArrival) << box;
        // Column 0 still reads the time from the name.
        EXPECT_EQ(model.cell(0, 0), QByteArray("14.30")) << box;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.rowOf(byArrival[row]), row) << box;
        EXPECT_EQ(folder_listing::scanArrivals(systemFolder).size(), 5);
        // The find narrows the same rows in the same order.
        const find_index::Index index =
            find_index::Index::build(systemFolder, *model.names(), nullptr);
        model.showOnly(index.matches("nota"));
        rows.clear();
        for (int row = 0; row < model.rowCount(); ++row) rows.append(model.fileName(row));
        EXPECT_EQ(rows, byArrival) << box;
        // The retry pass takes the outbox by name, as it always did.
        QByteArrayList byName = byArrival;
        std::sort(byName.begin(), byName.end());
        EXPECT_EQ(folder_listing::messageNames(systemFolder), byName) << box;
    }
}

// --- Unread rows -----------------------------------------------------------------

TEST(ListingModel, AnUnreadRowIsBoldWithADotAndSaysSoWithoutAReload) {
    WorkFolder folder;
    folder.write(u"inbox/2002-05-12 @ 13.01'100.txt"_s, "10.0.0.1\r\nPresupuesto\r\n");
    folder.write(u"inbox/2002-05-12 @ 13.05'200.txt"_s, "10.0.0.2\r\nCaf\xE9\r\n");
    arrived(u"inbox/2002-05-12 @ 13.01'100.txt"_s, 1000000000);
    arrived(u"inbox/2002-05-12 @ 13.05'200.txt"_s, 1000000001);
    QSet<QByteArray> unread = {"2002-05-12 @ 13.01'100.txt"};
    ListingModel model;
    model.setNameOfAddress([](const QByteArray& address) {
        return address == "10.0.0.1" ? QByteArray("Ana") : address;
    });
    model.setUnread([&unread](const QByteArray& name) { return unread.contains(name); });
    ASSERT_TRUE(listed(model, "inbox\\"));
    ASSERT_EQ(model.rowCount(), 2);
    const auto bold = [&](int row, int column) {
        const QVariant font = model.index(row, column).data(Qt::FontRole);
        return font.isValid() && font.value<QFont>().bold();
    };
    struct Row {
        int row;
        bool unread;
        const char* time;
        QString spoken;
    };
    const auto check = [&](const Row& r) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(bold(r.row, column), r.unread) << r.row << ',' << column;
            EXPECT_EQ(model.index(r.row, column).data(Qt::AccessibleDescriptionRole).toString(),
                      r.unread ? u"no le\u00EDdo"_s : QString())
                << r.row << ',' << column;
            // Every cell reads the whole row: time, peer, subject.
            EXPECT_EQ(model.index(r.row, column).data(Qt::AccessibleTextRole).toString(), r.spoken)
                << r.row << ',' << column;
        }
        EXPECT_EQ(model.index(r.row, 0).data().toString(),
                  (r.unread ? u"\u00B7"_s : QString()) + QLatin1String(r.time))
            << r.row;
        // The cell itself and the others keep their text.
        EXPECT_EQ(model.cell(r.row, 0), QByteArray(r.time)) << r.row;
    };
    check({0, true, "13.01", u"13.01, Ana, Presupuesto"_s});
    check({1, false, "13.05", u"13.05, 10.0.0.2, Caf\u00E9"_s});
    // Opened, then the other marked unread: each row is told, in place.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    unread = {"2002-05-12 @ 13.05'200.txt"};
    model.unreadChanged("2002-05-12 @ 13.01'100.txt");
    model.unreadChanged("2002-05-12 @ 13.05'200.txt");
    model.unreadChanged("ninguno.txt");  // not listed: nothing to tell
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(0, 3));
    EXPECT_EQ(changed[1][0].toModelIndex(), model.index(1, 0));
    EXPECT_EQ(reset.count(), 0);
    check({0, false, "13.01", u"13.01, Ana, Presupuesto"_s});
    check({1, true, "13.05", u"13.05, 10.0.0.2, Caf\u00E9"_s});
    // The empty row of an empty box says nothing.
    ASSERT_TRUE(listed(model, "outbox\\"));
    EXPECT_EQ(model.index(0, 0).data(Qt::AccessibleTextRole).toString(), QString());
    EXPECT_FALSE(model.index(0, 0).data(Qt::FontRole).isValid());
}
