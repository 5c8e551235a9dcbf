#include <gtest/gtest.h>

#include "platform/RegionData.h"
#include "skin/MaskScan.h"
#include "tests/skin/SkinFixtures.h"

using skinfixtures::picture;
using skinfixtures::transparent;

namespace {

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
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        for (const QRect& run : maskscan::rowRuns(image, y, transparent())) region += run;
    }
    return region;
}

// Same pixels, whatever the rectangles (QRegion's == compares rectangles).
bool sameArea(const QRegion& a, const QRegion& b) {
    return a.xored(b).isEmpty();
}

}  // namespace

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
        const QImage image = picture({c.row});
        EXPECT_EQ(spans(maskscan::rowRuns(image, 0, transparent())), c.spans) << c.row;
    }
}

TEST(MaskScan, ColoursAreComparedExactlyOnRgbOnly) {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, transparent());
    image.setPixel(1, 0, qRgb(90, 255, 133));      // one step off: kept
    image.setPixel(2, 0, qRgba(90, 255, 132, 0));  // same colour, no alpha: cut
    image.setPixel(3, 0, qRgb(91, 255, 132));
    EXPECT_EQ(spans(maskscan::rowRuns(image, 0, transparent())), (QList<int>{1, 2, 3, 4}));
    // Black as the transparent colour cuts black pixels only.
    const QImage mixed = picture({"k#k.w"});
    EXPECT_EQ(spans(maskscan::rowRuns(mixed, 0, qRgb(0, 0, 0))), (QList<int>{1, 2, 3, 5}));
}

TEST(MaskScan, OtherPixelFormatsScanTheSame) {
    const QImage skin = skinfixtures::roundedSkin();
    const QImage rgb888 = skin.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < skin.height(); ++y) {
        EXPECT_EQ(maskscan::rowRuns(rgb888, y, transparent()),
                  maskscan::rowRuns(skin, y, transparent()));
    }
}

TEST(MaskScan, TheRegionIsTheUnionOfTheRuns) {
    const QImage skin = skinfixtures::roundedSkin();
    const QRegion region = maskscan::maskRegion(skin, transparent());
    EXPECT_TRUE(sameArea(region, unitedOneByOne(skin)));
    // Built once, already in the normal form: the rectangles are those that
    // the stored format asks for, so the stored bytes are the same.
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              regiondata::normalForm(unitedOneByOne(skin)));
    EXPECT_EQ(regiondata::toRgnData(region), regiondata::toRgnData(unitedOneByOne(skin)));
    for (int y = 0; y < skin.height(); ++y) {
        for (int x = 0; x < skin.width(); ++x) {
            EXPECT_EQ(region.contains(QPoint(x, y)), skin.pixel(x, y) != transparent())
                << x << "," << y;
        }
    }
    EXPECT_EQ(region.boundingRect(), QRect(0, 0, 10, 8));
}

TEST(MaskScan, OnePixelRowsMergeIntoBands) {
    // 8 rows of runs become 5 bands: the two rows of each corner and the hole
    // rows stay apart, the equal middle rows merge.
    const QRegion region = maskscan::maskRegion(skinfixtures::roundedSkin(), transparent());
    const QList<QRect> expected = {{2, 0, 6, 1}, {1, 1, 8, 1},  {0, 2, 10, 1}, {0, 3, 3, 2},
                                   {5, 3, 5, 2}, {0, 5, 10, 1}, {1, 6, 8, 1},  {2, 7, 6, 1}};
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()), expected);

    const QRegion block =
        maskscan::maskRegion(picture({".##.", ".##.", ".##.", "...."}), transparent());
    EXPECT_EQ(QList<QRect>(block.begin(), block.end()), QList<QRect>{QRect(1, 0, 2, 3)});
}

TEST(MaskScan, EqualRowsApartStayApart) {
    const QImage image = picture({"##..", "....", "##..", "##.."});
    const QRegion region = maskscan::maskRegion(image, transparent());
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              (QList<QRect>{QRect(0, 0, 2, 1), QRect(0, 2, 2, 2)}));
    EXPECT_TRUE(sameArea(region, unitedOneByOne(image)));
}

TEST(MaskScan, APictureOfOnlyTheTransparentColourGivesAnEmptyRegion) {
    EXPECT_TRUE(maskscan::maskRegion(picture({"...", "..."}), transparent()).isEmpty());
    EXPECT_TRUE(maskscan::maskRegion(QImage(), transparent()).isEmpty());
}

TEST(MaskScan, RowsGivenOutOfOrderStillUnite) {
    maskscan::MaskBuilder builder;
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
            if (y % 7 == 3 && y > 0) {
                image.setPixel(x, y, image.pixel(x, y - 1));  // some equal neighbouring rows
                continue;
            }
            seed = seed * 1103515245u + 12345u;
            image.setPixel(x, y, (seed >> 16) % 3 == 0 ? transparent() : qRgb(10, 20, 30));
        }
    }
    const QRegion region = maskscan::maskRegion(image, transparent());
    EXPECT_TRUE(sameArea(region, unitedOneByOne(image)));
    EXPECT_EQ(QList<QRect>(region.begin(), region.end()),
              regiondata::normalForm(unitedOneByOne(image)));
}
