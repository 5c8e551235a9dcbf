// transport::PairParser: the framing of one connection, fed in chunks cut anywhere.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>
#include <vector>

#include "tests/transport/RawSocket.h"
#include "transport/PairParser.h"

using transport::PairParser;

namespace {

// Feeds bytes in chunks of the given sizes (the last one takes the rest);
// returns how many bytes the parser took in all.
std::size_t feedInChunks(PairParser& parser, const QByteArray& bytes,
                         const std::vector<std::size_t>& cuts) {
    std::size_t offset = 0;
    std::size_t taken = 0;
    for (std::size_t i = 0; offset < static_cast<std::size_t>(bytes.size()); ++i) {
        const std::size_t left = bytes.size() - offset;
        // Once the cuts are used up, everything left goes in as one chunk. A cut of 0 feeds an
        // empty chunk and the loop moves on to the next cut.
        const std::size_t size = i < cuts.size() ? std::min(cuts[i], left) : left;
        taken += parser.feed(bytes.constData() + offset, size);
        offset += size;
        // Stopping at the first final state keeps the total exact: a chunk may be taken in part
        // only when it completes or breaks the framing, and later chunks are never offered.
        if (parser.state() != PairParser::State::NeedMore) break;
    }
    return taken;
}

}  // namespace

TEST(PairParser, CompletesAPairHoweverTheBytesAreCut) {
    struct Case {
        const char* name;
        QByteArray from;
        QByteArray msg;
    };
    // 9999 is the largest length four digits can express. The fields made of digits look like
    // lengths themselves, so they come out right only if the parser goes by its count and not by
    // content.
    const std::vector<Case> cases = {
        {"ordinary", "BeginMessage", "10.0.0.7"},
        {"empty fields", "", ""},
        {"empty from", "", "text"},
        {"digits inside the fields", "0004", "00000000"},
        {"longest fields", QByteArray(9999, 'a'), QByteArray(9999, '\xe9')},
    };
    // A fixed seed gives the same cuts on every run, so a failure can be repeated.
    std::mt19937 random(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = pairBytes(c.from, c.msg);
        // The two fixed splits are the extremes: no cuts, so all bytes at once, and one byte at a
        // time. The longest pair is 4 + 9999 + 4 + 9999 = 20006 bytes, which 30000 cuts cover.
        std::vector<std::vector<std::size_t>> splits = {{}, std::vector<std::size_t>(30000, 1)};
        for (int n = 0; n < 20; ++n) {
            std::vector<std::size_t> cuts;
            // Sizes run from 0 to 11, so empty chunks occur, and the eight cuts fall within the
            // first 88 bytes, where the short pairs have their length fields.
            for (int i = 0; i < 8; ++i) cuts.push_back(random() % 12);
            splits.push_back(cuts);
        }
        for (const auto& cuts : splits) {
            PairParser parser;
            EXPECT_EQ(feedInChunks(parser, bytes, cuts), static_cast<std::size_t>(bytes.size()));
            ASSERT_EQ(parser.state(), PairParser::State::Complete);
            EXPECT_EQ(parser.from(), c.from);
            EXPECT_EQ(parser.msg(), c.msg);
        }
    }
}

TEST(PairParser, LeavesTheBytesPastThePair) {
    PairParser parser;
    const QByteArray bytes = pairBytes("a", "b") + "0001xtrailing";
    // The pair is "0001a0001b", ten bytes. What follows looks like the start of another pair and
    // must still be left alone.
    EXPECT_EQ(parser.feed(bytes.constData(), bytes.size()), 10u);
    EXPECT_EQ(parser.state(), PairParser::State::Complete);
    EXPECT_EQ(parser.feed("more", 4), 0u);
    EXPECT_EQ(parser.msg(), QByteArray("b"));
}

TEST(PairParser, RefusesALengthThatIsNotFourDecimalDigits) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::size_t taken;  // bytes before the first one refused
    };
    // The count includes valid digits before the bad byte: "0003abc0x03abc" gives 7 for the first
    // field and 1 for the '0', so 8. The colon is the character directly after '9', which tests
    // the upper edge of the digit range.
    const std::vector<Case> cases = {
        {"letter in the first length", "00a1xyz", 2},
        {"negative length", "-001x", 0},
        {"blank in the length", " 123abc", 0},
        {"plus sign", "+003abc", 0},
        {"second length not digits", "0003abc0x03abc", 8},
        {"byte above the digits", "000:", 3},
        {"NUL in the length",
         QByteArray("00\0"
                    "1",
                    4),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte by byte and then in one piece, since every input here is shorter than 100: the
        // refusal must come at the same byte either way.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}}) {
            PairParser parser;
            EXPECT_EQ(feedInChunks(parser, c.bytes, std::vector<std::size_t>(100, chunk)), c.taken);
            EXPECT_EQ(parser.state(), PairParser::State::Malformed);
            EXPECT_EQ(parser.feed("0000", 4), 0u) << "nothing is taken after malformed input";
        }
    }
}

TEST(PairParser, WaitsForMoreUntilBothFieldsAreIn) {
    const QByteArray bytes = pairBytes("from", "message");
    PairParser parser;
    EXPECT_FALSE(parser.started());
    // Stops one byte short of the end, so the final byte alone must turn the state to Complete.
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        EXPECT_EQ(parser.feed(bytes.constData() + i, 1), 1u);
        EXPECT_EQ(parser.state(), PairParser::State::NeedMore) << "after byte " << i;
        EXPECT_TRUE(parser.started());
    }
    EXPECT_EQ(parser.feed(bytes.constData() + bytes.size() - 1, 1), 1u);
    EXPECT_EQ(parser.state(), PairParser::State::Complete);
    EXPECT_EQ(parser.takeFrom(), QByteArray("from"));
    EXPECT_EQ(parser.takeMsg(), QByteArray("message"));
}
