/*
 * Checks how the skin component sizes, shapes, saves and drags the window it sits on. The loading
 * tests pass a definition from skinnedForm through SkinnedForm::load and compare the region the
 * component holds with the mask of the window, while save turns the result back into text for byte
 * comparison. The order of properties is essential: a picture discards the held region, so "Mask2"
 * has to follow it. Other tests call the component directly for its parent, position and region
 * rules, and the last ones send mouse events to a shown window.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFrame>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

#include "platform/FormStream.h"
#include "platform/RegionData.h"
#include "platform/ui/FormLoader.h"
#include "skin/MaskScan.h"
#include "skin/ui/CoolForm.h"
#include "tests/skin/SkinFixtures.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using form_stream::FormError;
using form_stream::FormObject;
using form_stream::FormValue;

namespace {

// Serves both as the content of skin.bmp and as embedded "Picture.Data", so the two ways of giving
// a picture start from the same bytes.
QByteArray bmpBytes(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return buffer.data();
}

// The expected shape, scanned from the fixture skin. Tests store it with toStored and compare what
// comes back with this same region.
QRegion skinRegion() {
    return mask_scan::maskRegion(skin_fixtures::roundedSkin(), skin_fixtures::transparent());
}

// The definition of a form 12 x 10 around the 10 x 8 skin, its picture kept
// in a file of the work folder.
FormObject skinnedForm(const QByteArray& picturePath, const QByteArray& mask2) {
    // Tests rely on the positions in this list: index 2 is the picture and index 4 is "Mask2". One
    // test replaces entry 2, another swaps the two.
    FormObject cool{"CoolForm1", "TCoolForm", {}, {}};
    cool.properties = {{"left", FormValue::ofInteger(0)},
                       {"top", FormValue::ofInteger(0)},
                       {"Picture.Source", FormValue::ofString(picturePath)},
                       {"Draggable", FormValue::ofBoolean(true)},
                       {"Mask2", FormValue::ofBinary(mask2)}};
    FormObject form{"Skinned", "TSkinned", {}, {}};
    form.properties = {{"ClientWidth", FormValue::ofInteger(12)},
                       {"ClientHeight", FormValue::ofInteger(10)}};
    form.children.push_back(cool);
    return form;
}

// A form as the program builds one: the skin component is created and
// parented when the loader asks for it.
struct SkinnedForm {
    // Owns the component through Qt's parent link, so cool is a plain pointer that is valid as
    // long as the form lives. It is null until load runs.
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    TCoolForm* cool = nullptr;

    void load(const FormObject& definition, bool designing = false) {
        // The callback runs before the properties of the child are read. cool is therefore set
        // even when a bad picture makes the load throw.
        form_loader::loadForm(*form, definition, [&](const FormObject& child) {
            cool = new TCoolForm(form.get());
            // Has to be settled before the loader reads "Mask2", because it decides whether the
            // region is also applied to the window.
            cool->SetDesigning(designing);
            cool->SetParent(form.get());
            cool->setObjectName(QString::fromLatin1(child.name));
            return cool;
        });
    }

    // Call it after load: the names and classes are given again here, but the values come from the
    // live form and component.
    QByteArray save() const {
        return form_stream::write(form_loader::saveForm(*form, "Skinned", "TSkinned",
                                                        {{"CoolForm1", "TCoolForm", cool}}));
    }
};

// SetUp writes the picture anew for each test, and the relative path "skin.bmp" in the definitions
// is found in this folder.
class CoolForm : public ::testing::Test {
protected:
    void SetUp() override { folder.write(u"skin.bmp"_s, bmpBytes(skin_fixtures::roundedSkin())); }
    testing_support::WorkFolder folder{false};
};

}  // namespace

TEST_F(CoolForm, LoadingAtRunTimeShapesTheWindowWithTheStoredRegion) {
    SkinnedForm f;
    f.load(skinnedForm("skin.bmp", region_data::toStored(skinRegion())));
    // Stops before the dereference below when no region was read.
    ASSERT_TRUE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_EQ(*f.cool->GetRegion()->RegionHandle, skinRegion());
    EXPECT_EQ(f.form->mask(), skinRegion());
    EXPECT_EQ(f.cool->GetRegion()->RegionOwner, f.cool);
    // The stored client size wins over the picture's; the skin fills the form.
    EXPECT_EQ(f.form->size(), QSize(12, 10));
    f.form->show();
    // The 10 x 8 picture ends up in a component of 12 x 10. This is checked after show(), when the
    // form has been laid out.
    EXPECT_EQ(f.cool->geometry(), QRect(0, 0, 12, 10));
    EXPECT_TRUE(f.form->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(CoolForm, InDesignModeTheRegionIsHeldButNotApplied) {
    SkinnedForm f;
    f.load(skinnedForm("skin.bmp", region_data::toStored(skinRegion())), true);
    ASSERT_TRUE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_EQ(*f.cool->GetRegion()->RegionHandle, skinRegion());
    // An empty mask is Qt's sign for a window without a shape, that is, a plain rectangle.
    EXPECT_TRUE(f.form->mask().isEmpty());
}

TEST_F(CoolForm, SavingALoadedFormWritesTheSameBytesBack) {
    // In design mode the region is held without being applied, so saving has to take it from the
    // component and not from the window's mask.
    for (bool designing : {false, true}) {
        SkinnedForm f;
        const QByteArray text =
            form_stream::write(skinnedForm("skin.bmp", region_data::toStored(skinRegion())));
        f.load(form_stream::parse(text), designing);
        EXPECT_EQ(f.save(), text) << designing;
    }
}

TEST_F(CoolForm, AnEmbeddedPictureIsSavedAsItsBitmapBytes) {
    FormObject definition = skinnedForm("", region_data::toStored(skinRegion()));
    // Replaces "Picture.Source" in place, so the picture still comes before "Mask2" and the region
    // is kept.
    definition.children[0].properties[2] = {
        "Picture.Data", FormValue::ofBinary(bmpBytes(skin_fixtures::roundedSkin()))};
    const QByteArray text = form_stream::write(definition);
    SkinnedForm f;
    f.load(form_stream::parse(text));
    // A BMP may be read into another pixel format; converting first lets the comparison look at
    // the colours alone.
    EXPECT_EQ(f.cool->Picture().convertToFormat(QImage::Format_RGB32),
              skin_fixtures::roundedSkin());
    EXPECT_EQ(f.save(), text);
}

TEST_F(CoolForm, TheRegionSurvivesOnlyBecauseItIsReadAfterThePicture) {
    // The same properties with "Mask2" before the picture: the picture's
    // change hook discards the held region. The window keeps the shape that
    // it was given.
    FormObject definition = skinnedForm("skin.bmp", region_data::toStored(skinRegion()));
    auto& props = definition.children[0].properties;
    // "Mask2" is now read first: the region is held and given to the window, then the picture
    // clears the held one. The two checks below see the component without a region and the window
    // still shaped.
    std::swap(props[2], props[4]);
    SkinnedForm f;
    f.load(definition);
    EXPECT_FALSE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_EQ(f.form->mask(), skinRegion());
}

TEST_F(CoolForm, APictureChangeSizesComponentAndFormAndDiscardsTheRegion) {
    SkinnedForm f;
    f.load(skinnedForm("skin.bmp", region_data::toStored(skinRegion())));
    // Two rows of three characters make a picture of 3 x 2, and both component and form follow it.
    f.cool->SetPicture(skin_fixtures::picture({u"###"_s, u"###"_s}));
    EXPECT_EQ(f.cool->size(), QSize(3, 2));
    EXPECT_EQ(f.form->size(), QSize(3, 2));
    EXPECT_FALSE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_EQ(f.form->mask(), skinRegion());  // the window's shape stays
    // Saved now, the form carries "Mask2" with N = 0.
    const FormObject saved = form_stream::parse(f.save());
    const auto& props = saved.children.at(0).properties;
    // "Mask2" is written last, after the picture, which is the order a later load needs to keep
    // the region.
    EXPECT_EQ(props.back().name, "Mask2");
    EXPECT_EQ(props.back().value, FormValue::ofBinary(QByteArray(4, '\0')));
}

TEST_F(CoolForm, ASavedFormWithoutRegionStaysRectangular) {
    SkinnedForm f;
    // Four zero bytes are a length N of 0: no region data follows, and the load goes through
    // without an error.
    f.load(skinnedForm("skin.bmp", QByteArray(4, '\0')));
    EXPECT_FALSE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_TRUE(f.form->mask().isEmpty());
}

TEST_F(CoolForm, BadStoredRegionsGiveNoRegionAndARectangularWindow) {
    // Layout of the stored bytes: N in the first 4, then a 32-byte header with dwSize at 4, iType
    // at 8, nCount at 12 and nRgnSize at 16, then 16 bytes for each rectangle from 36 on.
    const QByteArray good = region_data::toStored(skinRegion());
    QByteArray badType = good;
    badType[8] = 2;  // iType
    QByteArray badSize = good;
    badSize[4] = 40;  // dwSize
    // Each case breaks one rule. A normal header has iType 1 and dwSize 32, so 2 and 40 are
    // refused. None of them may make load throw; they just leave the form without a region.
    const QByteArray cases[] = {
        good.left(good.size() - 1),      // truncated
        good.left(3),                    // not even N
        QByteArray(),                    // nothing at all
        good.left(4) + good.mid(4, 32),  // claims more rectangles than it holds
        badType,
        badSize};
    for (const QByteArray& mask2 : cases) {
        SkinnedForm f;
        f.load(skinnedForm("skin.bmp", mask2));
        EXPECT_FALSE(f.cool->GetRegion()->RegionHandle.has_value()) << mask2.toHex().toStdString();
        EXPECT_TRUE(f.form->mask().isEmpty());
    }
}

TEST_F(CoolForm, WellFormedRegionsOutOfNormalFormShapeTheWindow) {
    // The same rectangle twice: well formed, though not in the banded normal
    // form; the window takes the union.
    QByteArray twice = region_data::toStored(QRegion(0, 0, 4, 1));
    // Skips N and the header, 4 + 32 bytes, and appends the single rectangle once more: 52 bytes
    // become 68.
    twice += twice.mid(36);
    // N counts what follows it: 68 - 4 = 64, the header plus two rectangles of 16. It fits in the
    // low byte, which comes first, so the other three stay zero. nCount and nRgnSize below must
    // agree with it.
    twice[0] = char(twice.size() - 4);
    twice[12] = 2;   // nCount
    twice[16] = 32;  // nRgnSize
    SkinnedForm f;
    f.load(skinnedForm("skin.bmp", twice));
    ASSERT_TRUE(f.cool->GetRegion()->RegionHandle.has_value());
    EXPECT_EQ(*f.cool->GetRegion()->RegionHandle, QRegion(0, 0, 4, 1));
    EXPECT_EQ(f.form->mask(), QRegion(0, 0, 4, 1));
}

TEST_F(CoolForm, AMissingPictureStopsTheLoadBeforeTheRegion) {
    // One path has no file, the other has a file that starts like a bitmap but cannot be read as
    // one. Both must end in the same FormError.
    for (const char* path : {"missing.bmp", "broken.bmp"}) {
        folder.write(u"broken.bmp"_s, "BM not a bitmap");
        SkinnedForm f;
        EXPECT_THROW(f.load(skinnedForm(path, region_data::toStored(skinRegion()))), FormError);
        // The error leaves load while the picture is being read, so "Mask2" after it is not
        // reached and the window keeps its rectangle.
        EXPECT_TRUE(f.form->mask().isEmpty()) << path;
        EXPECT_FALSE(f.cool->GetRegion()->RegionHandle.has_value());
    }
}

TEST_F(CoolForm, TopAndLeftArePinnedToZero) {
    QWidget form;
    // Declared after the form so that it is destroyed first. In the other order the form would
    // delete a child that lives on the stack.
    TCoolForm cool(&form);
    cool.SetParent(&form);
    // Three ways in are tried: the named properties, the setters and a form definition. Each has
    // to end at 0, 0, for negative values too.
    cool.setProperty("left", 17);
    cool.setProperty("top", -4);
    EXPECT_EQ(cool.pos(), QPoint(0, 0));
    cool.SetLeft(3);
    cool.SetTop(9);
    EXPECT_EQ(cool.pos(), QPoint(0, 0));
    EXPECT_EQ(cool.property("left").toInt(), 0);
    // Reading them from a form definition pins them too.
    form_stream::readComponent(
        cool, form_stream::parse("object C: TCoolForm\n  left = 5\n  top = 6\nend\n"));
    EXPECT_EQ(cool.pos(), QPoint(0, 0));
}

TEST_F(CoolForm, DroppedOnAFormItTakesTheBorderAway) {
    QWidget form;
    ASSERT_FALSE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    TCoolForm cool;
    cool.SetParent(&form);
    EXPECT_EQ(cool.parentWidget(), &form);
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(CoolForm, DroppedOnAPanelItRaisesTheError) {
    QWidget form;
    auto* panel = new QFrame(&form);
    TCoolForm* cool = new TCoolForm(&form);
    // A position other than 0, 0, so that pinning would show in the check below.
    cool->move(3, 4);
    try {
        cool->SetParent(panel);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Drop the CoolForm on a FORM!");
    }
    // The parent is set first and the error comes next, before the position and the border are
    // touched. A caller that catches it finds the component already on the panel.
    EXPECT_EQ(cool->parentWidget(), panel);  // the parent was set
    EXPECT_EQ(cool->pos(), QPoint(3, 4));    // the position was not pinned
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(CoolForm, UnknownPropertiesAreRefused) {
    TCoolForm cool;
    // Width is not among the properties that can be read, although every widget has one.
    EXPECT_THROW(form_stream::readComponent(
                     cool, form_stream::parse("object C: TCoolForm\n  Width = 5\nend\n")),
                 FormError);
    // The name is known here, but the value is an integer where a boolean is needed.
    EXPECT_THROW(form_stream::readComponent(
                     cool, form_stream::parse("object C: TCoolForm\n  Draggable = 1\nend\n")),
                 FormError);
}

TEST_F(CoolForm, SetRegionTakesANewObjectAndIgnoresNull) {
    TCoolForm cool;
    TRegionType* first = cool.GetRegion();
    // Null leaves the current object in place, so GetRegion() can still be used afterwards.
    cool.SetRegion(nullptr);
    EXPECT_EQ(cool.GetRegion(), first);
    auto* other = new TRegionType();
    other->RegionHandle = QRegion(1, 1, 2, 2);
    cool.SetRegion(other);
    EXPECT_EQ(cool.GetRegion(), other);
    EXPECT_EQ(other->RegionOwner, &cool);
    // The new object becomes a Qt child of the component and is deleted with it; the test must not
    // delete it.
    EXPECT_EQ(other->parent(), &cool);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    cool.WriteMask(out);
    EXPECT_EQ(out.data(), region_data::toStored(QRegion(1, 1, 2, 2)));
}

namespace {

// A shown 40 x 30 form at 100, 100 with its skin.
struct DragFixture {
    DragFixture() {
        form.move(100, 100);
        cool = new TCoolForm(&form);
        cool->SetParent(&form);
        // Only the size counts: the picture gives the form its 40 x 30. The pixels are not set.
        cool->SetPicture(QImage(40, 30, QImage::Format_RGB32));
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Showing a window may let the window manager place it elsewhere, so it is moved again to
        // the 100, 100 that the drag checks count from.
        form.move(100, 100);
    }
    QWidget form;
    TCoolForm* cool = nullptr;
};

}  // namespace

TEST_F(CoolForm, AnyButtonDragsTheWindowAndTheReleaseRaisesOnMouseUp) {
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        // A new window for each button, so every pass starts again at 100, 100.
        DragFixture d;
        QSignalSpy down(d.cool, &TCoolForm::OnMouseDown);
        QSignalSpy up(d.cool, &TCoolForm::OnMouseUp);
        QSignalSpy moved(d.cool, &TCoolForm::OnMouseMove);
        QTest::mousePress(d.cool, button, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseMove(d.cool, QPoint(15, 12));
        // Pressed at 10, 10 and moved to 15, 12: the difference of 5, 2 is added to 100, 100.
        EXPECT_EQ(d.form.pos(), QPoint(105, 102)) << button;
        // The pressed point stays under the pointer: one more step of 1, 1.
        QTest::mouseMove(d.cool, QPoint(11, 11));
        // Mouse positions are relative to the component, which has moved along. 11, 11 is
        // therefore 1, 1 away from the pressed point and not a step back from 15, 12.
        EXPECT_EQ(d.form.pos(), QPoint(106, 103)) << button;
        QTest::mouseRelease(d.cool, button, Qt::NoModifier, QPoint(10, 10));
        ASSERT_EQ(up.size(), 1);
        EXPECT_EQ(up[0][0].value<Qt::MouseButton>(), button);
        EXPECT_EQ(down.size(), 1);
        // While a button drags the window, moves are used up by the drag and not passed on as
        // OnMouseMove.
        EXPECT_EQ(moved.size(), 0);
        // Released: moves no longer drag.
        QTest::mouseMove(d.cool, QPoint(20, 20));
        EXPECT_EQ(d.form.pos(), QPoint(106, 103));
    }
}

TEST_F(CoolForm, NotDraggableLeavesTheWindowWhereItIs) {
    DragFixture d;
    d.cool->setProperty("Draggable", false);
    QSignalSpy up(d.cool, &TCoolForm::OnMouseUp);
    QTest::mousePress(d.cool, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(d.cool, QPoint(15, 12));
    QTest::mouseRelease(d.cool, Qt::LeftButton, Qt::NoModifier, QPoint(15, 12));
    EXPECT_EQ(d.form.pos(), QPoint(100, 100));
    // Without dragging the release is still reported, so OnMouseUp does not depend on "Draggable".
    EXPECT_EQ(up.size(), 1);
}

TEST_F(CoolForm, MouseMovesDoNotReachTheForm) {
    DragFixture d;
    // A form that would see moves the skin let through.
    struct Watcher : QObject {
        int moves = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // Qt passes a mouse event that a child ignores on to its parent, where this filter
            // would count it. Returning false lets the event continue, so watching changes
            // nothing.
            if (e->type() == QEvent::MouseMove) ++moves;
            return false;
        }
    } watcher;
    d.form.installEventFilter(&watcher);
    QTest::mousePress(d.cool, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(d.cool, QPoint(12, 12));
    QTest::mouseRelease(d.cool, Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
    EXPECT_EQ(watcher.moves, 0);
}
