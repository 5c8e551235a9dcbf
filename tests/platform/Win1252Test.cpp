#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Win1252.h"

TEST(Win1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    EXPECT_EQ(win1252::fromUnicode(win1252::toUnicode(all)), all);
}

TEST(Win1252, HighBytesAreTheCodePagesNotLatin1) {
    struct Case {
        char byte;
        char16_t unicode;
    };
    const Case cases[] = {{'\x80', 0x20AC}, {'\x93', 0x201C}, {'\x9F', 0x0178},
                          {'\xF3', 0x00F3}, {'\xA8', 0x00A8}, {'\x81', 0x0081}};
    for (const Case& c : cases) {
        EXPECT_EQ(win1252::toUnicode(QByteArray(1, c.byte)), QString(QChar(c.unicode)));
        EXPECT_EQ(win1252::fromUnicode(QString(QChar(c.unicode))), QByteArray(1, c.byte));
    }
}

TEST(Win1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(win1252::fromUnicode(QString::fromUtf8("a\xE2\x82\xACz\xD0\x96\xF0\x9F\x98\x80.")),
              QByteArray("a\x80z??."));
}

TEST(Paths, BackslashesBecomeNativeSeparators) {
    EXPECT_EQ(paths::native("outbox\\msgout.wav"), QStringLiteral("outbox/msgout.wav"));
    EXPECT_EQ(paths::native("inbox\\"), QStringLiteral("inbox/"));
}
