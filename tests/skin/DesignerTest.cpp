// The designer: a form definition opened and saved unchanged, the property
// list with the Mask editor's dialog button, the palette, and the scripted
// modes that make and check the project's stored shapes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "controls/design/LetreroDigitalReg.h"
#include "platform/RegionData.h"
#include "platform/design/PropertyEditor.h"
#include "skin/design/CoolFormReg.h"
#include "skin/design/maskgenerator.h"
#include "skin/ui/CoolForm.h"
#include "tests/skin/ShapeRule.h"
#include "tests/skin/SkinFixtures.h"
#include "tests/support/TestSupport.h"
#include "tools/designer/DesignerWindow.h"
#include "tools/designer/FormDocument.h"
#include "tools/designer/ScriptedModes.h"

using namespace Qt::StringLiterals;
using shape_rule::expectedShape;
using skin_fixtures::transparent;

namespace {

// The directory macro is a string literal joined at compile time, so the forms are read from the
// source tree and not from compiled-in resources. The tests that use it need that tree to be
// present when they run.
QString sourceForms() {
    return QStringLiteral(ZARAVU_SOURCE_DIR "/assets/forms");
}

// A failed open is recorded with EXPECT, which does not stop the caller: the function then returns
// an empty array. The recorded failure still fails the test, even where two such empty results
// compare equal.
QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class Designer : public ::testing::Test {
protected:
    // The registry decides which classes a document can build as live widgets. A class left out
    // here would load as an unknown component, as TNobodyKnows does below, and the casts to
    // TCoolForm would give null.
    void SetUp() override {
        CoolForm::Register(registry);
        LetreroDigital::Register(registry);
    }
    // A copy of a project form in the work folder, so that saving cannot
    // touch the source tree.
    QString copyOfForm(const QString& name) {
        QString path = folder.path() + QLatin1Char('/') + name;
        folder.write(name, readFile(sourceForms() + QLatin1Char('/') + name));
        return path;
    }
    // The format is named outright, so it does not depend on the suffix in `name`. A failed write
    // is reported here instead of showing up later as an unreadable bitmap.
    QString writeBitmap(const QString& name, const QImage& image) {
        QString path = folder.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }

    // Documents and windows are locals of the test bodies and refer to this registry. As a fixture
    // member it outlives them; keep it that way when adding tests.
    design::ComponentRegistry registry;
    testing_support::WorkFolder folder{false};
};

// A fixture form: an embedded picture with a stored shape, and a component
// of a class that the designer does not know, with a binary property.
const char kMixedForm[] =
    "object Probe: TProbe\n"
    "  ClientWidth = 40\n"
    "  ClientHeight = 30\n"
    "  object Other1: TNobodyKnows\n"
    "    Left = 3\n"
    "    Caption = 'It''s #1'#13#10\n"
    "    Data = binary 3 {\n"
    "      0102FF\n"
    "    }\n"
    "    Visible = False\n"
    "  end\n"
    "end\n";

// Two separate paths are compared with the committed bytes: serialize() for the document in memory
// and save() for the file on disk. Saving goes to the copy, while the expected bytes are read from
// the source tree again, so an error in saving cannot alter its own reference.
TEST_F(Designer, EveryProjectFormIsSavedBackByteForByte) {
    const QStringList forms =
        QDir(sourceForms()).entryList({QStringLiteral("*.form")}, QDir::Files);
    // Without these two guards a wrong or empty folder would give an empty list, and the loop
    // would pass without checking a single form.
    ASSERT_FALSE(forms.isEmpty());
    ASSERT_TRUE(forms.contains(QStringLiteral("maskgenerator.form")));
    for (const QString& name : forms) {
        SCOPED_TRACE(name.toStdString());
        FormDocument document(registry);
        const QString path = copyOfForm(name);
        document.load(path);
        EXPECT_EQ(document.serialize(), readFile(sourceForms() + QLatin1Char('/') + name));
        document.save(path);
        EXPECT_EQ(readFile(path), readFile(sourceForms() + QLatin1Char('/') + name));
        // As designed: a stored shape is held, not applied.
        EXPECT_TRUE(document.form()->mask().isEmpty());
        for (const FormDocument::Component& c : document.components()) {
            // The cast gives null for components of other classes, so only skins are examined.
            // Each skin must hold a region even though the form's own mask is empty, so a project
            // form with a skin that has no stored shape fails here.
            if (auto* skin = qobject_cast<TCoolForm*>(c.widget)) {
                EXPECT_TRUE(skin->Designing());
                EXPECT_TRUE(skin->GetRegion()->RegionHandle.has_value());
            }
        }
    }
}

TEST_F(Designer, UnknownComponentsAreKeptAsStored) {
    folder.write(QStringLiteral("mixed.form"), kMixedForm);
    FormDocument document(registry);
    document.load(folder.path() + QStringLiteral("/mixed.form"));
    ASSERT_EQ(document.components().size(), 1u);
    // The class is not registered, so no widget can stand for it and the text must survive by
    // itself. The comparison covers the awkward parts: the doubled quote, the #13#10 codes after
    // the string, the three bytes 0102FF in a binary block, and the property that follows that
    // block.
    EXPECT_FALSE(document.components()[0].known);
    EXPECT_EQ(document.serialize(), QByteArray(kMixedForm));
}

TEST_F(Designer, AnEmbeddedPictureAndItsShapeRoundTrip) {
    // Made through the designer itself: drop a skin, give it a picture and a
    // shape, save; then open the saved file and save it again.
    folder.write(QStringLiteral("empty.form"),
                 "object Small: TSmall\n  ClientWidth = 20\n  ClientHeight = 10\nend\n");
    const QString path = folder.path() + QStringLiteral("/empty.form");
    {
        // The inner block destroys this first document before the file is opened again, so the
        // second one can rely only on what was saved.
        FormDocument document(registry);
        document.load(path);
        auto* skin = qobject_cast<TCoolForm*>(document.addComponent("TCoolForm"));
        ASSERT_NE(skin, nullptr);
        // The saved component is looked up under this name further down, so a change in how
        // dropped components are named breaks the lookup too.
        EXPECT_EQ(skin->objectName(), QStringLiteral("CoolForm1"));
        skin->SetPicture(skin_fixtures::roundedSkin());
        // The shape is put straight into the component without running the generator. This keeps
        // the test to storage alone: a failure here is not about how shapes are generated.
        skin->GetRegion()->RegionHandle =
            expectedShape(skin_fixtures::roundedSkin(), transparent());
        document.save(path);
    }
    const QByteArray saved = readFile(path);
    FormDocument again(registry);
    again.load(path);
    EXPECT_EQ(again.serialize(), saved);
    auto* skin = qobject_cast<TCoolForm*>(again.component("CoolForm1"));
    ASSERT_NE(skin, nullptr);
    // Regions are compared in their stored byte form, which covers the division into rectangles as
    // well as the area.
    EXPECT_EQ(region_data::toStored(skin->GetRegion()->RegionHandle),
              region_data::toStored(expectedShape(skin_fixtures::roundedSkin(), transparent())));
}

TEST_F(Designer, AFormThatCannotBeReadIsAnErrorAndKeepsTheOpenOne) {
    folder.write(QStringLiteral("bad.form"), "object X: TX\n  ClientWidth = \n");
    // Parses, but its picture cannot be read: fails half-way through loading.
    folder.write(QStringLiteral("half.form"),
                 "object H: TH\n  object CoolForm1: TCoolForm\n    Picture.Source = "
                 "'/nowhere/x.bmp'\n  end\nend\n");
    // A good form is loaded first so that there is something to lose. The three names then fail at
    // different stages: bad.form in parsing, missing.form in opening, and half.form after its
    // component has been reached.
    const QString good = copyOfForm(QStringLiteral("maskgenerator.form"));
    FormDocument document(registry);
    document.load(good);
    const QByteArray before = document.serialize();
    for (const char* name : {"bad.form", "missing.form", "half.form"}) {
        EXPECT_THROW(document.load(folder.path() + QLatin1Char('/') + QLatin1String(name)),
                     form_stream::FormError)
            << name;
        EXPECT_EQ(document.path(), good);
        // The path alone could stay right while the components were already replaced. Serializing
        // again shows that the old content is whole, which matters most for half.form, whose
        // component has the same name as the one already open.
        EXPECT_EQ(document.serialize(), before);
    }
}

// The row of a property in the window's list, or -1.
int rowOf(QTableWidget* list, const QString& name) {
    for (int row = 0; row < list->rowCount(); ++row) {
        // A table cell may have no item, so the pointer is tested before its text is read. The
        // comparison is exact, including case, and the first match wins.
        if (list->item(row, 0) && list->item(row, 0)->text() == name) return row;
    }
    return -1;
}

TEST_F(Designer, TheWindowListsThePaletteTheComponentsAndTheirProperties) {
    DesignerWindow window(registry);
    // Both registered classes share one palette page, so two registrations give a single tab. The
    // buttons on it are found by object name, which is the class name.
    ASSERT_EQ(window.palette()->count(), 1);
    EXPECT_EQ(window.palette()->tabText(0), QStringLiteral("Zaravu"));
    QWidget* page = window.palette()->widget(0);
    EXPECT_NE(page->findChild<QToolButton*>(QStringLiteral("TCoolForm")), nullptr);
    EXPECT_NE(page->findChild<QToolButton*>(QStringLiteral("TLetreroDigital")), nullptr);

    ASSERT_TRUE(window.openForm(copyOfForm(QStringLiteral("maskgenerator.form"))));
    ASSERT_EQ(window.componentList()->count(), 1);
    EXPECT_EQ(window.componentList()->item(0)->text(), QStringLiteral("CoolForm1"));
    QTableWidget* list = window.propertyList();
    for (const char* name : {"Mask", "Draggable", "top", "left", "Picture"}) {
        EXPECT_GE(rowOf(list, QString::fromLatin1(name)), 0) << name;
    }
    // A missing row was only reported by the loop above, not fatal. In that case the index is -1,
    // cellWidget gives null, and the assertion below ends the test before the cell is used.
    const int draggable = rowOf(list, QStringLiteral("Draggable"));
    auto* cell = qobject_cast<design::TPropertyEditorCell*>(list->cellWidget(draggable, 1));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->editor()->GetValue(), QByteArray("True"));
    EXPECT_EQ(cell->dialogButton(), nullptr) << "only the Mask has a dialog";
}

TEST_F(Designer, TheMaskDialogButtonRunsTheGeneratorAndSaveStoresTheResult) {
    DesignerWindow window(registry);
    const QString path = copyOfForm(QStringLiteral("maskgenerator.form"));
    // Kept for the first half of the test, in which opening the dialog and closing it again must
    // leave the file's bytes as they were.
    const QByteArray original = readFile(path);
    ASSERT_TRUE(window.openForm(path));
    auto* skin = qobject_cast<TCoolForm*>(window.document().component("CoolForm1"));
    ASSERT_NE(skin, nullptr);
    const int mask = rowOf(window.propertyList(), QStringLiteral("Mask"));
    ASSERT_GE(mask, 0);
    auto* cell =
        qobject_cast<design::TPropertyEditorCell*>(window.propertyList()->cellWidget(mask, 1));
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->dialogButton(), nullptr);

    // Closing with the exclamation mark: the same region, the same bytes.
    QTimer::singleShot(0, [] { FormMaskGenerator->BitBtn2->click(); });
    cell->dialogButton()->click();
    ASSERT_TRUE(window.saveForm());
    EXPECT_EQ(readFile(path), original);

    // Generating with the picked colour: the skin's shape by the rule.
    QTimer::singleShot(0, [] {
        // (QTest takes a null point for the widget's centre.)
        QTest::mouseClick(FormMaskGenerator->Image1, Qt::LeftButton, {}, QPoint(0, 1));
        FormMaskGenerator->BitBtn1->click();
    });
    cell->dialogButton()->click();
    const QImage picture = skin->Picture();
    const QRgb corner = picture.pixel(0, 1);
    ASSERT_TRUE(window.saveForm());
    // The result is read through a new document, so the check covers what reached the file and not
    // what the window still holds in memory.
    FormDocument saved(registry);
    saved.load(path);
    auto* reread = qobject_cast<TCoolForm*>(saved.component("CoolForm1"));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(region_data::toStored(reread->GetRegion()->RegionHandle),
              region_data::toStored(expectedShape(picture, corner)));
    EXPECT_EQ(reread->Picture(), picture);
}

TEST_F(Designer, ThePaletteDropsANewComponentOnTheForm) {
    DesignerWindow window(registry);
    folder.write(QStringLiteral("f.form"),
                 "object F: TF\n  ClientWidth = 20\n  ClientHeight = 10\nend\n");
    ASSERT_TRUE(window.openForm(folder.path() + QStringLiteral("/f.form")));
    EXPECT_EQ(window.componentList()->count(), 0);
    window.palette()->widget(0)->findChild<QToolButton*>(QStringLiteral("TCoolForm"))->click();
    ASSERT_EQ(window.componentList()->count(), 1);
    // A drop also makes the new component the current one, which is why its Mask row can be looked
    // for straight afterwards without selecting anything.
    EXPECT_EQ(window.componentList()->currentItem()->text(), QStringLiteral("CoolForm1"));
    EXPECT_GE(rowOf(window.propertyList(), QStringLiteral("Mask")), 0);
}

// --- The scripted modes ------------------------------------------------------

TEST_F(Designer, SetMaskGeneratesSavesAndDumpMaskWritesTheStoredBytes) {
    const QString form = copyOfForm(QStringLiteral("maskgenerator.form"));
    // Each row differs from the one above it, so no two rows can merge into one rectangle. The
    // fourth row has a gap and gives two runs, the other six give one each: 8 rectangles in all.
    const QImage skin =
        skin_fixtures::picture({u"..####.."_s, u".######."_s, u"########"_s, u"##....##"_s,
                                u"########"_s, u".######."_s, u"..####.."_s});
    const QString bitmap = writeBitmap(QStringLiteral("skin.bmp"), skin);
    const scripted::MaskSummary summary =
        scripted::setMask(registry, form, "CoolForm1", bitmap, transparent());
    const QRegion want = expectedShape(skin, transparent());
    // The full rows reach from x = 0 to 7 and there is something solid in all seven rows, so the
    // bound is the whole 8 by 7 picture.
    EXPECT_EQ(summary.bound, QRect(0, 0, 8, 7));
    const QString out = folder.path() + QStringLiteral("/mask.bin");
    const quint32 n = scripted::dumpMask(form, "CoolForm1", out);
    EXPECT_EQ(readFile(out), region_data::toStored(want));
    EXPECT_EQ(n, summary.storedSize);
    // The stored form is a 32-byte header followed by 16 bytes for each rectangle. With the 8
    // rectangles of this skin that makes 32 + 16 * 8 = 160 bytes.
    EXPECT_EQ(n, 32u + 16u * quint32(summary.rectangles));
    // Only the shape changed: the picture is still the one the form names.
    FormDocument document(registry);
    document.load(form);
    auto* component = qobject_cast<TCoolForm*>(document.component("CoolForm1"));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->PictureSource(), QStringLiteral(":/skin/maskgen.bmp"));
}

TEST_F(Designer, TheProjectsStoredShapesAreThoseTheirSkinsGenerate) {
    // The documented way to make them must reproduce what is committed.
    struct Shape {
        const char* form;
        const char* bitmap;
    };
    // Each form is paired with the bitmap its shape was made from. After a skin is edited, its
    // form must be given a new shape with setMask, or this test fails.
    for (const Shape& s :
         {Shape{"maskgenerator.form", "maskgen.bmp"}, Shape{"Boxes.form", "boxes.bmp"}}) {
        SCOPED_TRACE(s.form);
        // A form that is absent from the tree is passed over without a failure.
        if (!QFile::exists(sourceForms() + QLatin1Char('/') + QString::fromLatin1(s.form)))
            continue;
        const QString form = copyOfForm(QString::fromLatin1(s.form));
        const QByteArray committed = readFile(form);
        // The whole file is compared afterwards, so setMask must reproduce the region and also
        // leave every other byte of the form as it was.
        scripted::setMask(
            registry, form, "CoolForm1",
            QStringLiteral(ZARAVU_SOURCE_DIR "/assets/skin/") + QString::fromLatin1(s.bitmap),
            transparent());
        EXPECT_EQ(readFile(form), committed);
    }
}

TEST_F(Designer, TheScriptedModesRefuseWhatTheyCannotDo) {
    const QString form = copyOfForm(QStringLiteral("maskgenerator.form"));
    const QByteArray before = readFile(form);
    // The file exists but holds no image, so the first case fails in reading the picture and not
    // in finding the file.
    folder.write(QStringLiteral("no.bmp"), "plain text");
    EXPECT_THROW(scripted::setMask(registry, form, "CoolForm1",
                                   folder.path() + QStringLiteral("/no.bmp"), transparent()),
                 std::runtime_error);
    // An unknown component name has its own exception type, in setMask and in dumpMask alike, so a
    // caller can report it as a mistake in the arguments.
    EXPECT_THROW(scripted::setMask(registry, form, "Nobody",
                                   folder.path() + QStringLiteral("/no.bmp"), transparent()),
                 scripted::ScriptError);
    EXPECT_THROW(scripted::dumpMask(form, "Nobody", folder.path() + QStringLiteral("/x")),
                 scripted::ScriptError);
    EXPECT_EQ(readFile(form), before) << "a failed run saves nothing";
}

TEST(DesignerColour, ParsesThreeParts) {
    EXPECT_EQ(scripted::parseColour("90,255,132"), std::optional<QRgb>(qRgb(90, 255, 132)));
    // A space after a comma is accepted. The optional result is what tells black, a valid colour
    // whose parts are all 0, from a failed parse.
    EXPECT_EQ(scripted::parseColour("0, 0, 0"), std::optional<QRgb>(qRgb(0, 0, 0)));
    // In order: no text, too few parts, too many, above 255, below 0, not numbers, and an empty
    // part in the middle, which must not be skipped or read as 0.
    for (const char* bad : {"", "1,2", "1,2,3,4", "256,0,0", "-1,0,0", "a,b,c", "1,,2"}) {
        EXPECT_FALSE(scripted::parseColour(bad).has_value()) << bad;
    }
}

}  // namespace
