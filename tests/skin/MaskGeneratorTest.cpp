// The mask generator: the rows and runs of a generation, the window's size
// and shape around its picture, colour picking, bitmaps of every depth, and
// what happens when input arrives in the middle of a generation.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QtEndian>
#include <memory>

#include "platform/RegionData.h"
#include "skin/design/maskgenerator.h"
#include "skin/ui/CoolForm.h"
#include "tests/skin/ShapeRule.h"
#include "tests/skin/SkinFixtures.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using shape_rule::expectedShape;
using skin_fixtures::picture;
using skin_fixtures::transparent;

namespace {

// Compared as the stored bytes of their normal forms, so that two equal
// point sets kept in different bands still compare equal.
QByteArray stored(const std::optional<QRegion>& region) {
    return region_data::toStored(region);
}

// Each test gets a generator of its own, so panel colour, picture and held region never carry over
// from one test to the next. Within a test they do: a body that generates twice works on the same
// window.
class MaskGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        generator = std::make_unique<TFormMaskGenerator>();
        // Captures the skin's region that SkinRegionData then returns. This comes before a test's
        // first SetBitmap, because setting a picture shapes the window from the captured region; a
        // region changed later takes effect only after another capture.
        generator->SaveOriginalRegionData();
    }

    // Puts a picture in and generates with the given colour in the panel.
    void generate(const QImage& image, std::optional<QRgb> pick, bool preview) {
        // The order matters: picture, colour and preview flag are all in place before the click
        // handler runs. The handler does the whole generation before it returns, so callers read
        // FMaskResult on the next line. Without a pick the panel keeps whatever colour it had.
        generator->Image1->SetBitmap(image);
        if (pick) generator->SetPanelColor(*pick);
        generator->SetPreview(preview);
        generator->SpeedButton3Click(nullptr);
    }

    std::unique_ptr<TFormMaskGenerator> generator;
};

// One picture, drawn as text with a character per pixel: '.' has the transparent colour, 'k' is
// black, 'w' is white and '#' is the red of the skin.
struct RowCase {
    const char* name;
    QStringList rows;
    std::optional<QRgb> pick;  // none: the panel stays black
    // When true, FMaskResult must hold no value at all; an optional holding an empty region would
    // fail.
    bool empty;                // the generation leaves no region
};

class GenerationRows : public MaskGenerator, public ::testing::WithParamInterface<RowCase> {};

TEST_P(GenerationRows, EveryRowIsExactlyThePixelsOfOtherColours) {
    const RowCase& c = GetParam();
    // The case without rows stands for a null image, so the generation is also run with no picture
    // to scan.
    const QImage image = c.rows.isEmpty() ? QImage() : picture(c.rows);
    // Mirrors the panel's starting colour: with no pick the generation cuts black, so the expected
    // shape has to be worked out for black too.
    const QRgb t = c.pick.value_or(qRgb(0, 0, 0));
    // Both passes use one generator and must end in the same region, which shows that painting the
    // preview does not alter what is scanned. The picture is put in again for each pass.
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "with the preview" : "without the preview");
        generator->FMaskResult = QRegion(0, 0, 3, 3);  // a held region is discarded
        generate(image, c.pick, preview);
        if (c.empty) {
            EXPECT_FALSE(generator->FMaskResult.has_value());
            continue;
        }
        ASSERT_TRUE(generator->FMaskResult.has_value());
        // The expected shape comes from the image and the colour alone. For "#.#.#" with '.' cut
        // it has the pixels 0, 2 and 4 of that row.
        EXPECT_EQ(stored(generator->FMaskResult), stored(expectedShape(image, t)));
        EXPECT_FALSE(generator->Generating());
    }
}

// The cases cover runs at both edges, full rows, several runs in a row, a hole, and pictures with
// nothing left. In BlackCutWithoutPick, "kk#kk" keeps only x = 2, "kkkkk" leaves a gap row inside
// the region, and "w#k#w" keeps 0 to 1 and 3 to 4.
INSTANTIATE_TEST_SUITE_P(
    Pictures, GenerationRows,
    ::testing::Values(
        RowCase{"RunAtLeftEdge", {u"##..."_s, u"#...."_s, u"###.."_s}, transparent(), false},
        RowCase{"RunToRightEdge", {u"...##"_s, u"....#"_s, u"..###"_s}, transparent(), false},
        RowCase{"WholeRowsKept", {u"#####"_s, u"#####"_s}, transparent(), false},
        RowCase{"SeveralRunsInARow", {u"#.#.#"_s, u".#.#."_s, u"#.#.#"_s}, transparent(), false},
        RowCase{"RoundedSkinWithHole",
                {u"..######.."_s, u".########."_s, u"##########"_s, u"###..#####"_s,
                 u"###..#####"_s, u"##########"_s, u".########."_s, u"..######.."_s},
                transparent(),
                false},
        RowCase{"BlackCutWithoutPick",
                {u"kk#kk"_s, u"#kkk#"_s, u"kkkkk"_s, u"w#k#w"_s},
                std::nullopt,
                false},
        RowCase{"OnePixelKept", {u"#"_s}, transparent(), false},
        RowCase{"OnePixelCut", {u"."_s}, transparent(), true},
        RowCase{"AllTransparent", {u"....."_s, u"....."_s, u"....."_s}, transparent(), true},
        RowCase{"AllBlackWithoutPick", {u"kkk"_s, u"kkk"_s}, std::nullopt, true},
        RowCase{"EmptyPicture", {}, transparent(), true}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// The picture has a 'k' pixel on purpose: black is a kept colour here, so it must turn white in
// the preview. Row "k..#" becomes white, black, black, white.
TEST_F(MaskGenerator, ThePreviewPaintsKeptPixelsWhiteAndTheRestBlack) {
    const QImage image = picture({u"#.#w"_s, u"k..#"_s, u"...."_s});
    // Shown first, because a window that was never visible would pass the closing check at the end
    // without having been closed.
    generator->show();
    generate(image, transparent(), true);
    const QImage& preview = generator->Image1->Bitmap();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so only red, green and blue decide whether a pixel is
            // kept.
            const bool kept = (image.pixel(x, y) & RGB_MASK) != (transparent() & RGB_MASK);
            EXPECT_EQ(preview.pixel(x, y) & RGB_MASK, kept ? 0xFFFFFFu & RGB_MASK : 0u)
                << "at " << x << ", " << y;
        }
    }
    EXPECT_FALSE(generator->isVisible()) << "the generation closes the window";
}

TEST_F(MaskGenerator, WithoutThePreviewThePictureStaysAsItWas) {
    const QImage image = picture({u"#.#"_s, u"..#"_s});
    generate(image, transparent(), false);
    // Two QImages of different formats never compare equal, so the held bitmap is brought to RGB32
    // before its pixels are compared.
    EXPECT_EQ(generator->Image1->Bitmap().convertToFormat(QImage::Format_RGB32), image);
}

TEST_F(MaskGenerator, PaintedRowsNeitherResizeNorReshapeTheWindow) {
    const QImage image = picture({u"#..#"_s, u".##."_s, u"#..#"_s, u"####"_s});
    // SetBitmap sizes and shapes the window itself, so it has to come before the size and mask set
    // below. That is also why the generate helper is not used here: it would set the picture again
    // and undo them.
    generator->Image1->SetBitmap(image);
    generator->show();
    // A size and shape that a reshaping would undo.
    generator->resize(400, 333);
    const QRegion shape(0, 0, 7, 7);
    generator->setMask(shape);
    int rows = 0;
    // Runs inside the generation, once for each finished row, so the checks see the window while
    // work is still going on. The count afterwards proves that the callback ran for all four rows;
    // without it the checks could pass by never running.
    generator->OnRowDone = [&](int) {
        ++rows;
        EXPECT_EQ(generator->size(), QSize(400, 333));
        EXPECT_EQ(generator->mask(), shape);
        EXPECT_TRUE(generator->Generating());
    };
    generator->SetPanelColor(transparent());
    generator->SpeedButton3Click(nullptr);
    EXPECT_EQ(rows, image.height());
    EXPECT_EQ(generator->size(), QSize(400, 333));
}

// The client size expected for a picture placed at (31, 30): its width plus 31 and its height plus
// 30, each at least 150.
struct SizeCase {
    int width;
    int height;
    QSize client;
};

class ClientArea : public MaskGenerator, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ClientArea, NeverBelowTheSkinAndOtherwiseAroundThePicture) {
    const SizeCase& c = GetParam();
    QImage image(c.width, c.height, QImage::Format_RGB32);
    image.fill(Qt::red);
    // A size of 0 by 0 is given as a null image. The picture control must then have an empty
    // rectangle, still at (31, 30).
    generator->Image1->SetBitmap(c.width > 0 ? image : QImage());
    EXPECT_EQ(generator->size(), c.client);
    EXPECT_EQ(generator->Image1->geometry(), QRect(31, 30, c.width, c.height));
    // The shape: the skin's region united with the picture's rectangle.
    const std::optional<QRegion> skin = region_data::fromRgnData(*generator->SkinRegionData());
    ASSERT_TRUE(skin.has_value());
    // For the case without a picture the added rectangle is empty, so the union is the skin's
    // region alone.
    EXPECT_EQ(stored(generator->mask()), stored(*skin | QRegion(31, 30, c.width, c.height)));
}

// 119 by 120 is the largest picture that still fits in 150 by 150, as 119 + 31 and 120 + 30 are
// both 150. One pixel more each way gives 151 by 151. With 200 by 50 only the width grows, so the
// two directions are limited separately.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ClientArea,
    ::testing::Values(SizeCase{0, 0, {150, 150}}, SizeCase{1, 1, {150, 150}},
                      SizeCase{10, 10, {150, 150}}, SizeCase{119, 120, {150, 150}},
                      SizeCase{120, 121, {151, 151}}, SizeCase{200, 50, {231, 150}},
                      SizeCase{479, 419, {510, 449}}, SizeCase{4000, 3000, {4031, 3030}}));

TEST_F(MaskGenerator, TheSkinRegionIsTakenFromItsOwnSkin) {
    const std::optional<QRegion>& skin = generator->CoolForm1->GetRegion()->RegionHandle;
    ASSERT_TRUE(skin.has_value()) << "the generator's form stores a mask";
    ASSERT_TRUE(generator->SkinRegionData().has_value());
    // The captured data must be byte for byte what the region converts to, and SkinRegionSize is
    // its length in bytes.
    EXPECT_EQ(*generator->SkinRegionData(), region_data::toRgnData(*skin));
    EXPECT_EQ(generator->SkinRegionSize(), quint32(generator->SkinRegionData()->size()));
    EXPECT_EQ(skin->boundingRect(), QRect(0, 0, 150, 150));
    EXPECT_EQ(generator->CoolForm1->Picture().size(), QSize(150, 150));
}

TEST_F(MaskGenerator, WithoutASkinRegionTheWholeRectangleShows) {
    generator->CoolForm1->GetRegion()->RegionHandle.reset();
    // SetUp has already captured the skin's region, so it must be captured again for the removal
    // to be noticed.
    generator->SaveOriginalRegionData();
    EXPECT_FALSE(generator->SkinRegionData().has_value());
    EXPECT_EQ(generator->SkinRegionSize(), 0u);
    // A mask is set first so that an empty one afterwards shows that SetBitmap cleared it. For a
    // widget an empty mask means no mask, and the whole rectangle is visible.
    generator->setMask(QRegion(0, 0, 5, 5));
    generator->Image1->SetBitmap(picture({u"##"_s, u"##"_s}));
    EXPECT_TRUE(generator->mask().isEmpty());
    EXPECT_EQ(generator->size(), QSize(150, 150));
}

TEST_F(MaskGenerator, TheControlsAreAtTheirPlaces) {
    EXPECT_EQ(generator->Panel1->geometry(), QRect(104, 8, 16, 15));
    // The generation cases without a pick count on this starting colour.
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, 0u) << "black at start";
    EXPECT_EQ(generator->Button1->geometry(), QRect(32, 8, 41, 17));
    EXPECT_EQ(generator->Button1->text(), QStringLiteral("Load"));
    EXPECT_EQ(generator->BitBtn1->geometry(), QRect(6, 90, 23, 25));
    EXPECT_EQ(generator->BitBtn2->geometry(), QRect(6, 65, 23, 25));
    EXPECT_TRUE(generator->BitBtn1->text().isEmpty());
    EXPECT_FALSE(generator->BitBtn1->icon().isNull()) << "the tick";
    EXPECT_FALSE(generator->BitBtn2->icon().isNull()) << "the exclamation mark";
    EXPECT_EQ(generator->OpenDialog1->Filter, QStringLiteral("Bitmaps|*.bmp"));
    EXPECT_EQ(generator->CoolForm1->geometry().topLeft(), QPoint(0, 0));
    generator->show();
    EXPECT_EQ(generator->CoolForm1->size(), generator->size()) << "it fills the client area";
    EXPECT_TRUE(generator->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(generator->windowTitle(), QStringLiteral("FormMaskGenerator"));
    EXPECT_EQ(generator->pos(), QPoint(309, 193));
}

TEST_F(MaskGenerator, PressingAnyButtonPicksTheColourUnderThePointer) {
    generator->Image1->SetBitmap(picture({u"#k"_s, u"w."_s}));
    generator->show();
    // (1, 1) is the '.' pixel and (0, 1) below is the 'w' pixel. The two colours differ, so the
    // second press has to replace the first pick. Each press is released before the next one, so
    // no button is still held.
    QTest::mousePress(generator->Image1, Qt::RightButton, {}, QPoint(1, 1));
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, transparent() & RGB_MASK);
    QTest::mouseRelease(generator->Image1, Qt::RightButton, {}, QPoint(1, 1));
    QTest::mousePress(generator->Image1, Qt::MiddleButton, {}, QPoint(0, 1));
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, qRgb(255, 255, 255) & RGB_MASK);
    QTest::mouseRelease(generator->Image1, Qt::MiddleButton, {}, QPoint(0, 1));
}

TEST_F(MaskGenerator, MovingPicksOnlyWithTheLeftButtonHeldAndOnlyOverThePicture) {
    generator->Image1->SetBitmap(picture({u"#k"_s, u"w."_s}));
    const QRgb red = picture({u"#"_s}).pixel(0, 0);
    // The handler is called directly, so the buttons held and the position are exactly those given
    // and do not depend on the real pointer.
    generator->Image1MouseMove(generator->Image1, Qt::NoButton, {}, 1, 0);
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, 0u) << "no button: still black";
    // (0, 0) is red, so a pick made with the wrong button would show on the black panel.
    generator->Image1MouseMove(generator->Image1, Qt::RightButton, {}, 0, 0);
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, 0u) << "right button: still black";
    generator->Image1MouseMove(generator->Image1, Qt::LeftButton, {}, 0, 0);
    EXPECT_EQ(generator->PanelColor() & RGB_MASK, red & RGB_MASK);
    // Leaving the picture keeps the last colour taken inside it.
    for (const QPoint outside : {QPoint(2, 0), QPoint(-1, 1), QPoint(0, 2), QPoint(500, -3)}) {
        // The picture is 2 by 2: x = 2 and y = 2 are the first positions past its right and bottom
        // edges, x = -1 the first before its left edge.
        generator->Image1MouseMove(generator->Image1, Qt::LeftButton, {}, outside.x(), outside.y());
        EXPECT_EQ(generator->PanelColor() & RGB_MASK, red & RGB_MASK);
    }
}

// --- Bitmaps of every depth, read by "Load" ----------------------------------

// A BMP file of the pattern: '.' is colour a, anything else colour b. The
// colours are chosen exactly representable at every depth.
QByteArray bmpFile(const QStringList& rows, int bpp, bool topDown) {
    // Needs at least one row, and all rows as long as the first.
    const int width = int(rows.first().size());
    const int height = int(rows.size());
    const QRgb a = qRgb(0, 255, 0);
    const QRgb b = qRgb(255, 0, 0);
    const int paletteEntries = bpp <= 8 ? (1 << bpp) : 0;
    // Each row of a BMP is padded to a multiple of 4 bytes. A width of 10 takes 4 bytes at 1 bit
    // per pixel, 8 at 4 bits, 20 at 16 bits and 32 at 24 bits.
    const int stride = ((width * bpp + 31) / 32) * 4;
    // The pixels follow the 14-byte file header, the 40-byte info header and the palette of 4
    // bytes an entry: offset 62 at 1 bit per pixel, 118 at 4 bits, 1078 at 8 bits and 54 without a
    // palette.
    const int pixelOffset = 14 + 40 + 4 * paletteEntries;
    // Starting from zeros leaves padding, unused palette entries and the remaining header fields
    // right without writing them. The 1 and 4 bit cases below rely on it too, as they only set
    // bits for colour b.
    QByteArray file(pixelOffset + stride * height, '\0');
    // Writes through a byte pointer, as fields such as the one at offset 2 are not aligned for
    // their type. The byte order is fixed whatever the machine.
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, file.data() + at); };
    auto put32 = [&](int at, qint32 v) { qToLittleEndian(v, file.data() + at); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, qint32(file.size()));
    put32(10, pixelOffset);
    put32(14, 40);
    put32(18, width);
    // A negative height tells the reader that the first row in the file is the top one.
    put32(22, topDown ? -height : height);
    put16(26, 1);
    put16(28, quint16(bpp));
    put32(30, 0);  // BI_RGB
    put32(34, stride * height);
    if (paletteEntries > 0) {
        // Entry 0 is a, entry 1 is b (BGR0).
        file[54 + 0] = char(qBlue(a));
        file[54 + 1] = char(qGreen(a));
        file[54 + 2] = char(qRed(a));
        file[58 + 0] = char(qBlue(b));
        file[58 + 1] = char(qGreen(b));
        file[58 + 2] = char(qRed(b));
    }
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with 4 rows, y = 0 goes to file row 3.
        const int fileRow = topDown ? y : height - 1 - y;
        char* line = file.data() + pixelOffset + fileRow * stride;
        for (int x = 0; x < width; ++x) {
            const bool isA = rows[y][x] == QLatin1Char('.');
            const QRgb c = isA ? a : b;
            switch (bpp) {
                case 1:
                    // The leftmost pixel is the highest bit. For x = 9 this sets 0x40 in byte 1.
                    if (!isA) line[x / 8] = char(line[x / 8] | (0x80 >> (x % 8)));
                    break;
                case 4:
                    // The even pixel of a pair is in the high half of the byte, so palette index 1
                    // is 0x10 there and 0x01 for the odd pixel.
                    if (!isA) line[x / 2] = char(line[x / 2] | (x % 2 ? 0x01 : 0x10));
                    break;
                case 8:
                    line[x] = char(isA ? 0 : 1);
                    break;
                case 16: {
                    // Five bits a channel with red on top: colour b becomes 0x7C00 and colour a
                    // 0x03E0.
                    const quint16 v =
                        quint16(((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3));
                    qToLittleEndian(v, line + 2 * x);
                    break;
                }
                case 24:
                    line[3 * x] = char(qBlue(c));
                    line[3 * x + 1] = char(qGreen(c));
                    line[3 * x + 2] = char(qRed(c));
                    break;
                case 32:
                    // The fourth byte of the pixel stays zero.
                    line[4 * x] = char(qBlue(c));
                    line[4 * x + 1] = char(qGreen(c));
                    line[4 * x + 2] = char(qRed(c));
                    break;
            }
        }
    }
    return file;
}

struct DepthCase {
    int bpp;
    bool topDown;
};

class BitmapDepths : public MaskGenerator, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(BitmapDepths, LoadPickAndGenerateGiveTheDrawnShape) {
    const DepthCase& c = GetParam();
    // Asymmetric top to bottom, so a flipped reading would show.
    const QStringList rows = {u"##.......#"_s, u"..###....."_s, u".........#"_s, u"#.#.#.#.#."_s};
    testing_support::WorkFolder folder(false);
    folder.write(QStringLiteral("p.bmp"), bmpFile(rows, c.bpp, c.topDown));
    // Stands in for the user: it names the file and returns true as an accepted dialog would. It
    // refers to the local folder, which outlives the click that runs it.
    generator->OpenDialog1->Runner = [&](TOpenDialog& dialog) {
        dialog.FileName = folder.path() + QStringLiteral("/p.bmp");
        return true;
    };
    generator->show();
    generator->SpeedButton1Click(nullptr);
    ASSERT_EQ(generator->Image1->Bitmap().size(), QSize(10, 4));
    // The transparent colour as the picture has it on screen: pick it.
    QTest::mousePress(generator->Image1, Qt::LeftButton, {}, QPoint(2, 0));
    // The picked colour is the file's pure green, not transparent(). Only the shape is compared
    // below, so the expected one can be drawn from the same rows in the fixture's own colours.
    QTest::mouseRelease(generator->Image1, Qt::LeftButton, {}, QPoint(2, 0));
    generator->SpeedButton3Click(nullptr);
    ASSERT_TRUE(generator->FMaskResult.has_value());
    EXPECT_EQ(stored(generator->FMaskResult), stored(expectedShape(picture(rows), transparent())));
}

// Each depth is read in both row orders, as the two differ only in the sign of the height and the
// place of the rows.
INSTANTIATE_TEST_SUITE_P(
    Depths, BitmapDepths,
    ::testing::Values(DepthCase{1, false}, DepthCase{1, true}, DepthCase{4, false},
                      DepthCase{4, true}, DepthCase{8, false}, DepthCase{8, true},
                      DepthCase{16, false}, DepthCase{16, true}, DepthCase{24, false},
                      DepthCase{24, true}, DepthCase{32, false}, DepthCase{32, true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) {
        return std::to_string(info.param.bpp) + (info.param.topDown ? "bppTopDown" : "bppBottomUp");
    });

TEST_F(MaskGenerator, ALargePictureIsGeneratedWhole) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(transparent());
    // Sparse single pixels on every seventh row, starting at a shifting column: row 7 starts at x
    // = 7, row 14 at x = 1. The rows between stay empty, so many separate one-row bands arise.
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = y % 13; x < image.width(); x += 29) image.setPixel(x, y, qRgb(1, 2, 3));
    }
    // Row 2999 is not a multiple of 7, so this is its only kept pixel. It pins the bounding
    // rectangle to the last column and row.
    image.setPixel(3999, 2999, qRgb(1, 2, 3));
    generator->show();
    generate(image, transparent(), true);
    ASSERT_TRUE(generator->FMaskResult.has_value());
    // The shape drawn pixel by pixel is exactly the kept pixels.
    QImage drawn(image.size(), QImage::Format_Grayscale8);
    drawn.fill(0);
    // Adds one for each rectangle that covers a pixel, so overlapping rectangles would give 2 and
    // fail just as a missing pixel would. The bounds are inclusive because bottom() and right()
    // are the last pixels inside a QRect.
    for (const QRect& r : *generator->FMaskResult) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uchar* line = drawn.scanLine(y);
            for (int x = r.left(); x <= r.right(); ++x) line[x] = uchar(line[x] + 1);
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        // The image is RGB32, one QRgb for each pixel, so a whole line can be read directly. With
        // 12 million pixels this matters.
        const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const uchar* shape = drawn.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar want = (source[x] & RGB_MASK) == (transparent() & RGB_MASK) ? 0 : 1;
            // Stops at the first wrong pixel instead of reporting up to millions of them.
            if (shape[x] != want) FAIL() << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(generator->FMaskResult->boundingRect().bottomRight(), QPoint(3999, 2999));
}

}  // namespace
