#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <cstdio>

#include "app/ui/BoxesPage.h"
#include "platform/BookFile.h"
#include "presence/PresenceMonitor.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/LogicSupport.h"
#include "tests/support/StderrCapture.h"

using namespace Qt::StringLiterals;
using testing_support::BoxesHarness;
using testing_support::BoxesSetup;
using testing_support::RefusingPort;
using testing_support::StderrCapture;
using testing_support::waitUntil;

namespace {

// What the two lists show, row by row: the name and whether it is ticked.
struct Row {
    QString name;
    bool ticked;
    // Name and tick both count, which lets EXPECT_EQ compare whole vectors of rows, order
    // included.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. A
// failed comparison then prints rows such as "Dos [x]" instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name.toStdString() << (row.ticked ? " [x]" : " [ ]");
}

std::vector<QString> recipients(const TBoxes& boxes) {
    std::vector<QString> names;
    for (int i = 0; i < BoxesPage(boxes).para()->count(); ++i)
        names.push_back(BoxesPage(boxes).para()->itemText(i));
    return names;
}

std::vector<Row> chatRows(const TBoxes& boxes) {
    std::vector<Row> rows;
    const QListWidget* list = boxes.userListWindow()->UserList;
    // A row counts as ticked only when fully checked; a partial check state would read as
    // unticked.
    for (int i = 0; i < list->count(); ++i)
        rows.push_back({list->item(i)->text(), list->item(i)->checkState() == Qt::Checked});
    return rows;
}

// The row must exist: QListWidget::item gives null outside the list, and the result is used
// unchecked.
void tick(const TBoxes& boxes, int row) {
    boxes.userListWindow()->UserList->item(row)->setCheckState(Qt::Checked);
}

// Saved as many editors save: a new file renamed over the old one.
void replaceFile(const QString& path, const QByteArray& bytes) {
    // The new file lies beside the old one, so the rename stays within one file system and swaps
    // the whole book in one step.
    const QString fresh = path + QStringLiteral(".tmp");
    QFile file(fresh);
    // A fatal assertion leaves this helper only; the calling test runs on and fails later at its
    // own wait.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The C function is used because QFile::rename refuses to replace a file that exists.
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()),
              0);
}

}  // namespace

TEST(BookReload, AnEditedBookRebuildsBothListsInItsOrderKeepingTicksAndTheRecipient) {
    BoxesHarness window(BoxesSetup{"10.0.0.1 Uno\n10.0.0.2 Dos\n10.0.0.3 Tres\n"});
    TBoxes& b = window.b();
    tick(b, 1);
    tick(b, 2);
    window.compose(2, QStringLiteral("Asunto"), QStringLiteral("Cuerpo"));
    // Uno goes, Tres is renamed and moves first, Cuatro comes.
    window.folder.write(QStringLiteral("users.cfg"),
                        "10.0.0.3 Tres nuevo\n10.0.0.4 Cuatro\n10.0.0.2 Dos\n");
    ASSERT_TRUE(waitUntil([&] {
        return BoxesPage(b).para()->count() == 3 && BoxesPage(b).para()->itemText(0) != u"Uno"_s;
    }));
    EXPECT_EQ(recipients(b), (std::vector<QString>{u"Tres nuevo"_s, u"Cuatro"_s, u"Dos"_s}));
    EXPECT_EQ(chatRows(b),
              (std::vector<Row>{{u"Tres nuevo"_s, true}, {u"Cuatro"_s, false}, {u"Dos"_s, true}}));
    EXPECT_EQ(b.session().userCount(), 3);
    EXPECT_EQ(b.session().userAddress(0), "10.0.0.3");
    EXPECT_EQ(b.session().userAddress(3), QByteArray());
    EXPECT_EQ(BoxesPage(b).para()->currentIndex(), 0);
    EXPECT_EQ(BoxesPage(b).para()->currentText(), QStringLiteral("Tres nuevo"));
    EXPECT_EQ(BoxesPage(b).asunto()->text(), QStringLiteral("Asunto"));
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("Cuerpo"));
    EXPECT_EQ(b.NameOfAddress("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(b.NameOfAddress("10.0.0.3"), "Tres nuevo");
    EXPECT_TRUE(b.BookTrouble().isEmpty());

    // The chosen recipient goes: nobody is chosen, and its name stays typed.
    window.folder.write(QStringLiteral("users.cfg"), "10.0.0.4 Cuatro\n10.0.0.2 Dos\n");
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).para()->count() == 2; }));
    EXPECT_EQ(BoxesPage(b).para()->currentIndex(), -1);
    EXPECT_EQ(BoxesPage(b).para()->currentText(), QStringLiteral("Tres nuevo"));
    EXPECT_EQ(chatRows(b), (std::vector<Row>{{u"Cuatro"_s, false}, {u"Dos"_s, true}}));
}

TEST(BookReload, ReplacedDeletedAndRestoredWhileRunningTheLastGoodBookStaysAndIsSaidOnce) {
    BoxesHarness window(BoxesSetup{"10.0.0.1 Uno\n10.0.0.2 Dos\n"});
    TBoxes& b = window.b();
    const QString users = QDir::current().filePath(QStringLiteral("users.cfg"));
    tick(b, 0);
    replaceFile(users, "10.0.0.2 Dos\n10.0.0.1 Uno\n");
    ASSERT_TRUE(
        waitUntil([&] { return BoxesPage(b).para()->itemText(0) == QStringLiteral("Dos"); }));
    EXPECT_EQ(chatRows(b), (std::vector<Row>{{u"Dos"_s, false}, {u"Uno"_s, true}}));
    // Replaced again: the new file is watched as the old one was.
    replaceFile(users, "10.0.0.2 Dos\n10.0.0.1 Uno\n10.0.0.5 Cinco\n");
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).para()->count() == 3; }));

    StderrCapture err;
    ASSERT_TRUE(QFile::remove(users));
    ASSERT_TRUE(waitUntil([&] { return !b.BookTrouble().isEmpty(); }));
    EXPECT_EQ(recipients(b), (std::vector<QString>{u"Dos"_s, u"Uno"_s, u"Cinco"_s}));
    EXPECT_TRUE(b.BookTrouble().startsWith("No se puede leer la libreta de direcciones "));
    EXPECT_TRUE(b.BookTrouble().contains(QFile::encodeName(users)));
    EXPECT_TRUE(window.lastTip().endsWith("\n" + b.BookTrouble())) << window.lastTip().constData();
    // Still bad, another way, and read at once: nothing more is said.
    window.folder.write(QStringLiteral("users.cfg"), "# todo comentado\n");
    b.ReloadUsers();
    EXPECT_EQ(err.text().count("libreta"), 1) << err.text().constData();
    EXPECT_TRUE(err.text().startsWith("zaravu: No se puede leer la libreta de direcciones "));
    EXPECT_EQ(recipients(b), (std::vector<QString>{u"Dos"_s, u"Uno"_s, u"Cinco"_s}));

    // Restored: read again, and the tip no longer says it.
    replaceFile(users, "10.0.0.1 Uno\n10.0.0.6 Seis\n");
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).para()->count() == 2; }));
    EXPECT_EQ(chatRows(b), (std::vector<Row>{{u"Uno"_s, true}, {u"Seis"_s, false}}));
    EXPECT_TRUE(b.BookTrouble().isEmpty());
    EXPECT_FALSE(window.lastTip().contains("libreta"));
    err.restore();
}

TEST(BookReload, TheOfficesBookComesFirstAndItsChangesArrive) {
    QTemporaryDir etc;
    const QString office = etc.filePath(QStringLiteral("users.cfg"));
    {
        QFile file(office);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("10.0.0.1 Sala Norte\n10.0.0.2 Almacen\n");
    }
    BoxesSetup setup{"10.0.0.2 Mi almacen\n10.0.0.9 Casa\n"};
    setup.addressBooks = QStringList{office, QStringLiteral("users.cfg")};
    BoxesHarness window(setup);
    TBoxes& b = window.b();
    EXPECT_EQ(recipients(b), (std::vector<QString>{u"Sala Norte"_s, u"Mi almacen"_s, u"Casa"_s}));
    tick(b, 2);
    replaceFile(office, "10.0.0.3 Recepcion\n10.0.0.2 Almacen\n10.0.0.1 Sala Norte\n");
    ASSERT_TRUE(
        waitUntil([&] { return BoxesPage(b).para()->itemText(0) == QStringLiteral("Recepcion"); }));
    EXPECT_EQ(chatRows(b), (std::vector<Row>{{u"Recepcion"_s, false},
                                             {u"Mi almacen"_s, false},
                                             {u"Sala Norte"_s, false},
                                             {u"Casa"_s, true}}));
    // The user's own file of comments alone, as a new folder has it, is no trouble.
    window.folder.write(QStringLiteral("users.cfg"), "# nada propio\n");
    ASSERT_TRUE(
        waitUntil([&] { return !b.BookTrouble().isEmpty() || BoxesPage(b).para()->count() == 3; }));
    EXPECT_FALSE(b.BookTrouble().isEmpty()) << "the user's file named somebody before";
}

// A book's file past its bound gives the entries of its first MiB; the tip
// says so while it lasts, standard error once, and the window starts as fast
// as with any book.
TEST(BookReload, AFilePastTheBoundIsReadToItsFirstMiBAndTheTipSaysSo) {
    QTemporaryDir etc;
    const QString office = etc.filePath(QStringLiteral("users.cfg"));
    const QByteArray beyond =
        "10.0.0.1 Sala Norte\n" + QByteArray(book_file::kMaxBytes, '#') + "\n10.0.0.2 Almacen\n";
    {
        QFile file(office);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(beyond);
    }
    StderrCapture err;
    BoxesSetup setup{"10.0.0.9 Casa\n"};
    setup.addressBooks = QStringList{office, QStringLiteral("users.cfg")};
    BoxesHarness window(setup);
    TBoxes& b = window.b();
    EXPECT_EQ(recipients(b), (std::vector<QString>{u"Sala Norte"_s, u"Casa"_s}));
    const QByteArray said = book_file::tooLargeText(office);
    EXPECT_EQ(b.BookTrouble(), said);
    EXPECT_TRUE(window.lastTip().endsWith("\n" + said)) << window.lastTip().constData();
    b.ReloadUsers();
    EXPECT_EQ(b.BookTrouble(), said);
    EXPECT_EQ(err.text().count("1 MiB"), 1) << err.text().constData();

    // Back within the bound: the whole file counts and the tip is clear.
    replaceFile(office, "10.0.0.1 Sala Norte\n10.0.0.2 Almacen\n");
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).para()->count() == 3; }));
    EXPECT_TRUE(b.BookTrouble().isEmpty());
    EXPECT_FALSE(window.lastTip().contains("MiB"));
    err.restore();
}

TEST(BookReload, TheStatesOfRemainingAddressesAreKeptAndNewEntriesAreProbed) {
    RefusingPort refusing;
    BoxesSetup setup{"10.0.0.7 Caja\n"};
    setup.peerChatPort = refusing.port;
    BoxesHarness quiet(setup);
    // Without probing, only a line makes an entry reachable.
    quiet.b().InChatMSG(nullptr, "10.0.0.7", "hola");
    ASSERT_EQ(quiet.b().session().Presence().state(0).state, presence::State::Reachable);
    quiet.folder.write(QStringLiteral("users.cfg"), "10.0.0.8 Otra\n10.0.0.7 Caja\n");
    ASSERT_TRUE(waitUntil([&] { return quiet.b().session().Presence().count() == 2; }));
    EXPECT_EQ(quiet.b().session().Presence().state(0).state, presence::State::Unknown);
    EXPECT_EQ(quiet.b().session().Presence().state(1).state, presence::State::Reachable);
    EXPECT_EQ(quiet.b().session().Presence().state(1).name, "Caja");

    // With probing, a new entry's state is looked for at once.
    BoxesSetup probing{"127.0.0.1 Uno\n"};
    probing.peerChatPort = refusing.port;
    probing.presence = presence::ProbeSettings{3600000, 1000};
    BoxesHarness window(probing);
    ASSERT_TRUE(waitUntil([&] {
        return window.b().session().Presence().state(0).state == presence::State::Refused;
    }));
    window.folder.write(QStringLiteral("users.cfg"), "127.0.0.1 Uno\n127.0.0.2 Dos\n");
    ASSERT_TRUE(waitUntil([&] {
        return window.b().session().Presence().count() == 2 &&
               window.b().session().Presence().state(1).state == presence::State::Refused;
    }));
    EXPECT_EQ(window.b().session().Presence().state(0).state, presence::State::Refused);
}

TEST(BookReload, MailWaitingForARemovedAddressStaysAndIsRetriedToThatAddress) {
    BoxesHarness window(BoxesSetup{"127.0.0.1 Yo\n10.0.0.2 Dos\n"});
    TBoxes& b = window.b();
    const QString name = QStringLiteral("2002-05-12 @ 14.30'457.txt");
    window.folder.write(QStringLiteral("outbox/") + name, "127.0.0.1\r\nHola\r\nCuerpo\r\n");
    window.folder.write(QStringLiteral("users.cfg"), "10.0.0.2 Dos\n");
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).para()->count() == 1; }));
    EXPECT_EQ(window.folder.files(QStringLiteral("outbox")).filter(QStringLiteral(".txt")),
              QStringList{name});
    window.sendNow();
    ASSERT_TRUE(
        waitUntil([&] { return window.folder.files(QStringLiteral("inbox")).contains(name); }));
    EXPECT_EQ(window.folder.read(QStringLiteral("inbox/") + name),
              "127.0.0.1\r\nHola\r\nCuerpo\r\n");
    EXPECT_FALSE(window.folder.files(QStringLiteral("outbox")).contains(name));
}
