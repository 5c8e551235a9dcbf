/*
 * Checks the conversions between Windows-1252 bytes and Unicode, the test that tells UTF-8 from
 * other bytes, and the text-file reader that depends on that distinction. A file counts as UTF-8
 * only as a whole; otherwise its bytes pass through untouched. Characters the code page lacks turn
 * into question marks, so only the direction from bytes to Unicode and back is lossless. A short
 * last test covers path separators.
 */
#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Win1252.h"

TEST(Win1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all;
    // An int counter, because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    EXPECT_EQ(win1252::fromUnicode(win1252::toUnicode(all)), all);
}

TEST(Win1252, HighBytesAreTheCodePagesNotLatin1) {
    struct Case {
        char byte;
        char16_t unicode;
    };
    // 0x81 has no character in the code page and maps to the control of the same number; without
    // that, the round trip above would lose it.
    const Case cases[] = {{'\x80', 0x20AC}, {'\x93', 0x201C}, {'\x9F', 0x0178},
                          {'\xF3', 0x00F3}, {'\xA8', 0x00A8}, {'\x81', 0x0081}};
    for (const Case& c : cases) {
        EXPECT_EQ(win1252::toUnicode(QByteArray(1, c.byte)), QString(QChar(c.unicode)));
        EXPECT_EQ(win1252::fromUnicode(QString(QChar(c.unicode))), QByteArray(1, c.byte));
    }
}

TEST(Win1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // The euro sign fits as 0x80; the Cyrillic letter and the emoji don't. The emoji is two UTF-16
    // units yet must give one mark, not two.
    EXPECT_EQ(win1252::fromUnicode(QString::fromUtf8("a\xE2\x82\xACz\xD0\x96\xF0\x9F\x98\x80.")),
              QByteArray("a\x80z??."));
}

TEST(Utf8, WellFormedSequencesAreToldFromEverythingElse) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool utf8;
    };
    // Overlong forms spell a small value in too many bytes: C0 AF would decode to 2F, a plain
    // slash. The text with a zero byte needs its explicit length, or it would end at the zero.
    const Case cases[] = {
        {"nothing", "", true},
        {"ASCII", "hola", true},
        {"two bytes", "\xC3\xB3", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"the highest character", "\xF4\x8F\xBF\xBF", true},
        {"a zero byte", QByteArray("a\0b", 3), true},
        {"a lone continuation byte", "\x80", false},
        {"a Windows-1252 letter", "Recepci\xF3n", false},
        {"a sequence cut short at the end", "\xE2\x82", false},
        {"a sequence cut short by ASCII", "\xE2\x82z", false},
        {"an overlong two-byte form", "\xC0\xAF", false},
        {"an overlong three-byte form", "\xE0\x80\xAF", false},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(win1252::isUtf8(c.bytes), c.utf8) << c.what;
}

TEST(TextFile, OnlyUtf8WithMultiByteCharactersIsConverted) {
    struct Case {
        const char* what;
        QByteArray file;
        QByteArray read;
    };
    // In the mixed case C3 B3 alone would be valid, but the lone F3 after it makes the whole file
    // Windows-1252, so nothing is converted. Only the first byte-order mark is dropped; another
    // becomes a question mark like any character outside the code page.
    const Case cases[] = {
        {"ASCII stays", "10.0.0.1 Caja\r\n", "10.0.0.1 Caja\r\n"},
        {"Windows-1252 stays", "Recepci\xF3n \x80", "Recepci\xF3n \x80"},
        {"UTF-8 is converted", "Recepci\xC3\xB3n \xE2\x82\xAC", "Recepci\xF3n \x80"},
        {"a leading byte-order mark is dropped", "\xEF\xBB\xBFok\xC3\xB3", "ok\xF3"},
        {"a later one is a character the code page lacks", "a\xEF\xBB\xBF", "a?"},
        // Found by fuzzing: a second mark at the start was dropped too.
        {"a second one at the start is a character", "\xEF\xBB\xBF\xEF\xBB\xBFok\xC3\xB3",
         "?ok\xF3"},
        {"an emoji is one question mark", "\xF0\x9F\x98\x80!", "?!"},
        {"mixed encodings are Windows-1252", "\xC3\xB3\xF3", "\xC3\xB3\xF3"},
    };
    for (const Case& c : cases) EXPECT_EQ(win1252::fromTextFile(c.file), c.read) << c.what;
}

TEST(Paths, BackslashesBecomeNativeSeparators) {
    EXPECT_EQ(paths::native("outbox\\msgout.wav"), QStringLiteral("outbox/msgout.wav"));
    // A trailing separator must survive, so a folder path can still have a file name appended.
    EXPECT_EQ(paths::native("inbox\\"), QStringLiteral("inbox/"));
}
