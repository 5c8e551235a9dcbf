#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cstring>

#include "mail/AddressBook.h"
#include "platform/BookFile.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/StderrCapture.h"

using address_book::Entry;
using testing_support::StderrCapture;
using testing_support::WorkFolder;

namespace {

std::vector<Entry> load(const QByteArray& content) {
    WorkFolder folder(false);
    folder.write(QStringLiteral("users.cfg"), content);
    return address_book::LoadUsers(QStringLiteral("users.cfg"));
}

std::vector<std::pair<QByteArray, QByteArray>> pairs(const std::vector<Entry>& entries) {
    std::vector<std::pair<QByteArray, QByteArray>> result;
    for (const Entry& e : entries) result.emplace_back(e.address, e.name);
    return result;
}

using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;

}  // namespace

struct BookCase {
    const char* what;
    QByteArray file;
    Pairs expected;
};

class AddressBookRules : public ::testing::TestWithParam<BookCase> {};

TEST_P(AddressBookRules, TakesWhatTheRulesTake) {
    EXPECT_EQ(pairs(load(GetParam().file)), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookRules,
    ::testing::Values(
        BookCase{"comment and two entries",
                 "# oficina\n192.168.1.10 Sala Norte\n10.0.0.5 Almacen\n",
                 {{"192.168.1.10", "Sala Norte"}, {"10.0.0.5", "Almacen"}}},
        BookCase{"CR LF line ends leave no CR",
                 "# oficina\r\n192.168.1.10 Sala Norte\r\n10.0.0.5 Almacen\r\n",
                 {{"192.168.1.10", "Sala Norte"}, {"10.0.0.5", "Almacen"}}},
        BookCase{
            "nine characters and a line feed make an entry", "1.2.3.4 A\n", {{"1.2.3.4", "A"}}},
        BookCase{"CR LF does not count towards the length", "1.2.3.4 A\r\n", {{"1.2.3.4", "A"}}},
        BookCase{"eight characters and a line feed are a short line", "1.2.3. A\n", {}},
        BookCase{"a last line without line feed needs ten characters",
                 "1.2.3.4 AB",
                 {{"1.2.3.4", "AB"}}},
        BookCase{"a last line of nine characters is short", "1.2.3.4 A", {}},
        BookCase{"a last line without line feed is complete",
                 "10.0.0.5 Almacen",
                 {{"10.0.0.5", "Almacen"}}},
        BookCase{"empty file", "", {}},
        BookCase{"only the first blank separates", "10.0.0.7  Caja\n", {{"10.0.0.7", " Caja"}}},
        BookCase{
            "a leading blank gives an empty address", " 10.0.0.7 Caja\n", {{"", "10.0.0.7 Caja"}}},
        BookCase{"a hash elsewhere is text", "10.0.0.7 Caja #2\n", {{"10.0.0.7", "Caja #2"}}},
        BookCase{"a tab is an ordinary character", "10.0.0.7\tCaja x\n", {{"10.0.0.7\tCaja", "x"}}},
        BookCase{"a line without a blank is skipped",
                 "10.0.0.7-Caja\n10.0.0.8 Mesa\n",
                 {{"10.0.0.8", "Mesa"}}},
        BookCase{"an address listed twice gives two entries",
                 "10.0.0.1 Uno\n10.0.0.1 Otro\n",
                 {{"10.0.0.1", "Uno"}, {"10.0.0.1", "Otro"}}},
        BookCase{"a zero byte ends the line as read",
                 QByteArray("10.0.0.1 Uno\0basura\n10.0.0.2 Dos\n", 33),
                 {{"10.0.0.1", "Uno"}, {"10.0.0.2", "Dos"}}},
        BookCase{"a zero byte early makes a short line",
                 QByteArray("10.0\0.0.1 Uno\n10.0.0.2 Dos\n", 27),
                 {{"10.0.0.2", "Dos"}}},
        BookCase{"a lone CR stays in the line", "10.0.0.1 Uno\rDos\n", {{"10.0.0.1", "Uno\rDos"}}},
        BookCase{"Windows-1252 bytes pass unchanged",
                 "10.0.0.1 Recepci\xF3n\n",
                 {{"10.0.0.1", "Recepci\xF3n"}}},
        BookCase{"a UTF-8 file gives the same Windows-1252 bytes",
                 "# oficina \xE2\x82\xAC\n10.0.0.1 Recepci\xC3\xB3n\n10.0.0.2 Almac\xC3\xA9n\n",
                 {{"10.0.0.1", "Recepci\xF3n"}, {"10.0.0.2", "Almac\xE9n"}}},
        BookCase{"the euro sign and curly quotes of UTF-8 are Windows-1252's own",
                 "10.0.0.1 Caja \xE2\x82\xAC \xE2\x80\x9C"
                 "1\xE2\x80\x9D\n",
                 {{"10.0.0.1",
                   "Caja \x80 \x93"
                   "1\x94"}}},
        BookCase{"a byte-order mark does not become part of the first address",
                 "\xEF\xBB\xBF"
                 "10.0.0.1 Recepci\xC3\xB3n\n",
                 {{"10.0.0.1", "Recepci\xF3n"}}},
        BookCase{"UTF-8 characters the code page lacks become references",
                 "10.0.0.1 \xC5\x81\xC3\xB3"
                 "d\xC5\xBA\n",
                 {{"10.0.0.1",
                   "&#321;\xF3"
                   "d&#378;"}}},
        BookCase{"references written in the book stay references",
                 "10.0.0.1 &#321;ucja \xC5\xBB"
                 "ak\n",
                 {{"10.0.0.1", "&#321;ucja &#379;ak"}}},
        BookCase{"one byte that is not UTF-8 makes the whole file Windows-1252",
                 "10.0.0.1 Recepci\xC3\xB3n\n10.0.0.2 Almac\xE9n\n",
                 {{"10.0.0.1", "Recepci\xC3\xB3n"}, {"10.0.0.2", "Almac\xE9n"}}},
        BookCase{"a line is measured in the converted bytes", "1.2.3. \xC3\xA1\n", {}}));

TEST(AddressBook, TakesTheFirst45Entries) {
    QByteArray file = "# cabecera\n";
    for (int i = 0; i < 50; ++i)
        file += "10.0.0." + QByteArray::number(i) + " Puesto " + QByteArray::number(i) + "\n";
    const auto entries = load(file);
    ASSERT_EQ(entries.size(), 45u);
    EXPECT_EQ(entries.front().address, "10.0.0.0");
    EXPECT_EQ(entries.back().address, "10.0.0.44");
    EXPECT_EQ(entries.back().name, "Puesto 44");
}

TEST(AddressBook, LongLinesAreCutAt199BytesAndTheirRestSkipped) {
    const QByteArray longName(500, 'x');
    const auto entries = load("10.0.0.1 " + longName + "\n10.0.0.2 Dos\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QByteArray(199 - 9, 'x'));
    EXPECT_EQ(entries[1].address, "10.0.0.2");
}

TEST(AddressBook, LineOf198CharactersAndItsLineFeedIsWhole) {
    const QByteArray name(198 - 9, 'n');
    const auto entries = load("10.0.0.1 " + name + "\n10.0.0.2 Dos\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, name);
}

TEST(AddressBook, A199ByteCutCountsTheConvertedBytes) {
    // 150 two-byte characters fill 300 bytes of UTF-8 but 150 of the line
    // as read, so the name is whole.
    QByteArray utf8Name, name;
    for (int i = 0; i < 150; ++i) {
        utf8Name += "\xC3\xB1";
        name += '\xF1';
    }
    const auto entries = load("10.0.0.1 " + utf8Name + "\n10.0.0.2 Dos\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, name);
}

TEST(AddressBook, MissingFileOrDirectoryGivesNoEntries) {
    WorkFolder folder(false);
    EXPECT_TRUE(address_book::LoadUsers(QStringLiteral("users.cfg")).empty());
    QDir().mkdir(QStringLiteral("users.cfg"));
    EXPECT_TRUE(address_book::LoadUsers(QStringLiteral("users.cfg")).empty());
}

// A plain file is read, through a link too; a pipe under the name would hold
// the start until someone wrote to it, so it is no book. Here a writer holds
// the pipe open with an entry in it: a reader that waited would never end.
TEST(AddressBook, OnlyAPlainFileIsReadAndAPipeNeverWaits) {
    WorkFolder folder(false);
    folder.write(QStringLiteral("libreta.cfg"), "10.0.0.1 Sala Norte\n");
    ASSERT_EQ(::symlink("libreta.cfg", "enlace.cfg"), 0);
    EXPECT_EQ(pairs(address_book::LoadUsers(QStringLiteral("enlace.cfg"))),
              (Pairs{{"10.0.0.1", "Sala Norte"}}));
    ASSERT_EQ(::mkfifo("users.cfg", 0600), 0);
    const int writer = ::open("users.cfg", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const char entry[] = "10.0.0.2 Tuberia\n";
    ASSERT_EQ(::write(writer, entry, sizeof entry - 1), static_cast<ssize_t>(sizeof entry - 1));
    EXPECT_TRUE(address_book::LoadUsers(QStringLiteral("users.cfg")).empty());
    ::close(writer);
}

// users.cfg as a link to a sparse file of 1 GiB: an entry at its start, one
// across the first MiB's end and one at its end. Only the first MiB counts,
// without the line it cuts, and standard error says so once, however often
// the book is read.
TEST(AddressBook, ABookPastItsFirstMiBIsReadThatFarAndSaidOnce) {
    WorkFolder folder(false);
    const int fd = ::open("enorme.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const auto put = [fd](off_t at, const QByteArray& bytes) {
        return ::pwrite(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), at) ==
               bytes.size();
    };
    const off_t gib = off_t{1} << 30;
    ASSERT_TRUE(put(0, "10.0.0.1 Uno\n"));
    ASSERT_TRUE(put(book_file::kMaxBytes - 10, "\n10.0.0.5 Cortada por el limite\n"));
    ASSERT_TRUE(put(gib - 16, "\n10.0.0.9 Lejos\n"));
    ::close(fd);
    ASSERT_EQ(::symlink("enorme.cfg", "users.cfg"), 0);

    StderrCapture errors;
    const address_book::FileBook read = address_book::readUsers(QStringLiteral("users.cfg"));
    EXPECT_EQ(pairs(read.entries), (Pairs{{"10.0.0.1", "Uno"}}));
    EXPECT_TRUE(read.tooLarge);
    EXPECT_EQ(pairs(address_book::LoadUsers(QStringLiteral("users.cfg"))),
              (Pairs{{"10.0.0.1", "Uno"}}));
    const QByteArray said = errors.text();
    EXPECT_EQ(said.count('\n'), 1) << said.constData();
    EXPECT_TRUE(said.contains("users.cfg pasa de 1 MiB")) << said.constData();

    // A book of exactly the bound is whole, and nothing is said of it.
    QByteArray full = "10.0.0.2 Dos\n";
    full += QByteArray(book_file::kMaxBytes - full.size() - 14, '#') + "\n10.0.0.3 Tres";
    ASSERT_EQ(full.size(), book_file::kMaxBytes);
    folder.write(QStringLiteral("justa.cfg"), full);
    const address_book::FileBook whole = address_book::readUsers(QStringLiteral("justa.cfg"));
    EXPECT_EQ(pairs(whole.entries), (Pairs{{"10.0.0.2", "Dos"}, {"10.0.0.3", "Tres"}}));
    EXPECT_FALSE(whole.tooLarge);
    EXPECT_EQ(errors.text().count('\n'), 1);
}

TEST(AddressBook, GarbageAndHugeFilesNeverBreakTheReader) {
    QByteArray garbage;
    quint32 seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage.append(static_cast<char>(seed >> 24));
    }
    const auto fromGarbage = load(garbage);
    EXPECT_LE(fromGarbage.size(), 45u);
    for (const Entry& e : fromGarbage) EXPECT_EQ(e.address.indexOf(' '), -1);

    QByteArray comments;
    for (int i = 0; i < 80000; ++i) comments += "# comentario\n";  // within the first MiB
    comments += "10.0.0.9 Final\n";
    EXPECT_EQ(pairs(load(comments)), (Pairs{{"10.0.0.9", "Final"}}));
}

TEST(cutAt, EndsTheLineAtTheFirstOccurrence) {
    char line[] = "10.0.0.1 Sala Norte";
    EXPECT_EQ(address_book::cutAt(line, ' '), 8);
    EXPECT_STREQ(line, "10.0.0.1");
    EXPECT_STREQ(line + 9, "Sala Norte");

    char whole[] = "sinblanco";
    EXPECT_EQ(address_book::cutAt(whole, ' '), 9);
    EXPECT_STREQ(whole, "sinblanco");
}
