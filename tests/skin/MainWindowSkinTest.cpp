#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "chat/ui/DizeZuzuList.h"
#include "platform/RegionData.h"
#include "platform/ui/FormLoader.h"
#include "skin/MaskScan.h"
#include "skin/ui/CoolForm.h"
#include "tests/support/BoxesHarness.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

// Posting to its own servers.
struct MainWindow : BoxesHarness {
    MainWindow() : BoxesHarness({.usersCfg = "127.0.0.1 Uno\r\n"}) {}
};

// The region that the main window's form definition stores.
std::optional<QRegion> storedRegion() {
    const form_stream::FormObject form =
        form_loader::readFormFile(QStringLiteral(":/forms/Boxes.form"));
    const form_stream::FormObject* cool = form.child("CoolForm1");
    if (!cool) return std::nullopt;
    for (const form_stream::FormProperty& property : cool->properties) {
        // The value is looked up under its name in the form text, Mask2, and decoded from raw
        // bytes. A missing component or property gives no region, which callers must check before
        // use.
        if (property.name == "Mask2") return region_data::fromStored(property.value.bytes);
    }
    return std::nullopt;
}

}  // namespace

TEST(MainWindowSkin, TheStoredRegionIsTheSkinsGenerationRule) {
    const QImage skin(QStringLiteral(":/skin/boxes.bmp"));
    ASSERT_EQ(skin.size(), QSize(479, 419));
    const auto stored = storedRegion();
    ASSERT_TRUE(stored.has_value());
    const QRegion generated = mask_scan::maskRegion(skin, qRgb(90, 255, 132));
    // Comparing the bytes also pins the order and division of the rectangles. The pixel loop below
    // then checks the covered area without relying on the generator.
    EXPECT_EQ(region_data::toRgnData(*stored), region_data::toRgnData(generated));
    // Every row of the region is exactly the row's pixels of other colours.
    for (int y = 0; y < skin.height(); ++y) {
        for (int x = 0; x < skin.width(); ++x) {
            // The alpha byte is masked off on both sides so that only the colour decides. ASSERT
            // stops at the first wrong pixel; EXPECT could report up to 479 * 419 = 200701 of
            // them.
            ASSERT_EQ(stored->contains(QPoint(x, y)),
                      (skin.pixel(x, y) & RGB_MASK) != (qRgb(90, 255, 132) & RGB_MASK))
                << x << "," << y;
        }
    }
}

TEST(MainWindowSkin, TheFormDefinitionSavesBackToTheSameBytes) {
    QFile file(QStringLiteral(":/forms/Boxes.form"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // At run time the stored region is applied to the form; in design mode it is only held. Both
    // must save the same bytes, so saving cannot depend on whether the mask was applied.
    for (bool designing : {false, true}) {
        QWidget form;
        TCoolForm* cool = nullptr;
        form_loader::loadForm(form, form_stream::parse(bytes), [&](const form_stream::FormObject&) {
            cool = new TCoolForm(&form);
            // The mode is set before the component gets its parent, so it is already in force when
            // the component is attached to the form.
            cool->SetDesigning(designing);
            cool->SetParent(&form);
            return cool;
        });
        EXPECT_EQ(form.mask().isEmpty(), designing);
        EXPECT_EQ(form_stream::write(form_loader::saveForm(form, "Boxes", "TBoxes",
                                                           {{"CoolForm1", "TCoolForm", cool}})),
                  bytes)
            << designing;
    }
}

TEST(MainWindowSkin, TheWindowIsShapedAndPaintedByCoolForm1) {
    MainWindow m;
    TCoolForm* cool = BoxesPage(*m.boxes).CoolForm1();
    ASSERT_NE(cool, nullptr);
    const auto stored = storedRegion();
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(cool->GetRegion()->RegionHandle.has_value());
    EXPECT_TRUE(cool->GetRegion()->RegionHandle->xored(*stored).isEmpty());
    EXPECT_TRUE(m.boxes->mask().xored(*stored).isEmpty());
    EXPECT_EQ(cool->Picture().size(), QSize(479, 419));
    // The stored client size wins over the picture's.
    EXPECT_EQ(m.boxes->size(), QSize(481, 424));
    EXPECT_TRUE(m.boxes->windowFlags().testFlag(Qt::FramelessWindowHint));
    m.boxes->show();
    EXPECT_EQ(cool->geometry(), QRect(0, 0, 481, 424));
    // Beneath every other control.
    for (QObject* child : m.boxes->children()) {
        if (child->isWidgetType()) {
            EXPECT_EQ(child, cool);
            break;
        }
    }
}

TEST(MainWindowSkin, DraggingTheSkinMovesTheWindowAndTheChatListFollowsOnRelease) {
    MainWindow m;
    m.boxes->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m.boxes.get()));
    m.boxes->move(100, 80);
    m.boxes->ActiveImage7Click(nullptr);  // the chat view
    ASSERT_TRUE(BoxesPage(*m.boxes).DizeZuzu()->isVisible());
    const QPoint listBefore = m.userList->pos();

    // A point of the skin (the frame left of the panes) that no control covers.
    TCoolForm* cool = BoxesPage(*m.boxes).CoolForm1();
    const QPoint press(66, 300);
    ASSERT_EQ(m.boxes->childAt(press), cool);
    QTest::mousePress(cool, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(cool, press + QPoint(30, 12));
    EXPECT_EQ(m.boxes->pos(), QPoint(130, 92));
    EXPECT_EQ(m.userList->pos(), listBefore);  // not yet: it follows on release
    QTest::mouseRelease(cool, Qt::LeftButton, Qt::NoModifier, press);
    const QRect outer = m.boxes->frameGeometry();
    EXPECT_EQ(m.userList->pos(), QPoint(outer.x() + outer.width(), outer.y() + 50));
}

TEST(MainWindowSkin, OutsideTheChatViewTheReleaseLeavesTheListAlone) {
    MainWindow m;
    m.boxes->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m.boxes.get()));
    m.boxes->move(100, 80);
    m.userList->move(5, 5);
    TCoolForm* cool = BoxesPage(*m.boxes).CoolForm1();
    QTest::mousePress(cool, Qt::RightButton, Qt::NoModifier, QPoint(66, 300));
    QTest::mouseMove(cool, QPoint(71, 300));
    QTest::mouseRelease(cool, Qt::RightButton, Qt::NoModifier, QPoint(66, 300));
    EXPECT_EQ(m.boxes->pos(), QPoint(105, 80));
    EXPECT_EQ(m.userList->pos(), QPoint(5, 5));
}
