// The main window worked by keyboard alone and read through the
// accessibility interfaces a screen reader reaches.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/ui/AccessibleNames.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/Contrast.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "chat/ui/DizeZuzuList.h"
#include "controls/ui/actimg.h"
#include "platform/Win1252.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

const QByteArray kUsers = "127.0.0.1 Yo mismo\n10.0.0.2 Maria Pia\n";

struct Shown : BoxesHarness {
    explicit Shown(const BoxesSetup& setup = {.usersCfg = kUsers}) : BoxesHarness(setup) {
        b().show();
        b().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&b()));
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) const {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : &b(), static_cast<Qt::Key>(k), mods);
    }
};

QString nameOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}

QAccessible::Role roleOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->role() : QAccessible::NoRole;
}

}  // namespace

// Each shortcut opens its view from whatever view is on screen, wherever the
// focus is.
TEST(Keyboard, ShortcutsOpenEachView) {
    Shown s;
    struct Case {
        QKeyCombination keys;
        TBoxes::Box box;
        QWidget* visible;
    };
    TBoxes& b = s.b();
    const Case cases[] = {
        {Qt::CTRL | Qt::Key_1, TBoxes::Box::Inbox, BoxesPage(b).AllBox()},
        {Qt::CTRL | Qt::Key_3, TBoxes::Box::None, BoxesPage(b).DizeZuzu()},
        {Qt::CTRL | Qt::Key_2, TBoxes::Box::Outbox, BoxesPage(b).AllBox()},
        {Qt::CTRL | Qt::Key_N, TBoxes::Box::Outbox, BoxesPage(b).Mensaje()},
        {Qt::CTRL | Qt::Key_3, TBoxes::Box::Outbox, BoxesPage(b).LineChat()},
        {Qt::CTRL | Qt::Key_1, TBoxes::Box::Inbox, BoxesPage(b).AllBox()},
    };
    for (const Case& c : cases) {
        s.key(c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_TRUE(c.visible->isVisible()) << c.keys.toCombined();
        if (c.keys.key() != Qt::Key_3 && c.keys.key() != Qt::Key_N) {
            EXPECT_EQ(BoxesPage(b).currentBox(), c.box) << c.keys.toCombined();
        }
    }
    // Ctrl+N gives an empty compose view with the recipient to type.
    BoxesPage(b).Mensaje()->setPlainText(QStringLiteral("viejo"));
    s.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(BoxesPage(b).para()->isVisible());
    EXPECT_TRUE(BoxesPage(b).Mensaje()->toPlainText().isEmpty());
    EXPECT_TRUE(BoxesPage(b).para()->hasFocus());
}

TEST(Keyboard, EscapeHidesTheWindowAndTheUserList) {
    Shown s;
    s.key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(s.userList->isVisible());
    s.key(Qt::Key_Escape);
    EXPECT_FALSE(s.b().isVisible());
    EXPECT_FALSE(s.userList->isVisible());
}

// Tab goes round the skin's buttons and the fields of the view on screen,
// and Space on a button presses it.
TEST(Keyboard, TabReachesTheButtonsAndSpacePressesThem) {
    Shown s;
    TBoxes& b = s.b();
    s.folder.write(QStringLiteral("inbox/2002-05-12 @ 14.30'457.txt"), "10.0.0.2\r\nHola\r\nc\r\n");
    s.key(Qt::Key_1, Qt::ControlModifier);  // the inbox: para and the body are hidden
    ASSERT_TRUE(s.waitListed());            // until then the listing takes no focus
    BoxesPage(b).ActiveImage1()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (int i = 0; i < 8; ++i) {
        visited.push_back(QApplication::focusWidget());
        s.key(Qt::Key_Tab);
    }
    const std::vector<QWidget*> expected = {
        BoxesPage(b).ActiveImage1(), BoxesPage(b).ActiveImage2(), BoxesPage(b).ActiveImage3(),
        BoxesPage(b).ActiveImage7(), BoxesPage(b).AllBox(),       BoxesPage(b).ActiveImage5(),
        BoxesPage(b).ActiveImage6(), BoxesPage(b).ActiveImage4()};
    EXPECT_EQ(visited, expected);
    // Round again to the outbox button; Space there opens the outbox.
    EXPECT_EQ(QApplication::focusWidget(), BoxesPage(b).ActiveImage1());
    s.key(Qt::Key_Tab);
    s.key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), BoxesPage(b).ActiveImage3());
    s.key(Qt::Key_Space);
    EXPECT_EQ(BoxesPage(b).currentBox(), TBoxes::Box::Outbox);
    // Enter on the new-message button opens the compose view.
    s.key(Qt::Key_Backtab);
    s.key(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), BoxesPage(b).ActiveImage1());
    s.key(Qt::Key_Return);
    EXPECT_TRUE(BoxesPage(b).Mensaje()->isVisible());
}

// Enter on a row opens the message with the keys in its text, read-only
// with a caret; the labels read whole, the date included.
TEST(Keyboard, OpeningAMessageGivesItsTextTheKeys) {
    Shown s;
    TBoxes& b = s.b();
    s.folder.write(QStringLiteral("inbox/2027-01-04 @ 13.08'457.txt"),
                   "10.0.0.2\r\nInforme\r\nprimera\r\nsegunda\r\n");
    s.key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(s.waitListed());
    BoxesPage(b).AllBox()->setFocus(Qt::TabFocusReason);
    BoxesPage(b).AllBox()->setCurrentCell(0, 0);
    s.key(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), BoxesPage(b).Mensaje());
    EXPECT_TRUE(BoxesPage(b).Mensaje()->isReadOnly());
    EXPECT_TRUE(BoxesPage(b).Mensaje()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), u"primera\nsegunda"_s);
    // The caret moves by line, as a reader reads it.
    s.key(Qt::Key_Down);
    EXPECT_EQ(BoxesPage(b).Mensaje()->textCursor().blockNumber(), 1);
    EXPECT_EQ(nameOf(BoxesPage(b).Fecha()), u"Fecha:  04/01/2027 13.08"_s);
    EXPECT_TRUE(nameOf(BoxesPage(b).Label1()).contains(u"Maria Pia"_s))
        << nameOf(BoxesPage(b).Label1()).toStdString();
    // Back to composing, the body takes typing again.
    s.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(BoxesPage(b).Mensaje()->isReadOnly());
    EXPECT_TRUE(BoxesPage(b).Mensaje()->textInteractionFlags() & Qt::TextEditable);
}

// F1 opens the about box from any view.
TEST(Keyboard, F1OpensTheAboutBox) {
    Shown s;
    MessageBoxCatcher boxes;
    s.key(Qt::Key_3, Qt::ControlModifier);
    s.key(Qt::Key_F1);
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.front().contains(u"Zaravu"_s)) << boxes.texts.front().toStdString();
}

// The tray's menu by keys from the window: the context-menu key or
// Shift+F10, then the arrows and Enter.
TEST(Keyboard, TheTrayMenuOpensFromTheWindow) {
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::SHIFT, Qt::Key_F10)}) {
        Shown s;
        MessageBoxCatcher boxes;
        s.key(keys.key(), keys.keyboardModifiers());
        ASSERT_TRUE(BoxesPage(s.b()).PopupMenu1()->isVisible()) << keys.toCombined();
        // "&Propiedades" is the first, "Acerca de..." the second.
        QTest::keyClick(BoxesPage(s.b()).PopupMenu1(), Qt::Key_Down);
        QTest::keyClick(BoxesPage(s.b()).PopupMenu1(), Qt::Key_Down);
        QTest::keyClick(BoxesPage(s.b()).PopupMenu1(), Qt::Key_Return);
        EXPECT_FALSE(BoxesPage(s.b()).PopupMenu1()->isVisible());
        boxes.closeOpen();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts.front().contains(u"Zaravu"_s));
    }
}

// F6 goes to the chat user list and back; Space there ticks a user.
TEST(Keyboard, UserListByKeyboard) {
    Shown s;
    s.key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(BoxesPage(s.b()).LineChat()->hasFocus());
    s.key(Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.userList.get()));
    QListWidget* list = s.userList->UserList;
    ASSERT_TRUE(list->hasFocus());
    s.key(Qt::Key_Down);
    s.key(Qt::Key_Space);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    s.key(Qt::Key_Space);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    s.key(Qt::Key_Up);
    s.key(Qt::Key_Space);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    s.key(Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.b()));
    EXPECT_TRUE(BoxesPage(s.b()).LineChat()->hasFocus());
    // Escape in the list hides both windows, as the hide button does.
    s.key(Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.userList.get()));
    s.key(Qt::Key_Escape);
    EXPECT_FALSE(s.userList->isVisible());
    EXPECT_FALSE(s.b().isVisible());
}

TEST(Accessibility, EveryControlHasItsSpanishNameAndRole) {
    Shown s;
    TBoxes& b = s.b();
    struct Case {
        QObject* control;
        const char* name;  // Windows-1252
        QAccessible::Role role;
    };
    const Case cases[] = {
        {BoxesPage(b).ActiveImage1(), "Nuevo mensaje", QAccessible::Button},
        {BoxesPage(b).ActiveImage2(), "Bandeja de entrada", QAccessible::Button},
        {BoxesPage(b).ActiveImage3(), "Bandeja de salida", QAccessible::Button},
        {BoxesPage(b).ActiveImage7(), "DizeZuzu", QAccessible::Button},
        {BoxesPage(b).ActiveImage4(), "Ocultar", QAccessible::Button},
        {BoxesPage(b).ActiveImage5(), "Mensaje anterior", QAccessible::Button},
        {BoxesPage(b).ActiveImage6(), "Mensaje siguiente", QAccessible::Button},
        {BoxesPage(b).para(), "Para", QAccessible::ComboBox},
        {BoxesPage(b).asunto(), "Asunto", QAccessible::EditableText},
        {BoxesPage(b).Mensaje(), "Mensaje", QAccessible::EditableText},
        {BoxesPage(b).Enviar(), "Enviar", QAccessible::Button},
        {BoxesPage(b).AllBox(), "Mensajes", QAccessible::Table},
        {BoxesPage(b).DizeZuzu(), "Conversaci\xF3n", QAccessible::EditableText},
        {BoxesPage(b).LineChat(), "L\xEDnea para DizeZuzu", QAccessible::EditableText},
        {s.userList->UserList, "Usuarios", QAccessible::List},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameOf(c.control), win1252::toUnicode(c.name)) << c.name;
        EXPECT_EQ(roleOf(c.control), c.role) << c.name;
    }
}

// The press action of an image button clicks it, as a screen reader does.
TEST(Accessibility, PressActionClicksTheButton) {
    Shown s;
    QAccessibleInterface* outbox =
        QAccessible::queryAccessibleInterface(BoxesPage(s.b()).ActiveImage3());
    ASSERT_NE(outbox->actionInterface(), nullptr);
    ASSERT_TRUE(outbox->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    outbox->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(BoxesPage(s.b()).currentBox(), TBoxes::Box::Outbox);
    EXPECT_TRUE(outbox->state().focusable);
}

// The listing's columns by their meaning, in both boxes; the outbox's
// delivery column too.
TEST(Accessibility, ListingColumnsAreNamed) {
    Shown s;
    const QStringList inbox = {u"Hora"_s, u"Equipo"_s, u"Asunto"_s, u"Archivo"_s};
    const QStringList outbox = inbox + QStringList{u"Entrega"_s};
    for (const auto& [keys, names] :
         {std::pair{Qt::Key_1, inbox}, std::pair{Qt::Key_2, outbox}, std::pair{Qt::Key_1, inbox}}) {
        s.key(keys, Qt::ControlModifier);
        QAccessibleInterface* grid =
            QAccessible::queryAccessibleInterface(BoxesPage(s.b()).AllBox());
        ASSERT_NE(grid->tableInterface(), nullptr);
        QStringList read;
        for (int c = 0; c < grid->tableInterface()->columnCount(); ++c)
            read << grid->tableInterface()->columnDescription(c);
        EXPECT_EQ(read, names);
    }
    EXPECT_TRUE(accessible_names::columnName(5).isEmpty());
}

// Each user's presence is the description of its name in the list.
TEST(Accessibility, UserListGivesPresenceAsDescription) {
    Shown s;
    presence::PeerState peer;
    peer.state = presence::State::Refused;
    peer.address = "10.0.0.2";
    peer.name = "Maria Pia";
    peer.since = QDateTime::currentDateTime();
    s.userList->ShowPresence(1, peer);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(s.userList->UserList);
    ASSERT_NE(list, nullptr);
    QStringList names;
    QStringList descriptions;
    for (int i = 0; i < list->childCount(); ++i) {
        names << list->child(i)->text(QAccessible::Name);
        descriptions << list->child(i)->text(QAccessible::Description);
    }
    ASSERT_EQ(names, (QStringList{u"Yo mismo"_s, u"Maria Pia"_s}));
    ASSERT_EQ(descriptions.size(), 2);
    EXPECT_EQ(descriptions[1], presence::tooltipText(peer));
    EXPECT_EQ(descriptions[0], s.userList->UserList->item(0)->toolTip());
    EXPECT_FALSE(descriptions[0].isEmpty());
}

// A first start without an address book, or with one naming nobody, says in
// the compose view which file to write, by its full path, and what to write.
TEST(FirstStart, EmptyAddressBookIsToldInTheWindow) {
    const struct {
        bool write;
        QByteArray text;
    } cases[] = {{false, {}}, {true, "# nadie\n"}, {true, kUsers}};
    for (const auto& c : cases) {
        Shown s({.usersCfg = c.text, .writeUsers = c.write});
        const QString note = BoxesPage(s.b()).Mensaje()->placeholderText();
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("users.cfg"));
        if (c.text == kUsers) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
            continue;
        }
        EXPECT_TRUE(note.contains(path)) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("192.168.1.10 Sala Norte"))) << note.toStdString();
        EXPECT_TRUE(BoxesPage(s.b()).Mensaje()->isVisible());
    }
}

// The measure itself, against figures known from the guidelines.
TEST(Contrast, RatiosAsTheGuidelinesMeasureThem) {
    struct Case {
        QColor a, b;
        double expected;
    } const cases[] = {
        {Qt::white, Qt::black, 21.0},
        {Qt::black, Qt::white, 21.0},
        {QColor(82, 140, 214), QColor(82, 140, 214), 1.0},
        {Qt::white, QColor(82, 140, 214), 3.46},  // the panels' blue: too little
        {Qt::yellow, QColor(82, 140, 214), 3.22},
        {Qt::black, QColor(82, 140, 214), 6.08},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(contrast::ratio(c.a, c.b), c.expected, 0.01) << c.a.name().toStdString();
}

// What the form leaves free, the selection, reads at 4.5:1 at least, the
// panels keeping the form's colours; when the desktop asks for high
// contrast, the panels' texts and the selection read at 7:1.
TEST(Contrast, TheSelectionReadsAndHighContrastTurnsThePanels) {
    for (const bool high : {false, true}) {
        SCOPED_TRACE(high ? "high contrast" : "as the form has it");
        if (high) qputenv("ZARAVU_HIGH_CONTRAST", "1");
        Shown s;
        qunsetenv("ZARAVU_HIGH_CONTRAST");
        TBoxes& b = s.b();
        QWidget* views[] = {BoxesPage(b).para(),
                            BoxesPage(b).AllBox(),
                            BoxesPage(b).DizeZuzu(),
                            BoxesPage(b).AdjuntosNuevos()->Lista(),
                            BoxesPage(b).AdjuntosLeidos()->Lista(),
                            s.userList->UserList};
        for (QWidget* view : views) {
            SCOPED_TRACE(view->objectName().toStdString());
            const QPalette p = view->palette();
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                EXPECT_GE(contrast::ratio(p.color(group, QPalette::Highlight),
                                          p.color(group, QPalette::HighlightedText)),
                          high ? 7.0 : 4.5);
                if (high && view != s.userList->UserList) {
                    EXPECT_GE(contrast::ratio(p.color(group, QPalette::Base),
                                              p.color(group, QPalette::Text)),
                              7.0);
                }
            }
        }
        // The form's own colours stay unless asked.
        EXPECT_EQ(BoxesPage(b).DizeZuzu()->palette().color(QPalette::Active, QPalette::Text),
                  QColor(Qt::yellow));
        EXPECT_EQ(BoxesPage(b).AllBox()->palette().color(QPalette::Active, QPalette::Base) ==
                      QColor(82, 140, 214),
                  !high);
    }
}
