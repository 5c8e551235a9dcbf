// The mask editor with its generator: what the component ends with after
// each way of closing, the registration, the error paths, and input that
// arrives between the rows of a generation.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "platform/RegionData.h"
#include "platform/design/DesignRegistry.h"
#include "platform/design/PropertyEditor.h"
#include "skin/design/CoolFormReg.h"
#include "skin/design/MaskEditor.h"
#include "skin/design/maskgenerator.h"
#include "skin/ui/CoolForm.h"
#include "tests/skin/ShapeRule.h"
#include "tests/skin/SkinFixtures.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using shape_rule::expectedShape;
using skin_fixtures::picture;
using skin_fixtures::roundedSkin;
using skin_fixtures::transparent;

namespace {

// Comparing stored bytes checks the division into rectangles as well as the area, which is
// stricter than comparing two regions for equality.
QByteArray stored(const std::optional<QRegion>& region) {
    return region_data::toStored(region);
}

// If the property were renamed, the index would be -1 and the result an invalid QMetaProperty, so
// the tests would fail through the editor and not at this lookup.
QMetaProperty maskProperty() {
    const QMetaObject& meta = TCoolForm::staticMetaObject;
    return meta.property(meta.indexOfProperty("Mask"));
}

// A designed form with a skin component, and the editor of its Mask.
class MaskEditorFlow : public ::testing::Test {
protected:
    // The component is put into design mode before it gets its parent, so it never acts as a
    // running skin on the form. The editor comes last because it is made for a component that
    // already exists.
    void SetUp() override {
        form = std::make_unique<QWidget>();
        skin = new TCoolForm();
        skin->SetDesigning(true);
        skin->SetParent(form.get());
        skin->SetPicture(roundedSkin());
        editor = std::make_unique<TCoolMaskEditor>(skin, maskProperty());
    }
    void TearDown() override {
        // Destroying the editor also destroys the shared generator window. Checking the global
        // pointer here, after every test, keeps one test's generator from leaking into the next.
        editor.reset();
        EXPECT_EQ(FormMaskGenerator, nullptr);
    }

    // Runs Edit; `whileShown` acts on the shown generator, then must close it.
    void edit(const std::function<void(TFormMaskGenerator&)>& whileShown) {
        bool ran = false;
        // Edit() blocks in the dialog's own event loop, so the action is queued first and runs
        // once that loop has started. An action that does not close the generator leaves Edit()
        // waiting for ever.
        QTimer::singleShot(0, [&] {
            // Inside the lambda a failed ASSERT returns only from the lambda. `ran` then stays
            // false, and the check after Edit() reports that the action was not carried out.
            ASSERT_NE(FormMaskGenerator, nullptr);
            EXPECT_TRUE(FormMaskGenerator->isVisible());
            EXPECT_TRUE(FormMaskGenerator->isModal());
            ran = true;
            whileShown(*FormMaskGenerator);
        });
        editor->Edit();
        EXPECT_TRUE(ran);
        // The window is hidden after an edit but not destroyed, so tests may still look at it and
        // a later edit finds the same one.
        ASSERT_NE(FormMaskGenerator, nullptr);
        EXPECT_FALSE(FormMaskGenerator->isVisible());
    }

    // Returns a reference to the component's own region, so tests can set or clear it directly as
    // well as read it.
    std::optional<QRegion>& held() { return skin->GetRegion()->RegionHandle; }

    std::unique_ptr<QWidget> form;
    // A plain pointer that the editor also works with. TearDown therefore removes the editor while
    // the form and the component are still there.
    TCoolForm* skin = nullptr;
    std::unique_ptr<TCoolMaskEditor> editor;
};

TEST_F(MaskEditorFlow, TheEditorIsADialogEditorNamedMask) {
    EXPECT_EQ(editor->GetAttributes(), design::TPropertyAttributes(design::paDialog));
    EXPECT_EQ(editor->getname(), QByteArray("Mask"));
    // The text shown is a fixed type name in brackets; the region itself is changed only through
    // the dialog.
    EXPECT_EQ(editor->GetValue(), QByteArray("(TRegionType)"));
}

TEST_F(MaskEditorFlow, ClosingWithoutGeneratingGivesBackTheVeryRegion) {
    // Two separate rectangles are used so that giving back only the bounding rectangle, or only
    // the first part, would be noticed.
    const QRegion original = QRegion(2, 1, 5, 3) + QRegion(0, 6, 1, 1);
    held() = original;
    edit([](TFormMaskGenerator& g) {
        EXPECT_EQ(g.FMaskResult, std::optional<QRegion>(QRegion(2, 1, 5, 3) + QRegion(0, 6, 1, 1)));
        g.BitBtn2->click();
    });
    ASSERT_TRUE(held().has_value());
    EXPECT_EQ(*held(), original);
    EXPECT_EQ(skin->Picture(), roundedSkin());
}

TEST_F(MaskEditorFlow, ClosingWithoutGeneratingLeavesNoRegionWhenThereWasNone) {
    held().reset();
    edit([](TFormMaskGenerator& g) {
        EXPECT_FALSE(g.FMaskResult.has_value());
        // This goes through the window's ordinary close and not through BitBtn2 as above. Both
        // ways must give back what was there before, here no region at all.
        g.close();
    });
    EXPECT_FALSE(held().has_value());
}

TEST_F(MaskEditorFlow, GeneratingGivesTheComponentTheShapeOfItsPicture) {
    // A region of a single pixel that the picture cannot produce, so a result left over from
    // before is easily told from a generated one.
    held() = QRegion(0, 0, 1, 1);
    edit([](TFormMaskGenerator& g) {
        // QImage counts images of different formats as different, so the bitmap is converted to
        // the format of the fixture picture first.
        EXPECT_EQ(g.Image1->Bitmap().convertToFormat(QImage::Format_RGB32), roundedSkin());
        EXPECT_TRUE(g.OpenDialog1->FileName.isEmpty());
        // Pick the transparent colour in a corner, then tick.
        // (QTest takes a null point for the widget's centre.)
        QTest::mouseClick(g.Image1, Qt::LeftButton, {}, QPoint(0, 1));
        g.BitBtn1->click();
    });
    const QRegion want = expectedShape(roundedSkin(), transparent());
    ASSERT_TRUE(held().has_value());
    EXPECT_EQ(stored(held()), stored(want));
    EXPECT_EQ(skin->Picture(), roundedSkin()) << "the component's picture is not touched";
}

TEST_F(MaskEditorFlow, AnAllTransparentPictureLeavesNoRegion) {
    // No pixel is solid, so the generator finds nothing to keep. The result must be no region at
    // all and not an empty one, and the old 2 by 2 region must be gone.
    skin->SetPicture(picture({u"..."_s, u"..."_s}));
    held() = QRegion(0, 0, 2, 2);
    edit([](TFormMaskGenerator& g) {
        g.SetPanelColor(transparent());
        g.BitBtn1->click();
    });
    EXPECT_FALSE(held().has_value());
}

TEST_F(MaskEditorFlow, TheGeneratorLivesFromTheFirstEditUntilTheEditorGoes) {
    EXPECT_EQ(FormMaskGenerator, nullptr);
    edit([](TFormMaskGenerator& g) { g.BitBtn2->click(); });
    // A QPointer turns null when its object is destroyed, which lets the end of the test see the
    // deletion without touching freed memory.
    QPointer<TFormMaskGenerator> first = FormMaskGenerator;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent(), nullptr) << "no owner";
    // A second edit finds the same window with the colour it was left with,
    // and a cleared file name.
    first->SetPanelColor(qRgb(1, 2, 3));
    // A file name left over here would be loaded again by the next generation, so every edit must
    // begin with it cleared.
    first->OpenDialog1->FileName = QStringLiteral("/nowhere/old.bmp");
    edit([](TFormMaskGenerator& g) {
        EXPECT_EQ(g.PanelColor() & RGB_MASK, qRgb(1, 2, 3) & RGB_MASK);
        EXPECT_TRUE(g.OpenDialog1->FileName.isEmpty());
        g.BitBtn2->click();
    });
    EXPECT_EQ(FormMaskGenerator, first.data());
    editor.reset();
    EXPECT_FALSE(first) << "the editor's destructor destroys the generator";
    EXPECT_EQ(FormMaskGenerator, nullptr);
}

TEST_F(MaskEditorFlow, AnUnreadableFileAtLoadIsReportedAndChangesNothing) {
    testing_support::WorkFolder folder(false);
    folder.write(QStringLiteral("note.bmp"), "this is no bitmap\r\n");
    testing_support::MessageBoxCatcher boxes;
    const QRegion original(1, 1, 3, 3);
    held() = original;
    edit([&](TFormMaskGenerator& g) {
        g.OpenDialog1->Runner = [&](TOpenDialog& dialog) {
            dialog.FileName = folder.path() + QStringLiteral("/note.bmp");
            return true;
        };
        const QSize before = g.size();
        g.Button1->click();
        boxes.closeOpen();
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(g.Image1->Bitmap().convertToFormat(QImage::Format_RGB32), roundedSkin());
        EXPECT_EQ(g.size(), before);
        EXPECT_TRUE(g.isVisible()) << "the program goes on";
        g.BitBtn2->click();
    });
    boxes.closeOpen();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().contains(QStringLiteral("note.bmp")));
    EXPECT_EQ(held(), std::optional<QRegion>(original));
}

TEST_F(MaskEditorFlow, AnUnreadableFileAtTheReloadLeavesTheComponentWithoutRegion) {
    testing_support::WorkFolder folder(false);
    folder.write(QStringLiteral("gone.bmp"), QByteArray("BM") + QByteArray(40, 'x'));
    testing_support::MessageBoxCatcher boxes;
    held() = QRegion(1, 1, 3, 3);
    edit([&](TFormMaskGenerator& g) {
        g.OpenDialog1->FileName = folder.path() + QStringLiteral("/gone.bmp");
        g.BitBtn1->click();
        boxes.closeOpen();
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_FALSE(g.FMaskResult.has_value()) << "released before the reload";
        EXPECT_TRUE(g.Generating()) << "left set, as the error struck mid-way";
        EXPECT_TRUE(g.isVisible());
        // With the flag left set, a new picture no longer reshapes the window.
        const QSize before = g.size();
        g.Image1->SetBitmap(QImage(400, 300, QImage::Format_RGB32));
        EXPECT_EQ(g.size(), before);
        g.BitBtn2->click();
    });
    boxes.closeOpen();
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_FALSE(held().has_value());
}

// --- Input between the rows of a generation ----------------------------------

class BetweenRows : public ::testing::Test {
protected:
    // The window is shown directly, without an editor or a modal loop, so a test can call the
    // handlers itself and check the state afterwards.
    void SetUp() override {
        generator = std::make_unique<TFormMaskGenerator>();
        generator->SaveOriginalRegionData();
        generator->Image1->SetBitmap(image);
        generator->SetPanelColor(transparent());
        generator->show();
    }
    // Runs `between` once, from the event loop, after the given row.
    void generateWith(int afterRow, const std::function<void()>& between) {
        // The handler stays in OnRowDone after this function returns, so `afterRow` and `between`
        // are captured by value and not by reference.
        generator->OnRowDone = [=, this](int y) {
            if (y == afterRow)
                QMetaObject::invokeMethod(generator.get(), between, Qt::QueuedConnection);
        };
        // Returns only when the generation is over, so the caller can check the final state on the
        // next line.
        generator->SpeedButton3Click(nullptr);
    }
    void expectTheShapeOfThePicture() {
        ASSERT_TRUE(generator->FMaskResult.has_value());
        EXPECT_EQ(stored(generator->FMaskResult), stored(expectedShape(image, transparent())));
        EXPECT_FALSE(generator->isVisible());
        EXPECT_FALSE(generator->Generating());
    }

    const QImage image =
        picture({u"..##.."_s, u".####."_s, u"######"_s, u"#.##.#"_s, u"######"_s, u".#..#."_s});
    std::unique_ptr<TFormMaskGenerator> generator;
};

TEST_F(BetweenRows, ALoadIsRefusedUntilTheGenerationEnds) {
    testing_support::WorkFolder folder(false);
    QImage other(40, 40, QImage::Format_RGB32);
    other.fill(Qt::blue);
    other.save(folder.path() + QStringLiteral("/other.bmp"), "BMP");
    bool asked = false;
    // Records whether the file dialog was reached. Were it reached, the blue 40 by 40 picture
    // would replace the 6 by 6 one and both later checks would fail.
    generator->OpenDialog1->Runner = [&](TOpenDialog& dialog) {
        asked = true;
        dialog.FileName = folder.path() + QStringLiteral("/other.bmp");
        return true;
    };
    generateWith(1, [&] {
        EXPECT_FALSE(generator->Button1->isEnabled());
        // A disabled button ignores click(), so this alone would test only the button. The direct
        // call that follows shows that the handler itself refuses as well.
        generator->Button1->click();
        generator->SpeedButton1Click(nullptr);
    });
    EXPECT_FALSE(asked);
    expectTheShapeOfThePicture();
    EXPECT_TRUE(generator->Button1->isEnabled());
    EXPECT_EQ(generator->Image1->Bitmap().size(), image.size());
}

TEST_F(BetweenRows, AColourPickChangesThePanelButNotTheRunningGeneration) {
    generateWith(2, [&] {
        // Row 5 is not yet painted: its first pixel still has the colour T.
        QTest::mouseClick(generator->Image1, Qt::LeftButton, {}, QPoint(2, 5));
    });
    expectTheShapeOfThePicture();
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, transparent() & RGB_MASK);
    // The preview has painted over the picture in black and white, so it must be set again before
    // the second run.
    generator->Image1->SetBitmap(image);
    generateWith(1, [&] {
        // Pixel (1, 5) is solid and its row is still unpainted after row 1. The panel takes the
        // solid colour, yet the shape is still the one for the transparent colour, so the
        // generation works with the colour it started with.
        generator->Image1MouseDown(generator->Image1, Qt::LeftButton, Qt::LeftButton, {}, 1, 5);
    });
    expectTheShapeOfThePicture();
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, picture({u"#"_s}).pixel(0, 0) & RGB_MASK);
}

TEST_F(BetweenRows, ACloseRequestTakesEffectWhenTheGenerationHasFinished) {
    // -1 means that no close request has been made yet; from 0 on, the value counts the rows
    // finished after it.
    int rowsAfterClose = -1;
    generator->OnRowDone = [&](int y) {
        if (y == 0) {
            QMetaObject::invokeMethod(
                generator.get(),
                [&] {
                    // Three ways of closing are tried one after another, and the window must still
                    // be visible after all of them.
                    generator->close();
                    generator->BitBtn2->click();
                    generator->SpeedButton2Click(nullptr);
                    EXPECT_TRUE(generator->isVisible());
                    rowsAfterClose = 0;
                },
                Qt::QueuedConnection);
        } else if (rowsAfterClose >= 0) {
            ++rowsAfterClose;
        }
    };
    generator->SpeedButton3Click(nullptr);
    // The picture has 6 rows and the request arrives after row 0, so rows 1 to 5 are counted,
    // which makes 5.
    EXPECT_EQ(rowsAfterClose, image.height() - 1) << "every row after the request was scanned";
    expectTheShapeOfThePicture();
}

TEST_F(BetweenRows, ASecondTickDoesNotStartAnotherGeneration) {
    // The second call comes while the first is still running. If it started again on the
    // half-painted preview, the black and white pixels would spoil the shape that is compared
    // next.
    generateWith(0, [&] { generator->SpeedButton3Click(nullptr); });
    expectTheShapeOfThePicture();
}

// --- Registration ------------------------------------------------------------

TEST(CoolFormRegistration, PutsTheComponentOnItsPageAndTheEditorOnMask) {
    design::ComponentRegistry registry;
    CoolForm::Register(registry);
    const design::ComponentClass* cls = registry.find("TCoolForm");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->page, QByteArray(CoolForm::PalettePage));
    EXPECT_EQ(registry.pages(), QByteArrayList{QByteArray("Zaravu")});

    QWidget form;
    QWidget* created = registry.create("TCoolForm", &form);
    auto* component = qobject_cast<TCoolForm*>(created);
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->Designing()) << "made by the designer, so in design mode";
    EXPECT_EQ(component->parentWidget(), &form);

    const design::PropertyEditorFactory factory =
        registry.findPropertyEditor(*component, maskProperty());
    ASSERT_TRUE(factory);
    QWidget host;
    // The cell has `host` as its parent and is also held by the unique_ptr. Being declared after
    // `host`, it is destroyed first and takes itself off the parent's list, so it is not deleted
    // twice.
    std::unique_ptr<QWidget> cell(factory(component, maskProperty(), &host));
    auto* editorCell = qobject_cast<design::TPropertyEditorCell*>(cell.get());
    ASSERT_NE(editorCell, nullptr);
    EXPECT_NE(qobject_cast<TCoolMaskEditor*>(editorCell->editor()), nullptr);
    EXPECT_NE(editorCell->dialogButton(), nullptr);

    // Only "Mask": no other property of the component has an editor.
    for (const QMetaProperty& property : design::publishedProperties(TCoolForm::staticMetaObject)) {
        if (QByteArray(property.name()) == "Mask") continue;
        EXPECT_FALSE(registry.findPropertyEditor(*component, property)) << property.name();
    }
}

TEST(CoolFormRegistration, DroppingOnAPanelReportsTheErrorAndLeavesNothing) {
    design::ComponentRegistry registry;
    CoolForm::Register(registry);
    QWidget form;
    QWidget* panel = new QWidget(&form);
    try {
        registry.create("TCoolForm", panel);
        // Reached only if create() did not throw. An exception of a type other than runtime_error
        // is not caught here, and GoogleTest reports it as a failure by itself.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Drop the CoolForm on a FORM!");
    }
    // The component may already exist when the parent is refused, so the test makes sure that none
    // is left behind as a child of the panel.
    EXPECT_TRUE(panel->findChildren<TCoolForm*>().isEmpty());
}

}  // namespace
