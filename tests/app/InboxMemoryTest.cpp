// The inbox's memory in the window: unread marks, deleting to the trash
// with its undo, and the sent mail listed as a box.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/Contrast.h"
#include "app/ui/ListingView.h"
#include "mail/UnreadMarks.h"
#include "platform/Win1252.h"
#include "tests/app/Answerer.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n";

void keepState(const WorkFolder& folder) {
    QDir(folder.path()).mkpath(u"estado"_s);
}

// The window shown and active, so that its shortcuts take the keys.
struct Shown : BoxesHarness {
    explicit Shown(std::function<void(const WorkFolder&)> prepare = keepState)
        : BoxesHarness({.usersCfg = kUsers, .fixedClock = true, .prepare = std::move(prepare)}) {
        b().show();
        b().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&b()));
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::ControlModifier) const {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : &b(), static_cast<Qt::Key>(k), mods);
    }
    void receive(const QByteArray& name, const QByteArray& subject) const {
        b().InBoxMSG(nullptr, "BeginMessage", "10.0.0.2");
        b().InBoxMSG(nullptr, "10.0.0.2", subject);
        b().InBoxMSG(nullptr, "EndMessage", name);
    }
    // What a screen reader is told of the row's first cell beside its text.
    QString description(int row) const {
        ListingView* grid = BoxesPage(b()).AllBox();
        // Without a screen reader Qt sends the table no news of a new
        // listing, and its cells would stay those of the first: the table
        // is asked afresh, as a reader, told, would ask it.
        if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(grid))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
        if (table == nullptr || table->tableInterface() == nullptr) return u"<none>"_s;
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
        return cell != nullptr ? cell->text(QAccessible::Description) : u"<none>"_s;
    }
    QByteArrayList unreadOnDisk() const { return UnreadMarks(folder.path()).names(); }
    void selectRow(const QString& name) const {
        ListingView* grid = BoxesPage(b()).AllBox();
        const int row = grid->listing()->rowOf(QFile::encodeName(name));
        ASSERT_GE(row, 0);
        grid->setCurrentCell(row, 0);
    }
};

// A desktop of the test's own: the trash under a private $XDG_DATA_HOME on
// the working folder's file system, set before the window is made.
class Desktop {
public:
    Desktop() : m_data(qEnvironmentVariable("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
    }
    ~Desktop() { qputenv("XDG_DATA_HOME", QFile::encodeName(m_data)); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    QByteArray read(const QString& inside) const {
        QFile file(m_dir.filePath(u"Trash/"_s + inside));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString trash(const QString& inside) const { return m_dir.filePath(u"Trash/"_s + inside); }

private:
    QTemporaryDir m_dir;
    QString m_data;
};

}  // namespace

// --- Unread --------------------------------------------------------------------

TEST(Unread, AStoredMessageIsUnreadUntilOpenedAndCtrlUMarksItAgain) {
    Shown p;
    p.receive("m.txt", "Hola");
    EXPECT_EQ(p.unreadOnDisk(), QByteArrayList{"m.txt"});
    EXPECT_TRUE(p.lastTip().endsWith("\n1 sin leer")) << p.lastTip().constData();
    p.key(Qt::Key_1);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.description(0), u"no leído"_s);
    EXPECT_TRUE(p.cell(0, 0).startsWith(u'\u00B7'));

    // Opened, it is read: the row, the file and the tip say so.
    p.b().AllBoxDblClick(nullptr);
    EXPECT_TRUE(p.unreadOnDisk().isEmpty());
    EXPECT_FALSE(p.lastTip().contains("sin leer"));
    EXPECT_EQ(p.description(0), QString());

    // Ctrl+U in the reading view, then in the listing: unread again, the row redrawn.
    p.key(Qt::Key_U);
    EXPECT_EQ(p.unreadOnDisk(), QByteArrayList{"m.txt"});
    EXPECT_TRUE(p.lastTip().endsWith("\n1 sin leer"));
    p.b().AllBoxDblClick(nullptr);
    p.key(Qt::Key_1);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.description(0), QString());
    p.key(Qt::Key_U);
    EXPECT_EQ(p.unreadOnDisk(), QByteArrayList{"m.txt"});
    EXPECT_EQ(p.description(0), u"no leído"_s);

    // Ctrl+U elsewhere does nothing: not in the outbox.
    p.b().AllBoxDblClick(nullptr);
    p.key(Qt::Key_2);
    ASSERT_TRUE(p.waitListed());
    p.key(Qt::Key_U);
    EXPECT_TRUE(p.unreadOnDisk().isEmpty());
}

TEST(Unread, TheUnreadRowStandsOutOnTheGridsBlueAndInHighContrast) {
    for (const bool high : {false, true}) {
        SCOPED_TRACE(high);
        qputenv("ZARAVU_HIGH_CONTRAST", high ? "1" : "0");
        Shown p;
        p.receive("a.txt", "Uno");
        p.folder.write(u"inbox/b.txt"_s, "10.0.0.2\r\nDos\r\n");
        p.key(Qt::Key_1);
        ASSERT_TRUE(p.waitListed());
        const QAbstractItemModel* model = BoxesPage(p.b()).AllBox()->model();
        const int unread = p.cell(0, 3) == u"a.txt"_s ? 0 : 1;
        const QPalette palette = BoxesPage(p.b()).AllBox()->palette();
        const auto colour = [&](int row, int role, QPalette::ColorRole own) {
            const QVariant given = model->index(row, 1).data(role);
            return given.isValid() ? given.value<QColor>() : palette.color(own);
        };
        const QColor back = colour(unread, Qt::BackgroundRole, QPalette::Base);
        const QColor text = colour(unread, Qt::ForegroundRole, QPalette::Text);
        // It differs from a read row, and its text reads on it.
        EXPECT_NE(std::pair(back, text),
                  std::pair(colour(1 - unread, Qt::BackgroundRole, QPalette::Base),
                            colour(1 - unread, Qt::ForegroundRole, QPalette::Text)));
        EXPECT_GE(contrast::ratio(back, text), 7.0);
        // As drawn, no row selected: the unread row's band past the
        // subject's text, or its text's colour within the subject.
        ListingView* grid = BoxesPage(p.b()).AllBox();
        grid->clearSelection();
        const QImage drawn = grid->viewport()->grab().toImage();
        const auto subject = [&](int row) {
            return grid->visualRect(model->index(row, 2)).intersected(drawn.rect());
        };
        const auto holds = [&](int row, const QColor& wanted) {
            const QRect cell = subject(row);
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    if (drawn.pixelColor(x, y) == wanted) return true;
            return false;
        };
        if (model->index(unread, 2).data(Qt::BackgroundRole).isValid()) {
            const QRect cell = subject(unread);
            EXPECT_EQ(drawn.pixelColor(cell.right() - 3, cell.center().y()), back);
            EXPECT_FALSE(holds(1 - unread, back));
        } else {
            EXPECT_TRUE(holds(unread, text));
            EXPECT_FALSE(holds(1 - unread, text));
        }
    }
    qunsetenv("ZARAVU_HIGH_CONTRAST");
}

TEST(Unread, AMarkOfAFileGoneWhileTheProgramWasOffIsDroppedAtStart) {
    Shown p([](const WorkFolder& folder) {
        keepState(folder);
        folder.write(u"inbox/kept.txt"_s, "10.0.0.2\r\nA\r\n");
        UnreadMarks marks(folder.path());
        marks.markUnread("kept.txt");
        marks.markUnread("gone.txt");
    });
    EXPECT_EQ(p.unreadOnDisk(), QByteArrayList{"kept.txt"});
    p.b().UpdateTrayIcon(NotifyIcon::Modify);
    EXPECT_TRUE(p.lastTip().endsWith("\n1 sin leer"));
}

TEST(Unread, TheWindowOpenedForNewMailIsOnTheNewestUnreadRow) {
    Shown p([](const WorkFolder& folder) {
        keepState(folder);
        for (const char* name : {"a.txt", "d.txt"})
            folder.write(u"inbox/"_s + QLatin1String(name), "10.0.0.2\r\nViejo\r\n");
    });
    p.b().hide();
    // Stored in this order: "b.txt" is the newest unread.
    p.receive("c.txt", "Uno");
    p.receive("b.txt", "Dos");
    p.b().NewMessageTimer(nullptr);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.cell(BoxesPage(p.b()).AllBox()->currentRow(), 3), u"b.txt"_s);
    // Read and marked unread again, "c.txt" is the newest mark.
    p.b().session().MarkRead("c.txt");
    p.b().session().MarkUnread("c.txt");
    p.b().NewMessageTimer(nullptr);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.cell(BoxesPage(p.b()).AllBox()->currentRow(), 3), u"c.txt"_s);
}

// --- Trash and undo --------------------------------------------------------------

TEST(Trash, DeletingWhileReadingTrashesTheFileAndCtrlZBringsItBack) {
    const struct {
        const char* folder;
        int box;
        bool undoWhileReading;  // Ctrl+Z in the reading view of another message
    } cases[] = {{"inbox", Qt::Key_1, false}, {"enviados", Qt::Key_4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const Desktop desktop;
        const QString folder = QLatin1String(c.folder);
        Shown p([&](const WorkFolder& work) {
            keepState(work);
            QDir(work.path()).mkpath(folder);
            work.write(folder + u"/a.txt"_s, "10.0.0.2\r\nA\r\n");
            work.write(folder + u"/b.txt"_s, "10.0.0.2\r\nB\r\nborrame\r\n");
        });
        p.key(c.box);
        ASSERT_TRUE(p.waitListed());
        p.selectRow(u"b.txt"_s);
        p.b().AllBoxDblClick(nullptr);
        p.clickEnviar();
        ASSERT_TRUE(p.waitListed());
        EXPECT_EQ(p.folder.files(folder), QStringList{u"a.txt"_s});
        EXPECT_EQ(desktop.read(u"files/b.txt"_s), QByteArray("10.0.0.2\r\nB\r\nborrame\r\n"));
        EXPECT_TRUE(desktop.read(u"info/b.txt.trashinfo"_s).startsWith("[Trash Info]\n"));
        if (c.undoWhileReading) p.b().AllBoxDblClick(nullptr);
        p.key(Qt::Key_Z);
        ASSERT_TRUE(p.waitListed());
        EXPECT_EQ(p.folder.files(folder), (QStringList{u"a.txt"_s, u"b.txt"_s}));
        EXPECT_FALSE(QFile::exists(desktop.trash(u"info/b.txt.trashinfo"_s)));
        EXPECT_TRUE(BoxesPage(p.b()).AllBox()->isVisible());
        EXPECT_EQ(p.cell(BoxesPage(p.b()).AllBox()->currentRow(), 3), u"b.txt"_s);
        // Nothing more to bring back.
        p.key(Qt::Key_Z);
        EXPECT_EQ(p.folder.files(folder).size(), 2);
    }
}

TEST(Trash, TheOutboxMenusDeleteTrashesTheFileAndCtrlZPutsItBackToGoOut) {
    const Desktop desktop;
    Shown p([](const WorkFolder& work) { work.write(u"outbox/a.txt"_s, "10.0.0.2\r\nA\r\n"); });
    p.key(Qt::Key_2);
    ASSERT_TRUE(p.waitListed());
    {
        Answerer yes(u"Borrar"_s);
        p.b().DeleteOutbox1Click(nullptr);
        yes.answerOpen();
        ASSERT_EQ(yes.questions.size(), 1);
    }
    ASSERT_TRUE(p.waitListed());
    EXPECT_TRUE(p.folder.files(u"outbox"_s).isEmpty());
    EXPECT_EQ(desktop.read(u"files/a.txt"_s), QByteArray("10.0.0.2\r\nA\r\n"));
    EXPECT_FALSE(p.lastTip().contains("por enviar"));
    // The question gone, the window has the keys again.
    p.b().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.b()));
    p.key(Qt::Key_Z);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{u"a.txt"_s});
    EXPECT_EQ(p.cell(BoxesPage(p.b()).AllBox()->currentRow(), 3), u"a.txt"_s);
    EXPECT_TRUE(p.lastTip().contains("1 mensaje por enviar")) << p.lastTip().constData();
}

TEST(Trash, AnUnreadMessageDeletedIsForgotten) {
    const Desktop desktop;
    Shown p;
    p.receive("m.txt", "Hola");
    p.key(Qt::Key_1);
    ASSERT_TRUE(p.waitListed());
    p.b().AllBoxDblClick(nullptr);
    p.key(Qt::Key_U);
    ASSERT_EQ(p.unreadOnDisk(), QByteArrayList{"m.txt"});
    p.clickEnviar();
    EXPECT_TRUE(p.unreadOnDisk().isEmpty());
    EXPECT_FALSE(p.lastTip().contains("sin leer"));
}

// --- Sent mail -------------------------------------------------------------------

TEST(Sent, CtrlFourListsEnviadosAsABoxWithAnswerAndForward) {
    Shown p([](const WorkFolder& work) {
        QDir(work.path()).mkpath(u"enviados"_s);
        work.write(u"enviados/2002-05-12 @ 09.20'101.txt"_s,
                   "10.0.0.2\r\nVisitas\r\nel martes\r\n");
    });
    p.key(Qt::Key_4);
    ASSERT_TRUE(p.waitListed());
    EXPECT_EQ(BoxesPage(p.b()).currentBox(), TBoxes::Box::Sent);
    EXPECT_TRUE(BoxesPage(p.b()).AllBox()->isVisible());
    EXPECT_EQ(p.cell(0, 1), u"Maria Pia"_s);
    EXPECT_EQ(p.cell(0, 2), u"Visitas"_s);
    p.b().AllBoxDblClick(nullptr);
    EXPECT_EQ(BoxesPage(p.b()).Label1()->text(), u"Para:   Maria Pia"_s);
    EXPECT_EQ(BoxesPage(p.b()).Mensaje()->toPlainText(), u"el martes"_s);
    ASSERT_TRUE(BoxesPage(p.b()).Responder()->isVisible());
    ASSERT_TRUE(BoxesPage(p.b()).Reenviar()->isVisible());

    // The answer goes to its recipient, quoting what the user wrote.
    p.b().ResponderClick(nullptr);
    EXPECT_EQ(BoxesPage(p.b()).para()->currentText(), u"Maria Pia"_s);
    EXPECT_EQ(BoxesPage(p.b()).asunto()->text(), u"Re: Visitas"_s);
    EXPECT_TRUE(
        BoxesPage(p.b()).Mensaje()->toPlainText().contains(u"a las 09.20, escribí:\n> el martes"_s))
        << BoxesPage(p.b()).Mensaje()->toPlainText().toStdString();
    // A forward names the user as its writer.
    p.key(Qt::Key_4);
    ASSERT_TRUE(p.waitListed());
    p.b().AllBoxDblClick(nullptr);
    p.b().ReenviarClick(nullptr);
    EXPECT_TRUE(BoxesPage(p.b()).para()->currentText().isEmpty());
    EXPECT_TRUE(BoxesPage(p.b()).Mensaje()->toPlainText().contains(u"De: yo\n"_s));
}

TEST(Sent, WithoutEnviadosCtrlFourSaysSoAndTheViewStays) {
    Shown p(nullptr);
    MessageBoxCatcher boxes;
    p.key(Qt::Key_1);
    ASSERT_TRUE(p.waitListed());
    p.key(Qt::Key_4);
    boxes.closeOpen();
    EXPECT_EQ(boxes.texts, QStringList{u"Esta carpeta no tiene enviados/"_s});
    EXPECT_EQ(BoxesPage(p.b()).currentBox(), TBoxes::Box::Inbox);
}
