/*
 * Checks the search for lines longer than a message file may hold, first on a list of lines and
 * then on a message's address, subject and body. Both tests use one line exactly at the limit and
 * one a single byte over, so an error of one in the comparison shows up.
 */
#include <gtest/gtest.h>

#include "mail/LineLimit.h"
#include "mail/MessageFile.h"

namespace {

const QByteArray kFits(message_file::kMaxLine, 'x');
const QByteArray kOver(message_file::kMaxLine + 1, 'x');

TEST(LineLimit, TheFirstLineOverTheLimitIsFoundFromWhereTheSearchStarts) {
    // The result is an index into the whole list, not counted from the start position: searching
    // from 1 finds the line at 1. A start beyond the end gives -1.
    struct Case {
        const char* what;
        QByteArrayList lines;
        qsizetype from;
        qsizetype expected;
    } const cases[] = {
        {"no lines", {}, 0, -1},
        {"every line at the limit", {kFits, "", kFits}, 0, -1},
        {"one over", {"a", kOver, "b"}, 0, 1},
        {"the first of two", {"a", kOver, kOver}, 0, 1},
        {"before the start", {kOver, "a", "b"}, 1, -1},
        {"at the start", {"a", kOver}, 1, 1},
        {"the start past the end", {kOver}, 3, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_limit::firstOverlong(c.lines, c.from), c.expected) << c.what;
}

TEST(LineLimit, AMessageHoldsAnOverlongLineInItsAddressSubjectOrAnyBodyLine) {
    // With lone LF or CR, three lines at the limit must be measured apart; taken as one line they
    // would be far over it.
    struct Case {
        const char* what;
        QByteArray address, subject, body;
        bool expected;
    } const cases[] = {
        {"short", "127.0.0.1", "asunto", "uno\r\ndos", false},
        {"each at the limit", kFits, kFits, kFits + "\r\n" + kFits, false},
        {"an empty body", "127.0.0.1", "", "", false},
        {"the address", kOver, "asunto", "uno", true},
        {"the subject", "127.0.0.1", kOver, "uno", true},
        {"the last body line", "127.0.0.1", "asunto", "uno\r\n" + kOver, true},
        {"lone LF and CR end lines too", "127.0.0.1", "s", kFits + "\n" + kFits + "\r" + kFits,
         false},
        {"a body line between others", "127.0.0.1", "asunto", "a\r\n" + kOver + "\r\nb", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_limit::holdsOverlong(c.address, c.subject, c.body), c.expected) << c.what;
}

}  // namespace
