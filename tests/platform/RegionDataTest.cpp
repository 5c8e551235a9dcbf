/*
 * Checks how a QRegion becomes bytes and comes back. The block is a run of little-endian 32-bit
 * integers: a header of eight (32, 1, rectangle count, rectangle bytes, then the bound's left,
 * top, right and bottom), followed by four edges per rectangle. The stored form puts the block's
 * byte length in front, or a lone zero for no region. Writing must give one normal form, with
 * equal neighbouring bands merged, while reading takes rectangles in any order or overlap.
 * Malformed blocks must give an empty optional, not a partial region.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QRect>
#include <QtEndian>
#include <initializer_list>

#include "platform/RegionData.h"

namespace {

// Little-endian 32-bit integers, written out one by one.
QByteArray ints(std::initializer_list<qint32> values) {
    QByteArray out;
    for (qint32 v : values) {
        char b[4];
        // Fixes the byte order whatever the host's; the explicit length in the append keeps zero
        // bytes, so 32 becomes 20 00 00 00 in hexadecimal.
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    return out;
}

// A region of two bands with a hole: rows 0-1 hold [1,3) and [5,8), row 2 [0,8).
QRegion twoBands() {
    QRegion region;
    region += QRect(1, 0, 2, 2);
    region += QRect(5, 0, 3, 2);
    region += QRect(0, 2, 8, 1);
    return region;
}

// Three rectangles of 16 bytes make the 48, and with the 32 of the header the block is 80 bytes.
// Right and bottom are exclusive here: QRect(5, 0, 3, 2) is written 5, 0, 8, 2, since 5 + 3 = 8
// and 0 + 2 = 2.
const QByteArray kTwoBandsData = ints({32, 1, 3, 48, /*bound*/ 0, 0, 8, 3,  //
                                       1,  0, 3, 2,  5,           0, 8, 2, 0, 2, 8, 3});

}  // namespace

TEST(RegionData, KnownRectanglesGiveExactlyTheExpectedBytes) {
    EXPECT_EQ(region_data::toRgnData(twoBands()), kTwoBandsData);
    EXPECT_EQ(region_data::toStored(twoBands()), ints({80}) + kTwoBandsData);
}

// Having no region differs from having an empty one: the first is four zero bytes, the second a
// length of 32 and a bare header. On reading, the zero gives the same empty optional as refused
// data, so a caller can't tell those two apart by the result.
TEST(RegionData, NoRegionIsStoredAsZero) {
    EXPECT_EQ(region_data::toStored(std::nullopt), ints({0}));
    EXPECT_FALSE(region_data::fromStored(ints({0})).has_value());
}

TEST(RegionData, AnEmptyRegionHasAHeaderWithoutRectangles) {
    const QByteArray data = ints({32, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(region_data::toRgnData(QRegion()), data);
    const auto read = region_data::fromRgnData(data);
    // The optional must hold a value before it is dereferenced, hence ASSERT and not EXPECT: a
    // failure ends the test here.
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isEmpty());
}

TEST(RegionData, ReadThenWriteGivesTheSameBytes) {
    const auto read = region_data::fromRgnData(kTwoBandsData);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, twoBands());
    EXPECT_EQ(region_data::toRgnData(*read), kTwoBandsData);

    const QByteArray stored = ints({80}) + kTwoBandsData;
    // The optional from reading goes straight into writing, so a refused read would come out as
    // the lone zero and fail the comparison.
    EXPECT_EQ(region_data::toStored(region_data::fromStored(stored)), stored);
}

// Rows 0 to 4 share the span [2,6) and become one rectangle 2, 0, 6, 5. Row 5 has the spans [0,1)
// and [3,6), so it stays a band of its own, giving three rectangles in all.
TEST(RegionData, OnePixelRowsMergeIntoBands) {
    QRegion region;
    for (int y = 0; y < 5; ++y) region += QRect(2, y, 4, 1);
    region += QRect(0, 5, 1, 1);
    region += QRect(3, 5, 3, 1);
    EXPECT_EQ(region_data::toRgnData(region),
              ints({32, 1, 3, 48, 0, 0, 6, 6, 2, 0, 6, 5, 0, 5, 1, 6, 3, 5, 6, 6}));
}

TEST(RegionData, BandsOfTheSameSpansMergeHoweverTheRegionWasBuilt) {
    // Rows of two spans united one by one: QRegion itself keeps them as
    // separate bands; the stored form merges them.
    QRegion region;
    for (int y = 0; y < 3; ++y) {
        region += QRect(0, y, 2, 1);
        region += QRect(5, y, 4, 1);
    }
    // Three rows of [0,2) and [5,9) come out as two rectangles, each 3 high, not six.
    const QByteArray expected = ints({32, 1, 2, 32, 0, 0, 9, 3, 0, 0, 2, 3, 5, 0, 9, 3});
    EXPECT_EQ(region_data::toRgnData(region), expected);
    const auto read = region_data::fromRgnData(expected);
    ASSERT_TRUE(read.has_value());
    // An empty difference means the same pixels are covered. Comparing with == would also compare
    // how the rectangles are split, which differs here between the merged and the unmerged region.
    EXPECT_TRUE(read->xored(region).isEmpty());
    EXPECT_EQ(region_data::toRgnData(*read), expected);
}

TEST(RegionData, NegativeAndLargeCoordinatesSurvive) {
    const QRegion region(QRect(-5, -7, 100000, 3));
    const int limit = region_data::kCoordinateLimit;
    // The two-point constructor takes an inclusive corner, so limit - 1 puts the exclusive right
    // and bottom edges exactly at the limit, the furthest still accepted. One step further, on
    // either side, is among the refused cases below.
    const QRegion widest(QRect(QPoint(-limit, -limit), QPoint(limit - 1, limit - 1)));
    const auto readWidest = region_data::fromRgnData(region_data::toRgnData(widest));
    ASSERT_TRUE(readWidest.has_value());
    EXPECT_EQ(*readWidest, widest);
    const auto read = region_data::fromRgnData(region_data::toRgnData(region));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, region);
}

TEST(RegionData, WellFormedDataGivesTheUnionOfItsRectangles) {
    // Whatever order and overlap the rectangles come in: each case's region
    // is the union of the rectangles that have an area.
    struct Case {
        const char* what;
        QByteArray data;
        QList<QRect> united;  // QRect: inclusive right and bottom
    };
    // The bound in the header is not held against the rectangles: a zero or wrong one still reads,
    // and writing computes it anew. A rectangle whose right or bottom doesn't exceed its left or
    // top adds nothing: 3, 0, 3, 2 has no width. Overlaps count once, so [0,5) and [4,8) give
    // [0,8).
    const Case cases[] = {
        {"bands out of order",
         ints({32, 1, 3, 48, 0, 0, 8, 3, 0, 2, 8, 3, 1, 0, 3, 2, 5, 0, 8, 2}),
         {QRect(1, 0, 2, 2), QRect(5, 0, 3, 2), QRect(0, 2, 8, 1)}},
        {"rectangles of a band out of order",
         ints({32, 1, 3, 48, 0, 0, 8, 3, 5, 0, 8, 2, 1, 0, 3, 2, 0, 2, 8, 3}),
         {QRect(1, 0, 2, 2), QRect(5, 0, 3, 2), QRect(0, 2, 8, 1)}},
        {"touching rectangles in a band",
         ints({32, 1, 2, 32, 0, 0, 8, 2, 0, 0, 4, 2, 4, 0, 8, 2}),
         {QRect(0, 0, 8, 2)}},
        {"overlapping rectangles in a band",
         ints({32, 1, 2, 32, 0, 0, 8, 2, 0, 0, 5, 2, 4, 0, 8, 2}),
         {QRect(0, 0, 8, 2)}},
        {"band heights differ within a band",
         ints({32, 1, 2, 32, 0, 0, 8, 3, 0, 0, 2, 2, 4, 0, 8, 3}),
         {QRect(0, 0, 2, 2), QRect(4, 0, 4, 3)}},
        {"overlapping bands",
         ints({32, 1, 2, 32, 0, 0, 8, 4, 0, 0, 8, 3, 0, 2, 4, 4}),
         {QRect(0, 0, 8, 3), QRect(0, 3, 4, 1)}},
        {"adjacent bands of the same spans not merged",
         ints({32, 1, 2, 32, 0, 0, 8, 4, 0, 0, 8, 2, 0, 2, 8, 4}),
         {QRect(0, 0, 8, 4)}},
        {"one rectangle inside another",
         ints({32, 1, 2, 32, 0, 0, 9, 9, 2, 2, 4, 4, 0, 0, 9, 9}),
         {QRect(0, 0, 9, 9)}},
        {"the same rectangle twice",
         ints({32, 1, 2, 32, 0, 0, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3}),
         {QRect(1, 1, 2, 2)}},
        {"an empty rectangle beside a real one",
         ints({32, 1, 2, 32, 0, 0, 0, 0, 3, 0, 3, 2, 5, 5, 7, 6}),
         {QRect(5, 5, 2, 1)}},
        {"an empty rectangle alone", ints({32, 1, 1, 16, 3, 0, 3, 2, 3, 0, 3, 2}), {}},
        {"an upside-down rectangle", ints({32, 1, 1, 16, 0, 0, 4, 2, 0, 2, 4, 0}), {}},
        {"a zero bound",
         ints({32, 1, 3, 48, 0, 0, 0, 0}) + kTwoBandsData.mid(32),
         {QRect(1, 0, 2, 2), QRect(5, 0, 3, 2), QRect(0, 2, 8, 1)}},
        {"a bound that is not the rectangles' bound",
         ints({32, 1, 3, 48, 0, 0, 9, 3}) + kTwoBandsData.mid(32),
         {QRect(1, 0, 2, 2), QRect(5, 0, 3, 2), QRect(0, 2, 8, 1)}},
        {"an empty region with a bound", ints({32, 1, 0, 0, 0, 0, 1, 1}), {}},
        {"negative coordinates in any order",
         ints({32, 1, 2, 32, 0, 0, 0, 0, -3, 4, -1, 6, -9, -9, -5, -8}),
         {QRect(-9, -9, 4, 1), QRect(-3, 4, 2, 2)}},
    };
    for (const Case& c : cases) {
        QRegion expected;
        for (const QRect& r : c.united) expected += r;
        const auto read = region_data::fromRgnData(c.data);
        // Cases with no area must also pass this: they give an empty region, not a refusal.
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_TRUE(read->xored(expected).isEmpty()) << c.what;
        // Written back, it is the normal form of that union.
        EXPECT_EQ(region_data::toRgnData(*read), region_data::toRgnData(expected)) << c.what;
        const auto stored = region_data::fromStored(ints({qint32(c.data.size())}) + c.data);
        ASSERT_TRUE(stored.has_value()) << c.what;
        EXPECT_TRUE(stored->xored(expected).isEmpty()) << c.what;
    }
}

TEST(RegionData, ManyUnsortedRectanglesAreUnited) {
    // A staircase given bottom to top, each step overlapping the next: the
    // union is found however long the list.
    const int steps = 2000;
    QByteArray data = ints({32, 1, steps, 16 * steps, 0, 0, 0, 0});
    QRegion expected;
    // Step 5 is 5, 5, 8, 7 and the next one, step 4, is 4, 4, 7, 6: they share columns 5 and 6 of
    // row 5.
    for (int i = steps - 1; i >= 0; --i) {
        data += ints({i, i, i + 3, i + 2});
        expected += QRect(i, i, 3, 2);
    }
    const auto read = region_data::fromRgnData(data);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->xored(expected).isEmpty());
}

TEST(RegionData, RefusedDataGivesNoRegion) {
    struct Case {
        const char* what;
        QByteArray data;
    };
    const QByteArray header = kTwoBandsData.left(32);
    // The huge count guards the size arithmetic: 0x10000000 x 16 is 2^32, which wraps to 0 in 32
    // bits and would then agree with the size of 0 given beside it. In the case of the distant
    // rectangles, the union runs from -0x6E000000 to 0x40000001, a width of 0xAE000001, past the
    // int maximum of 0x7FFFFFFF.
    const Case cases[] = {
        {"nothing", {}},
        {"half a header", header.left(20)},
        {"truncated rectangles", kTwoBandsData.left(kTwoBandsData.size() - 1)},
        {"one rectangle missing", kTwoBandsData.left(kTwoBandsData.size() - 16)},
        {"claims more rectangles than it holds",
         ints({32, 1, 4, 64, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"nRgnSize not 16 x nCount", ints({32, 1, 3, 40, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"bytes beyond the rectangles", kTwoBandsData + ints({0})},
        {"dwSize 40", ints({40, 1, 3, 48, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"dwSize 0", ints({0, 1, 3, 48, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"iType 2", ints({32, 2, 3, 48, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"iType 0", ints({32, 0, 3, 48, 0, 0, 8, 3}) + kTwoBandsData.mid(32)},
        {"a huge count", ints({32, 1, 0x10000000, 0, 0, 0, 8, 3})},
        {"a rectangle wider than an int", ints({32, 1, 1, 16, 0, 0, 0, 0, -2, 0, 0x7FFFFFFF, 1})},
        // Found by fuzzing: each rectangle small, their union wider than an
        // int, so writing the bound back overflowed.
        {"rectangles further apart than an int",
         ints({32, 1, 2, 32, 0, 0, 0, 0, -0x6E000000, 0, -0x6DFFFFFF, 1, 0x40000000, 0, 0x40000001,
               1})},
        {"a coordinate past the platform's range",
         ints({32, 1, 1, 16, 0, 0, 0, 0, 0, 0, region_data::kCoordinateLimit + 1, 1})},
        {"a negative coordinate past the platform's range",
         ints({32, 1, 1, 16, 0, 0, 0, 0, 0, -region_data::kCoordinateLimit - 1, 1, 1})},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(region_data::fromRgnData(c.data).has_value()) << c.what;
        // The length in front is the true one, so the refusal must come from the block itself. For
        // the case with no bytes, it is the zero that means no region.
        EXPECT_FALSE(region_data::fromStored(ints({qint32(c.data.size())}) + c.data).has_value())
            << c.what;
    }
}

TEST(RegionData, EveryCutOfStoredDataGivesNoRegion) {
    const QByteArray stored = ints({80}) + kTwoBandsData;
    // Lengths 0 to 83: below 4 the count itself is cut, and from 4 on it says 80 with fewer bytes
    // behind it.
    for (qsizetype length = 0; length < stored.size(); ++length) {
        EXPECT_FALSE(region_data::fromStored(stored.left(length)).has_value()) << length;
        // From 80 on, left() would return the whole valid block, which must be read.
        if (length < kTwoBandsData.size()) {
            EXPECT_FALSE(region_data::fromRgnData(kTwoBandsData.left(length)).has_value())
                << length;
        }
    }
}

TEST(RegionData, StoredCountMustMatchTheBytesThatFollow) {
    // One more than the 80 bytes present, one fewer, a negative count and a count cut to two bytes
    // are refused; the last line shows that the same block passes with the right count.
    EXPECT_FALSE(region_data::fromStored(ints({81}) + kTwoBandsData).has_value());
    EXPECT_FALSE(region_data::fromStored(ints({79}) + kTwoBandsData).has_value());
    EXPECT_FALSE(region_data::fromStored(ints({-1}) + kTwoBandsData).has_value());
    EXPECT_FALSE(region_data::fromStored(QByteArray("\x50\x00", 2)).has_value());
    EXPECT_TRUE(region_data::fromStored(ints({80}) + kTwoBandsData).has_value());
}
