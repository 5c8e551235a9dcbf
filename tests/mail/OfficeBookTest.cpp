#include <gtest/gtest.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "mail/AddressBook.h"
#include "mail/BookWatcher.h"
#include "mail/OfficeBook.h"
#include "platform/Win1252.h"
#include "tests/support/LogicSupport.h"

using address_book::Entry;
using testing_support::waitUntil;
using testing_support::WorkFolder;

namespace {

using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;

// Keeps the order and any repeated address, since the merge cases depend on both.
std::vector<Entry> entries(const Pairs& pairs) {
    std::vector<Entry> result;
    for (const auto& [address, name] : pairs) result.push_back({address, name});
    return result;
}

// The way back from merge() and load(). Comparing the pairs element by element fails on a wrong
// order or a lost repeat just as it does on a wrong name.
Pairs pairs(const std::vector<Entry>& entries) {
    Pairs result;
    for (const Entry& e : entries) result.emplace_back(e.address, e.name);
    return result;
}

std::vector<Entry> numbered(int count, const QByteArray& prefix) {
    std::vector<Entry> result;
    for (int i = 0; i < count; ++i)
        result.push_back({prefix + QByteArray::number(i), "n" + QByteArray::number(i)});
    return result;
}

}  // namespace

// --- Two books as one ----------------------------------------------------------

struct MergeCase {
    // Added to the failure message, so that it names the rule that broke beside the two lists.
    const char* what;
    Pairs office;
    Pairs own;
    Pairs expected;
};

class Merging : public ::testing::TestWithParam<MergeCase> {};

// The argument order matters: the first list fixes the positions, the second supplies the
// overriding names and the entries that follow.
TEST_P(Merging, OfficeFirstThenTheUsersOwnWhoseNameWinsForAnOfficeAddress) {
    EXPECT_EQ(pairs(address_book::merge(entries(GetParam().office), entries(GetParam().own))),
              GetParam().expected)
        << GetParam().what;
}

// Repeats behave differently on the two sides. An own entry for an office address is used up as a
// name and not appended, so a second one has no effect; an own address that the office lacks is
// appended as often as it occurs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Merging,
    ::testing::Values(MergeCase{"no office book", {}, {{"10.0.0.1", "Uno"}}, {{"10.0.0.1", "Uno"}}},
                      MergeCase{"no own entries", {{"10.0.0.1", "Uno"}}, {}, {{"10.0.0.1", "Uno"}}},
                      MergeCase{"own entries follow the office's in their order",
                                {{"10.0.0.2", "Dos"}, {"10.0.0.1", "Uno"}},
                                {{"10.0.0.9", "Nueve"}, {"10.0.0.3", "Tres"}},
                                {{"10.0.0.2", "Dos"},
                                 {"10.0.0.1", "Uno"},
                                 {"10.0.0.9", "Nueve"},
                                 {"10.0.0.3", "Tres"}}},
                      MergeCase{
                          "an own entry renames the office's where it stands",
                          {{"10.0.0.1", "Uno"}, {"10.0.0.2", "Dos"}},
                          {{"10.0.0.2", "Mi jefe"}, {"10.0.0.3", "Tres"}},
                          {{"10.0.0.1", "Uno"}, {"10.0.0.2", "Mi jefe"}, {"10.0.0.3", "Tres"}}},
                      MergeCase{"the first own entry of an office address names it, later ones go",
                                {{"10.0.0.1", "Uno"}},
                                {{"10.0.0.1", "Primero"}, {"10.0.0.1", "Segundo"}},
                                {{"10.0.0.1", "Primero"}}},
                      MergeCase{"an office address twice: both entries take the own name",
                                {{"10.0.0.1", "Uno"}, {"10.0.0.1", "Otra vez"}},
                                {{"10.0.0.1", "Mio"}},
                                {{"10.0.0.1", "Mio"}, {"10.0.0.1", "Mio"}}},
                      MergeCase{"an own address twice that the office lacks stays twice",
                                {{"10.0.0.1", "Uno"}},
                                {{"10.0.0.5", "A"}, {"10.0.0.5", "B"}},
                                {{"10.0.0.1", "Uno"}, {"10.0.0.5", "A"}, {"10.0.0.5", "B"}}},
                      MergeCase{"addresses compare byte for byte",
                                {{"host.lan", "Uno"}},
                                {{"HOST.lan", "Otro"}},
                                {{"host.lan", "Uno"}, {"HOST.lan", "Otro"}}}));

TEST(Merging, FortyFiveEntriesInAllTheOfficesFirst) {
    const std::vector<Entry> book =
        address_book::merge(numbered(40, "10.0.1."), numbered(10, "10.0.2."));
    ASSERT_EQ(book.size(), 45u);
    EXPECT_EQ(book[39].address, "10.0.1.39");
    EXPECT_EQ(book[40].address, "10.0.2.0");
    EXPECT_EQ(book[44].address, "10.0.2.4");
    // A full office book leaves no room, but its names can still be the user's.
    std::vector<Entry> own = numbered(3, "10.0.2.");
    // Placed after three entries that find no room: merge() must go on through the own list when
    // the book is full, or this new name would be missed.
    own.push_back({"10.0.1.44", "Renombrado"});
    const std::vector<Entry> full = address_book::merge(numbered(45, "10.0.1."), own);
    ASSERT_EQ(full.size(), 45u);
    EXPECT_EQ(full[44].name, "Renombrado");
}

// --- Reading the files ---------------------------------------------------------

TEST(OfficeBook, TheUsersFolderReadsTheOfficesBookFirstAPlainFolderOnlyItsOwn) {
    WorkFolder folder(false);
    const QString office = folder.path() + QStringLiteral("/office.cfg");
    // Points the office's path into the work folder, so the test does not depend on a book
    // installed on the machine. It has to be set before sources() is called.
    qputenv(office_book::kPathVariable, office.toUtf8());
    folder.write(QStringLiteral("office.cfg"), "10.0.0.1 Sala Norte\n10.0.0.2 Almacen\n");
    // The CRLF endings and the comment line are part of the test: neither a carriage return nor
    // the comment may show up in the names expected below.
    folder.write(QStringLiteral("users.cfg"), "# mine\r\n10.0.0.2 Mi almacen\r\n10.0.0.7 Casa\r\n");
    EXPECT_EQ(office_book::sources(true), (QStringList{office, QStringLiteral("users.cfg")}));
    EXPECT_EQ(
        pairs(office_book::load(office_book::sources(true))),
        (Pairs{{"10.0.0.1", "Sala Norte"}, {"10.0.0.2", "Mi almacen"}, {"10.0.0.7", "Casa"}}));
    EXPECT_EQ(pairs(office_book::load(office_book::sources(false))),
              (Pairs{{"10.0.0.2", "Mi almacen"}, {"10.0.0.7", "Casa"}}));
    // Removing the variable shows the default path and also keeps the setting from leaking into
    // later tests, as the environment belongs to the whole process. The changed answer shows that
    // the path is not remembered from the earlier call.
    qunsetenv(office_book::kPathVariable);
    EXPECT_EQ(office_book::systemPath(), QStringLiteral("/etc/zaravu/users.cfg"));
}

// lostSource() takes the earlier reading first and the later one second, and answers with the path
// of a file that had entries before and has none now. An empty string means that nothing was lost.
TEST(OfficeBook, AFileThatNamedSomebodyAndNoLongerDoesIsLost) {
    WorkFolder folder(false);
    const QStringList paths{QStringLiteral("office.cfg"), QStringLiteral("users.cfg")};
    folder.write(QStringLiteral("office.cfg"), "10.0.0.1 Sala Norte\n");
    // The user's file of comments alone, as a new folder has it: nothing lost.
    folder.write(QStringLiteral("users.cfg"), "# nada\n");
    const office_book::Reading start = office_book::read(paths);
    EXPECT_EQ(office_book::lostSource(start, start), QString());
    folder.write(QStringLiteral("users.cfg"), "10.0.0.7 Casa\n");
    const office_book::Reading both = office_book::read(paths);
    // Gaining entries is no loss: users.cfg goes from none to one.
    EXPECT_EQ(office_book::lostSource(start, both), QString());
    // A file with comments alone and a file of zero bytes must count the same, because what
    // matters is the entries and not whether the file has content.
    for (const QByteArray& emptied : {QByteArray("# todo comentado\n"), QByteArray()}) {
        folder.write(QStringLiteral("users.cfg"), emptied);
        EXPECT_EQ(office_book::lostSource(both, office_book::read(paths)),
                  QStringLiteral("users.cfg"));
    }
    // The loop left users.cfg empty, so both files are lost by now. The answer is the first of
    // them in the order of paths.
    QFile::remove(QStringLiteral("office.cfg"));
    EXPECT_EQ(office_book::lostSource(both, office_book::read(paths)),
              QStringLiteral("office.cfg"));
}

TEST(OfficeBook, TheUsersCopyNamesTheOfficesEntriesOnlyInComments) {
    const std::vector<Entry> office{{"10.0.0.1", "Sala Norte"}, {"host.lan", "Recepci\xF3n  2"}};
    const QByteArray copy = office_book::userCopy(office);
    EXPECT_TRUE(address_book::parseUsers(copy).empty());
    EXPECT_TRUE(copy.contains("\n# 10.0.0.1 Sala Norte\n"));
    EXPECT_TRUE(copy.contains("\n# host.lan Recepci\xC3\xB3n  2\n"));
    EXPECT_TRUE(copy.contains("/etc/zaravu/users.cfg"));
    // Uncommenting a line renames that workstation.
    QByteArray edited = copy;
    edited.replace("# 10.0.0.1 Sala Norte", "10.0.0.1 Norte");
    EXPECT_EQ(pairs(address_book::merge(office, address_book::parseUsers(edited))),
              (Pairs{{"10.0.0.1", "Norte"}, {"host.lan", "Recepci\xF3n  2"}}));
}

// A user's editor shows the copy's names as the office wrote them, and an
// entry uncommented there reads back as the office's very bytes, whichever
// encoding the office's file was saved in.
TEST(OfficeBook, TheUsersCopyIsUtf8AndEachUncommentedLineReadsBackAsTheOffices) {
    struct Case {
        const char* what;
        QByteArray officeFile;  // the line of the office's file
        QByteArray copyLine;    // the comment in the user's copy
    };
    const std::vector<Case> cases{
        {"UTF-8", "10.0.0.1 Direcci\xC3\xB3n\n", "# 10.0.0.1 Direcci\xC3\xB3n\n"},
        {"Windows-1252", "10.0.0.1 Direcci\xF3n \x80\n",
         "# 10.0.0.1 Direcci\xC3\xB3n \xE2\x82\xAC\n"},
        {"beyond the code page",
         "10.0.0.1 \xC5\x81\xC3\xB3"
         "d\xC5\xBA\n",
         "# 10.0.0.1 \xC5\x81\xC3\xB3"
         "d\xC5\xBA\n"},
        {"references as typed", "10.0.0.1 &#321;o &amp;#321; Jos\xC3\xA9\n",
         "# 10.0.0.1 \xC5\x81o &amp;#321; Jos\xC3\xA9\n"},
        {"a host name", "caf\xC3\xA9.lan Caf\xC3\xA9\n", "# caf\xC3\xA9.lan Caf\xC3\xA9\n"},
    };
    for (const Case& c : cases) {
        WorkFolder folder(false);
        folder.write(QStringLiteral("office.cfg"), c.officeFile);
        const std::vector<Entry> office = address_book::LoadUsers(QStringLiteral("office.cfg"));
        ASSERT_EQ(office.size(), 1u) << c.what;
        folder.write(QStringLiteral("users.cfg"), office_book::userCopy(office));
        const QByteArray copy = folder.read(QStringLiteral("users.cfg"));
        EXPECT_TRUE(win1252::isUtf8(copy)) << c.what;
        EXPECT_TRUE(copy.contains("\n" + c.copyLine)) << c.what << "\n" << copy.constData();
        QByteArray edited = copy;
        edited.replace("\n" + c.copyLine, "\n" + c.copyLine.mid(2));
        folder.write(QStringLiteral("users.cfg"), edited);
        EXPECT_EQ(pairs(address_book::LoadUsers(QStringLiteral("users.cfg"))), pairs(office))
            << c.what;
    }
}

// --- Watching the files --------------------------------------------------------

namespace {

// An ASSERT that fails in here leaves this helper and not the calling test. The file is closed,
// and its bytes flushed, when the QFile goes out of scope, so the content is complete once the
// call returns.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

// One watcher lives through the whole sequence, and each step starts from the state the previous
// one left. The order therefore matters: a later write proves that the watcher still follows the
// path after the file was replaced, deleted or created.
TEST(BookWatcher, EveryWayAnEditorOrAnAdministratorChangesTheFileIsSeen) {
    QTemporaryDir dir;
    const QString office = dir.filePath(QStringLiteral("etc/zaravu/users.cfg"));
    const QString own = dir.filePath(QStringLiteral("users.cfg"));
    writeFile(own, "10.0.0.1 Uno\n");
    // The own file exists at this point, while the office's file and its two parent folders do
    // not. The watcher has to accept both situations.
    BookWatcher watcher({office, own}, 50);
    QSignalSpy changed(&watcher, &BookWatcher::changed);
    // Each step must bring changed(); the spy is emptied before the next.
    const auto seen = [&] {
        const bool came = waitUntil([&] { return !changed.isEmpty(); });
        changed.clear();
        return came;
    };
    writeFile(own, "10.0.0.1 Uno\n10.0.0.2 Dos\n");
    EXPECT_TRUE(seen()) << "written in place";
    // Saved as a new file renamed over the old one, twice: the second
    // replacement is seen only if the new file is watched again.
    for (int round = 0; round < 2; ++round) {
        writeFile(own + QStringLiteral(".new"), "10.0.0.3 Tres\n");
        // The POSIX rename() replaces an existing target in one step, as many editors do when
        // saving. QFile::rename() would refuse because the target exists.
        ASSERT_EQ(::rename(QFile::encodeName(own + QStringLiteral(".new")).constData(),
                           QFile::encodeName(own).constData()),
                  0);
        EXPECT_TRUE(seen()) << "replaced, round " << round;
    }
    writeFile(own, "10.0.0.4 Cuatro\n");
    EXPECT_TRUE(seen()) << "written after the replacements";
    ASSERT_TRUE(QFile::remove(own));
    EXPECT_TRUE(seen()) << "deleted";
    writeFile(own, "10.0.0.1 Uno\n");
    EXPECT_TRUE(seen()) << "restored";
    writeFile(own, "10.0.0.5 Cinco\n");
    EXPECT_TRUE(seen()) << "written after the restore";
    // The office's folder did not exist: made later, its book is seen too.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(office).path()));
    writeFile(office, "10.0.0.9 Nueve\n");
    // An ASSERT, because the rewrite below is about a file already noticed and would tell nothing
    // if its creation had gone unseen.
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }));
    changed.clear();
    writeFile(office, "10.0.0.8 Ocho\n");
    EXPECT_TRUE(seen()) << "the office's book written";
}
