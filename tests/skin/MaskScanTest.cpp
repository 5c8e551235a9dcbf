/*
 * Checks how the pixels of a picture become a region: rowRuns turns one row into rectangles one
 * pixel high, MaskBuilder joins rows given to it into bands, and maskRegion does this for a whole
 * picture. Results are compared on two levels, by area alone and by the exact list of rectangles,
 * since a stored region's bytes depend on how the area is split. The expected regions are written
 * out by hand or united run by run with QRegion, from the row scan's own runs or straight from the
 * pixels. Later tests feed the builder rows out of order, overlapping runs and requests for the
 * region midway.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <optional>

#include "platform/RegionData.h"
#include "skin/MaskScan.h"
#include "tests/skin/SkinFixtures.h"

using namespace Qt::StringLiterals;
using skin_fixtures::picture;
using skin_fixtures::transparent;

namespace {

// Flattens runs to pairs of left and exclusive right edge, so QRect(2, 0, 3, 1) gives 2, 5. The
// width is added because QRect::right() is the last pixel inside, here 4.
QList<int> spans(const QList<QRect>& runs) {
    QList<int> out;
    for (const QRect& r : runs) {
        EXPECT_EQ(r.height(), 1);
        out << r.left() << r.left() + r.width();
    }
    return out;
}

// The union built the plain way, one rectangle at a time.
QRegion unitedOneByOne(const QImage& image) {
    // Takes its runs from rowRuns, so comparing with it tests the joining of rows, not the scan of
    // a row.
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        for (const QRect& run : mask_scan::rowRuns(image, y, transparent())) region += run;
    }
    return region;
}

// Same pixels, whatever the rectangles (QRegion's == compares rectangles).
bool sameArea(const QRegion& a, const QRegion& b) {
    return a.xored(b).isEmpty();
}

}  // namespace

// A run is bounded by the transparent colour alone, not by changes among the other colours: in
// "kkw..www##" black and white share the run 0 to 3, and white and red the run 5 to 10.
TEST(MaskScan, EveryMaximalRunOfARowIsOneRectangle) {
    struct Case {
        const char* row;
        QList<int> spans;  // left, exclusive right, ...
    };
    const Case cases[] = {
        {"..........", {}},
        {"##########", {0, 10}},
        {"#.........", {0, 1}},
        {".........#", {9, 10}},
        {"..###..##.", {2, 5, 7, 9}},
        {"#.#.#.#.#.", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"kkw..www##", {0, 3, 5, 10}},
    };
    for (const Case& c : cases) {
        const QImage image = picture({QString::fromLatin1(c.row)});
        EXPECT_EQ(spans(mask_scan::rowRuns(image, 0, transparent())), c.spans) << c.row;
    }
}

TEST(MaskScan, ColoursAreComparedExactlyOnRgbOnly) {
    // ARGB32, so that the pixel at x = 2 can carry an alpha of 0. Pixels 1 and 3 each differ from
    // the transparent colour by one in a single channel, and both must be kept.
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, transparent());
    image.setPixel(1, 0, qRgb(90, 255, 133));      // one step off: kept
    image.setPixel(2, 0, qRgba(90, 255, 132, 0));  // same colour, no alpha: cut
    image.setPixel(3, 0, qRgb(91, 255, 132));
    EXPECT_EQ(spans(mask_scan::rowRuns(image, 0, transparent())), (QList<int>{1, 2, 3, 4}));
    // Black as the transparent colour cuts black pixels only.
    const QImage mixed = picture({u"k#k.w"_s});
    // With black cut, '.' is a colour like any other: x = 3 and x = 4 form one kept run.
    EXPECT_EQ(spans(mask_scan::rowRuns(mixed, 0, qRgb(0, 0, 0))), (QList<int>{1, 2, 3, 5}));
}

TEST(MaskScan, OtherPixelFormatsScanTheSame) {
    const QImage skin = skin_fixtures::roundedSkin();
    // RGB888 has three bytes a pixel, so its lines cannot be read as 32-bit values, yet the runs
    // must be the same.
    const QImage rgb888 = skin.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < skin.height(); ++y) {
        EXPECT_EQ(mask_scan::rowRuns(rgb888, y, transparent()),
                  mask_scan::rowRuns(skin, y, transparent()));
    }
}

TEST(MaskScan, TheRegionIsTheUnionOfTheRuns) {
    const QImage skin = skin_fixtures::roundedSkin();
    const QRegion region = mask_scan::maskRegion(skin, transparent());
    EXPECT_TRUE(sameArea(region, unitedOneByOne(skin)));
    // Built once, already in the normal form: the rectangles are those that
    // the stored format asks for, so the stored bytes are the same.
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              region_data::normalForm(unitedOneByOne(skin)));
    EXPECT_EQ(region_data::toRgnData(region), region_data::toRgnData(unitedOneByOne(skin)));
    for (int y = 0; y < skin.height(); ++y) {
        for (int x = 0; x < skin.width(); ++x) {
            // Asks for every pixel on its own, as a check that uses neither the runs nor the
            // normal form.
            EXPECT_EQ(region.contains(QPoint(x, y)), skin.pixel(x, y) != transparent())
                << x << "," << y;
        }
    }
    EXPECT_EQ(region.boundingRect(), QRect(0, 0, 10, 8));
}

TEST(MaskScan, OnePixelRowsMergeIntoBands) {
    // 8 rows of runs become 5 bands: the two rows of each corner and the hole
    // rows stay apart, the equal middle rows merge.
    const QRegion region = mask_scan::maskRegion(skin_fixtures::roundedSkin(), transparent());
    // Seven bands in eight rectangles. Rows 3 and 4, beside the hole, are the only neighbours with
    // the same runs, so they share two rectangles of height 2.
    const QList<QRect> expected = {{2, 0, 6, 1}, {1, 1, 8, 1},  {0, 2, 10, 1}, {0, 3, 3, 2},
                                   {5, 3, 5, 2}, {0, 5, 10, 1}, {1, 6, 8, 1},  {2, 7, 6, 1}};
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()), expected);

    // Three equal rows become one rectangle of height 3, and the empty row after them adds
    // nothing.
    const QRegion block =
        mask_scan::maskRegion(picture({u".##."_s, u".##."_s, u".##."_s, u"...."_s}), transparent());
    EXPECT_EQ(QList<QRect>(block.begin(), block.end()), QList<QRect>{QRect(1, 0, 2, 3)});
}

// The empty row 1 ends the first band, so row 2 starts a new one although its run equals that of
// row 0. Row 3 then extends it to QRect(0, 2, 2, 2).
TEST(MaskScan, EqualRowsApartStayApart) {
    const QImage image = picture({u"##.."_s, u"...."_s, u"##.."_s, u"##.."_s});
    const QRegion region = mask_scan::maskRegion(image, transparent());
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              (QList<QRect>{QRect(0, 0, 2, 1), QRect(0, 2, 2, 2)}));
    EXPECT_TRUE(sameArea(region, unitedOneByOne(image)));
}

TEST(MaskScan, APictureOfOnlyTheTransparentColourGivesAnEmptyRegion) {
    EXPECT_TRUE(mask_scan::maskRegion(picture({u"..."_s, u"..."_s}), transparent()).isEmpty());
    // A null image has no rows to scan and must give an empty region as well.
    EXPECT_TRUE(mask_scan::maskRegion(QImage(), transparent()).isEmpty());
}

// Row 1 comes after row 3, so the builder cannot count on rising row numbers. Only the area is
// compared here, not the rectangles.
TEST(MaskScan, RowsGivenOutOfOrderStillUnite) {
    mask_scan::MaskBuilder builder;
    builder.addRow(3, {QRect(0, 3, 2, 1)});
    builder.addRow(1, {QRect(4, 1, 1, 1)});
    builder.addRow(4, {QRect(0, 4, 2, 1)});
    EXPECT_TRUE(sameArea(builder.region(), QRegion(0, 3, 2, 2) + QRegion(4, 1, 1, 1)));
}

TEST(MaskScan, ABiggerPictureMatchesThePlainUnion) {
    // A pseudo-random picture with many bands, runs and merges.
    QImage image(97, 61, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Rows 3, 10, 17 and so on copy the row above, which makes bands of more than one row
            // certain.
            if (y % 7 == 3 && y > 0) {
                image.setPixel(x, y, image.pixel(x, y - 1));  // some equal neighbouring rows
                continue;
            }
            // The unsigned product wraps around, which is well defined, so the picture is the same
            // on every run and machine.
            seed = seed * 1103515245u + 12345u;
            // Uses the upper bits, since the low bits of such a generator repeat after short
            // periods. About a third of the pixels are cut.
            image.setPixel(x, y, (seed >> 16) % 3 == 0 ? transparent() : qRgb(10, 20, 30));
        }
    }
    const QRegion region = mask_scan::maskRegion(image, transparent());
    EXPECT_TRUE(sameArea(region, unitedOneByOne(image)));
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              region_data::normalForm(unitedOneByOne(image)));
}

namespace {

// Exposes how a region is split, in QRegion's own order, for comparison with the list that
// normalForm returns.
QList<QRect> rectsOf(const QRegion& region) {
    return QList<QRect>(region.begin(), region.end());
}

// Random runs, with some rows repeating the row above, so that bands of one
// and of several rows, one-rectangle bands over wider ones and empty rows
// all occur.
QImage randomPicture(int width, int height, int cutPercent, int repeatPercent, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // The same seed gives the same picture, so a failing case can be run again.
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // bounded(100) gives 0 to 99, so a percentage of 0 never repeats a row and 50 repeats
        // about half. Row 0 has none above it and is always drawn.
        if (y > 0 && int(random.bounded(100)) < repeatPercent) {
            std::copy_n(reinterpret_cast<const QRgb*>(image.constScanLine(y - 1)), width, line);
            continue;
        }
        for (int x = 0; x < width; ++x)
            line[x] = int(random.bounded(100)) < cutPercent ? transparent() : qRgb(10, 20, 30);
    }
    return image;
}

// The union built from the pixels themselves, one pixel read at a time, so
// that it shares nothing with the row scan.
QRegion unitedPixelByPixel(const QImage& image) {
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            if ((image.pixel(x, y) & RGB_MASK) == (transparent() & RGB_MASK)) {
                ++x;
                continue;
            }
            // The inner loop stops at a cut pixel or at the end of the row, so each run is as long
            // as possible. In ".##." the start is 1 and x ends at 3, giving a rectangle 2 wide.
            const int start = x;
            while (x < image.width() &&
                   (image.pixel(x, y) & RGB_MASK) != (transparent() & RGB_MASK))
                ++x;
            region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

}  // namespace

TEST(MaskScan, ARowOfMoreRunsThanOneBlockKeepsThemAll) {
    // 300 single pixels at the even columns, then a run of two that reaches the edge: 301 runs,
    // the last from 600 to 602. Losing or splitting runs partway through the row would change the
    // list.
    const QImage image = picture({QStringLiteral("#.").repeated(300) + QStringLiteral("##")});
    QList<int> expected;
    for (int i = 0; i < 300; ++i) expected << 2 * i << 2 * i + 1;
    expected << 600 << 602;
    EXPECT_EQ(spans(mask_scan::rowRuns(image, 0, transparent())), expected);
}

TEST(MaskScan, RandomPicturesGiveThePlainUnionInNormalFormAndItsBytes) {
    struct Case {
        int width, height, cutPercent, repeatPercent;
    };
    // The last one has rows of more runs than the row scan gathers at once.
    const Case cases[] = {
        {1, 1, 50, 0},   {1, 30, 50, 40},  {7, 40, 50, 50},   {64, 48, 30, 30}, {64, 48, 80, 20},
        {40, 60, 5, 40}, {33, 90, 95, 60}, {300, 20, 50, 10}, {1500, 4, 50, 0},
    };
    for (const Case& c : cases) {
        for (quint32 seed = 1; seed <= 4; ++seed) {
            const QImage image =
                randomPicture(c.width, c.height, c.cutPercent, c.repeatPercent, seed);
            const QRegion region = mask_scan::maskRegion(image, transparent());
            const QRegion plain = unitedPixelByPixel(image);
            const QString which = QStringLiteral("%1 x %2, %3% cut, %4% repeated, seed %5")
                                      .arg(c.width)
                                      .arg(c.height)
                                      .arg(c.cutPercent)
                                      .arg(c.repeatPercent)
                                      .arg(seed);
            // Area first, as a fatal check: if the pixels are wrong, comparing rectangles and
            // bytes says nothing more.
            ASSERT_TRUE(sameArea(region, plain)) << which.toStdString();
            EXPECT_EQ(rectsOf(region), region_data::normalForm(plain)) << which.toStdString();
            EXPECT_EQ(region.boundingRect(), plain.boundingRect()) << which.toStdString();
            const QByteArray bytes = region_data::toRgnData(region);
            EXPECT_EQ(bytes, region_data::toRgnData(plain)) << which.toStdString();
            // Reading the bytes back must give the same rectangles in the same order, not just the
            // same area.
            const std::optional<QRegion> stored = region_data::fromRgnData(bytes);
            ASSERT_TRUE(stored.has_value()) << which.toStdString();
            EXPECT_EQ(rectsOf(*stored), rectsOf(region)) << which.toStdString();
        }
    }
}

TEST(MaskScan, TheRegionCanBeTakenMidwayAndTheRowsGoOn) {
    const QImage image =
        picture({u"#..##"_s, u"#..##"_s, u"#..##"_s, u"#..##"_s, u".###."_s, u"....."_s});
    // The expected rectangles for the first rows only, computed afresh each time, so they do not
    // depend on the builder's state.
    const auto plainOfRows = [&](int rows) {
        QRegion region;
        for (int y = 0; y < rows; ++y) {
            for (const QRect& run : mask_scan::rowRuns(image, y, transparent())) region += run;
        }
        return region_data::normalForm(region);
    };
    mask_scan::MaskBuilder builder;
    builder.addRow(0, mask_scan::rowRuns(image, 0, transparent()));
    builder.addRow(1, mask_scan::rowRuns(image, 1, transparent()));
    // Taken while the band of rows 0 and 1 can still grow, as rows 2 and 3 have the same runs. The
    // builder must include the unfinished band without closing it.
    const QRegion early = builder.region();
    EXPECT_EQ(rectsOf(early), plainOfRows(2));
    EXPECT_EQ(rectsOf(builder.region()), plainOfRows(2));  // asking again changes nothing
    // The band open at the first look grows on, and the earlier result stays.
    for (int y = 2; y < image.height(); ++y)
        builder.addRow(y, mask_scan::rowRuns(image, y, transparent()));
    EXPECT_EQ(rectsOf(builder.region()), plainOfRows(image.height()));
    // Had the first look closed the band, rows 0 to 3 would be split into two bands of 2 rows
    // instead of one of 4.
    EXPECT_EQ(rectsOf(builder.region()),
              (QList<QRect>{QRect(0, 0, 1, 4), QRect(3, 0, 2, 4), QRect(1, 4, 3, 1)}));
    EXPECT_EQ(rectsOf(early), plainOfRows(2));
    // A builder that was given no rows has an empty region.
    EXPECT_TRUE(mask_scan::MaskBuilder().region().isEmpty());
}

// Lists of runs that rowRuns would not give. Overlapping runs 0 to 3 and 2 to 5 count as 0 to 5,
// touching ones as 0 to 4, and the run of width 0 in row 3 adds nothing.
TEST(MaskScan, RunsThatAreNotApartAndInOrderStillUnite) {
    mask_scan::MaskBuilder builder;
    builder.addRow(0, {QRect(0, 0, 3, 1), QRect(2, 0, 3, 1)});  // overlapping
    builder.addRow(1, {QRect(0, 1, 2, 1), QRect(2, 1, 2, 1)});  // touching
    builder.addRow(2, {QRect(5, 2, 1, 1), QRect(0, 2, 1, 1)});  // right to left
    builder.addRow(3, {QRect(3, 3, 0, 1)});                     // empty
    builder.addRow(4, {QRect(1, 4, 2, 1)});
    const QRegion expected = QRegion(0, 0, 5, 1) + QRegion(0, 1, 4, 1) + QRegion(0, 2, 1, 1) +
                             QRegion(5, 2, 1, 1) + QRegion(1, 4, 2, 1);
    const QRegion region = builder.region();
    EXPECT_TRUE(sameArea(region, expected));
    // The region must also survive storing and reading back, so such input may not leave it in a
    // form that the stored format cannot carry.
    const std::optional<QRegion> stored = region_data::fromRgnData(region_data::toRgnData(region));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(sameArea(*stored, expected));
}

TEST(MaskScan, ARowsRunsLieOnThatRowWhateverTheirOwnTop) {
    // Only the spans of the runs count: row 2 is row 2, and it merges with
    // row 3 of the same spans into one band.
    mask_scan::MaskBuilder builder;
    // The tops 0 and 9 and the height 5 are ignored. What counts for row 2 is 1 to 3 and 6 to 7,
    // the same spans as in row 3, so both rectangles come out 2 high from y = 2.
    builder.addRow(2, {QRect(1, 0, 2, 5), QRect(6, 9, 1, 1)});
    builder.addRow(3, {QRect(1, 3, 2, 1), QRect(6, 3, 1, 1)});
    EXPECT_EQ(rectsOf(builder.region()), (QList<QRect>{QRect(1, 2, 2, 2), QRect(6, 2, 1, 2)}));
}
