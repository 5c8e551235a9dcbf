#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "platform/Win1252.h"
#include "tests/app/ScriptedReceiver.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

struct Program : BoxesHarness {
    explicit Program(quint16 peerMailPort = 0)
        : BoxesHarness({.usersCfg = "127.0.0.1 Yo mismo\n10.0.0.2 Mar\xED"
                                    "a P\xED"
                                    "a\n",
                        .peerMailPort = peerMailPort,
                        .fixedClock = true}) {
        b().show();
        b().activateWindow();
        if (!QTest::qWaitForWindowActive(&b())) ADD_FAILURE() << "the window is not active";
    }
    ListingFind& find() const { return *b().Find(); }
    QLineEdit* field() const { return b().Find()->field(); }
    // Types into the find field and waits for the listing to show its matches.
    bool type(const QString& text) const {
        const quint64 before = find().answered();
        QTest::keyClicks(field(), text);
        // Only the latest text's search is answered.
        return waitUntil([&] { return find().answered() > before; });
    }
    QStringList subjects() const {
        QStringList cells;
        for (int row = 0; row < BoxesPage(b()).AllBox()->rowCount(); ++row)
            cells.append(cell(row, 2));
        return cells;
    }
};

// Each file is address, subject, then body. The word parts are spread on purpose: "caf" is in the
// body of b.txt and in the subject of c.txt, which has no body, and nowhere in a.txt.
void writeInbox(const WorkFolder& folder) {
    folder.write(QStringLiteral("inbox/a.txt"), "127.0.0.1\r\nReuni\xF3n del lunes\r\norden\r\n");
    folder.write(QStringLiteral("inbox/b.txt"), "10.0.0.2\r\nPedido\r\nun caf\xE9\r\n");
    folder.write(QStringLiteral("inbox/c.txt"),
                 "10.0.0.9\r\nCafeter\xED"
                 "a\r\n");
}

}  // namespace

TEST(Find, NarrowsAsTheUserTypesAndEscapeRestoresTheWholeBoxFirst) {
    Program p;
    writeInbox(p.folder);
    p.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    QTest::keyClick(BoxesPage(p.b()).AllBox(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(p.field()->isVisible());
    EXPECT_TRUE(p.field()->hasFocus());
    const struct {
        QString typed;  // added to what the field holds
        QStringList subjects;
    } steps[] = {
        {QStringLiteral("CAF"),
         {QStringLiteral("Pedido"), win1252::toUnicode("Cafeter\xED"
                                                       "a")}},
        {QStringLiteral("ETER\u00CD"),
         {win1252::toUnicode("Cafeter\xED"
                             "a")}},
        {QStringLiteral("x"), {QString()}},  // none: the one empty row
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(p.type(step.typed)) << step.typed.toStdString();
        EXPECT_EQ(p.subjects(), step.subjects) << p.field()->text().toStdString();
    }
    EXPECT_FALSE(BoxesPage(p.b()).AllBox()->isEnabled());
    p.field()->clear();
    ASSERT_TRUE(p.type(QStringLiteral("mar\u00CDa pia")));  // the peer's display name
    EXPECT_EQ(p.subjects(), QStringList{QStringLiteral("Pedido")});

    // The window's own Escape hides it; the find's comes first.
    QTest::keyClick(p.field(), Qt::Key_Escape);
    EXPECT_TRUE(p.b().isVisible());
    EXPECT_FALSE(p.b().isMinimized());
    EXPECT_FALSE(p.field()->isVisible());
    EXPECT_FALSE(p.find().isOpen());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 3);
    EXPECT_TRUE(BoxesPage(p.b()).AllBox()->hasFocus());
    // Closed, Escape is the window's again.
    QTest::keyClick(BoxesPage(p.b()).AllBox(), Qt::Key_Escape);
    EXPECT_TRUE(!p.b().isVisible() || p.b().isMinimized());
}

TEST(Find, ABlankTextShowsTheWholeBoxAndEscapeInTheListingRestoresIt) {
    Program p;
    writeInbox(p.folder);
    p.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    p.find().open();
    ASSERT_TRUE(p.type(QStringLiteral("   ")));
    EXPECT_FALSE(BoxesPage(p.b()).AllBox()->listing()->isNarrowed());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 3);
    ASSERT_TRUE(p.type(QStringLiteral("lunes")));
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 1);
    QTest::keyClick(p.field(), Qt::Key_Down);  // on to the matches
    EXPECT_TRUE(BoxesPage(p.b()).AllBox()->hasFocus());
    QTest::keyClick(BoxesPage(p.b()).AllBox(), Qt::Key_Escape);
    EXPECT_FALSE(p.find().isOpen());
    EXPECT_TRUE(p.b().isVisible());
    EXPECT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 3);
}

TEST(Find, ReadingSteppingAndDeletingStayWithinTheMatches) {
    Program p;
    writeInbox(p.folder);
    p.folder.write(QStringLiteral("inbox/d.txt"), "10.0.0.2\r\nOtro\r\ncafe solo\r\n");
    TBoxes& b = p.b();
    b.ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    p.find().open();
    ASSERT_TRUE(p.type(QStringLiteral("cafe")));
    ASSERT_EQ(p.subjects(), (QStringList{QStringLiteral("Pedido"),
                                         win1252::toUnicode("Cafeter\xED"
                                                            "a"),
                                         QStringLiteral("Otro")}));
    b.AllBoxDblClick(nullptr);
    EXPECT_FALSE(p.field()->isVisible());  // reading: the field hides, the find stays
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), win1252::toUnicode("un caf\xE9"));
    b.ActiveImage6Click(nullptr);
    b.ActiveImage6Click(nullptr);
    EXPECT_EQ(BoxesPage(b).Mensaje()->toPlainText(), QStringLiteral("cafe solo"));
    // Deleting lists the box again, narrowed by the same text.
    p.clickEnviar();
    EXPECT_EQ(p.folder.files(u"inbox"_s), (QStringList{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}));
    ASSERT_TRUE(p.waitListed());
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(b).AllBox()->listing()->isNarrowed(); }));
    EXPECT_TRUE(p.field()->isVisible());
    EXPECT_EQ(p.field()->text(), QStringLiteral("cafe"));
    EXPECT_EQ(p.subjects(), (QStringList{QStringLiteral("Pedido"), win1252::toUnicode("Cafeter\xED"
                                                                                      "a")}));
    // Another view closes it.
    b.ActiveImage3Click(nullptr);
    EXPECT_FALSE(p.find().isOpen());
    EXPECT_FALSE(p.field()->isVisible());
}

TEST(Find, CtrlFOpensNothingOutsideTheBoxViews) {
    Program p;
    writeInbox(p.folder);
    QTest::keyClick(BoxesPage(p.b()).Mensaje(), Qt::Key_F, Qt::ControlModifier);  // compose
    EXPECT_FALSE(p.find().isOpen());
    p.b().ActiveImage7Click(nullptr);
    QTest::keyClick(BoxesPage(p.b()).LineChat(), Qt::Key_F, Qt::ControlModifier);  // chat
    EXPECT_FALSE(p.find().isOpen());
}

// --- The outbox listing ---------------------------------------------------------------------

TEST(OutboxListing, ADeliveredMessageLeavesTheListingAtOnce) {
    ScriptedReceiver peer([](int, const ScriptedReceiver::Pair& pair) {
        // b.txt is refused; the rest is stored.
        return pair == ScriptedReceiver::Pair{"EndMessage", "b.txt"}
                   ? ScriptedReceiver::Answer{false, "ERROR"}
                   : ScriptedReceiver::Answer{};
    });
    Program p(peer.port());
    for (const char* name : {"a", "b", "c"})
        p.folder.write(QStringLiteral("outbox/%1.txt").arg(QLatin1String(name)),
                       "127.0.0.1\r\n" + QByteArray(name) + "\r\n");
    p.b().ActiveImage3Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    ASSERT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 3);
    QSignalSpy listings(BoxesPage(p.b()).AllBox()->listing(), &ListingModel::listed);
    p.sendNow();
    EXPECT_EQ(p.folder.files(u"outbox"_s), QStringList{u"b.txt"_s});
    // Not listed anew: the rows of the delivered files went as each was delivered.
    EXPECT_EQ(listings.count(), 0);
    EXPECT_FALSE(BoxesPage(p.b()).AllBox()->listing()->isReading());
    ASSERT_EQ(BoxesPage(p.b()).AllBox()->rowCount(), 1);
    EXPECT_EQ(p.cell(0, 3), QStringLiteral("b.txt"));
    EXPECT_FALSE(p.cell(0, 4).isEmpty());  // its failure's reason
}

// A find that matches nothing says so over the empty row, and the field's
// clear button has a name to be read by.
TEST(Find, ANoMatchSaysSoAndTheClearButtonIsNamed) {
    Program p;
    writeInbox(p.folder);
    p.b().ActiveImage2Click(nullptr);
    ASSERT_TRUE(p.waitListed());
    p.find().open();
    const QLabel* none = p.find().noneNote();
    EXPECT_FALSE(none->isVisible());
    ASSERT_TRUE(p.type(QStringLiteral("zzz")));
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(win1252::fromUnicode(none->text()), "Ning\xFAn mensaje");
    p.field()->clear();  // as its clear button does
    ASSERT_TRUE(waitUntil([&] { return BoxesPage(p.b()).AllBox()->rowCount() == 3; }));
    EXPECT_FALSE(none->isVisible());

    bool named = false;
    for (const QWidget* button : p.field()->findChildren<QWidget*>())
        named = named || win1252::fromUnicode(button->accessibleName()) == "Borrar la b\xFAsqueda";
    EXPECT_TRUE(named);
}
