#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Win1252.h"

using namespace Qt::StringLiterals;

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

TEST(References, TextTravelsAsTheCodePageAndReferences) {
    // Every character the code page has is its own byte, both ways.
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, static_cast<char>(b));
        EXPECT_EQ(win1252::encodeText(win1252::toUnicode(byte)), byte) << b;
        EXPECT_EQ(win1252::decodeText(byte), win1252::toUnicode(byte)) << b;
    }
    struct Case {
        const char* what;
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"the example", u"Reunión 😀 Łódź"_s,
         "Reuni\xF3n &#128512; &#321;\xF3"
         "d&#378;"},
        {"Cyrillic", u"Привет"_s, "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;"},
        {"a BMP symbol beside the euro sign", u"✓ 5 €"_s, "&#10003; 5 \x80"},
        {"the last character", QString::fromUcs4(U"\U0010FFFF"), "&#1114111;"},
        {"a C1 control whose byte is the euro sign", QString(QChar(0x80)), "&#128;"},
        {"the replacement character", QString(QChar(0xFFFD)), "&#65533;"},
        // Found by fuzzing: read back through QString::fromUcs4(), a leading
        // one was dropped as a byte-order mark.
        {"a zero-width no-break space alone", QString(QChar(0xFEFF)), "&#65279;"},
        {"references that can be written stay as typed", u"&#65; &#233; &#8364; &#129; &#0;"_s,
         "&#65; &#233; &#8364; &#129; &#0;"},
        {"a typed reference the code page lacks keeps its ampersand", u"&#321;"_s, "&amp;#321;"},
        {"with leading zeros too", u"&#0000321;"_s, "&amp;#0000321;"},
        {"an escaped one is escaped once more", u"&amp;#321; &amp;amp;#128512;"_s,
         "&amp;amp;#321; &amp;amp;amp;#128512;"},
        {"an ampersand alone stays", u"a & b &amp; c &&"_s, "a & b &amp; c &&"},
        {"a typed ampersand before a character", u"&😀"_s, "&&#128512;"},
        {"digits typed before a character", u"&#12😀;"_s, "&#12&#128512;;"},
        {"malformed ones stay as typed",
         u"&#55357; &#1114112; &#12345678; &#; &#x1F600; &#128512 & #321; &#-5; &#3 21;"_s,
         "&#55357; &#1114112; &#12345678; &#; &#x1F600; &#128512 & #321; &#-5; &#3 21;"},
        {"a lone surrogate is no character", QString(QChar(0xD83D)) + u"x"_s, "?x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win1252::encodeText(c.text), c.bytes) << c.what;
        if (!c.bytes.contains('?')) {
            EXPECT_EQ(win1252::decodeText(c.bytes), c.text) << c.what;
        }
    }
}

TEST(References, OnlyReferencesTheCodePageCannotWriteAreRead) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {"an astral character", "&#128512;", u"😀"_s},
        {"a BMP one", "&#321;&#378;", u"Łź"_s},
        {"seven digits with leading zeros", "&#0000321;", u"Ł"_s},
        {"eight digits are too many", "&#00000321;", u"&#00000321;"_s},
        {"a letter of the code page", "&#233;", u"&#233;"_s},
        {"the euro sign, also a byte", "&#8364;", u"&#8364;"_s},
        {"ASCII", "&#65;&#38;", u"&#65;&#38;"_s},
        {"a surrogate half", "&#55357;&#56832;", u"&#55357;&#56832;"_s},
        {"past U+10FFFF", "&#1114112;", u"&#1114112;"_s},
        {"hexadecimal", "&#x141;", u"&#x141;"_s},
        {"a named one", "&eacute;&amp;", u"&eacute;&amp;"_s},
        {"no semicolon", "&#321 &#321", u"&#321 &#321"_s},
        {"cut at the end", "&#32", u"&#32"_s},
        {"one escape is dropped", "&amp;#321;", u"&#321;"_s},
        {"two escapes leave one", "&amp;amp;#321;", u"&amp;#321;"_s},
        {"an escape before a writable one stays", "&amp;#65;", u"&amp;#65;"_s},
        {"a peer's high bytes beside one", "\x93&#128512;\x94", u"“😀”"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(win1252::decodeText(c.bytes), c.shown) << c.what;

    char32_t code = 0;
    EXPECT_EQ(win1252::referenceAt("&#321;x", 7, &code), 6);
    EXPECT_EQ(code, U'Ł');
    EXPECT_EQ(win1252::referenceAt("&amp;#321;", 10, &code), 0);
    EXPECT_EQ(win1252::referenceAt("&#233;", 6, &code), 0);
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
    const Case cases[] = {
        {"ASCII stays", "10.0.0.1 Caja\r\n", "10.0.0.1 Caja\r\n"},
        {"Windows-1252 stays", "Recepci\xF3n \x80", "Recepci\xF3n \x80"},
        {"UTF-8 is converted", "Recepci\xC3\xB3n \xE2\x82\xAC", "Recepci\xF3n \x80"},
        {"a leading byte-order mark is dropped", "\xEF\xBB\xBFok\xC3\xB3", "ok\xF3"},
        {"a later one is a character the code page lacks", "a\xEF\xBB\xBF", "a&#65279;"},
        // Found by fuzzing: a second mark at the start was dropped too.
        {"a second one at the start is a character", "\xEF\xBB\xBF\xEF\xBB\xBFok\xC3\xB3",
         "&#65279;ok\xF3"},
        {"an emoji is its reference", "\xF0\x9F\x98\x80!", "&#128512;!"},
        // The file's author wrote a reference: it stays one, as in a
        // Windows-1252 file.
        {"a written reference stays one", "&#321;ukasz \xC5\x81", "&#321;ukasz &#321;"},
        {"mixed encodings are Windows-1252", "\xC3\xB3\xF3", "\xC3\xB3\xF3"},
    };
    for (const Case& c : cases) EXPECT_EQ(win1252::fromTextFile(c.file), c.read) << c.what;
}

TEST(Paths, BackslashesBecomeNativeSeparators) {
    EXPECT_EQ(paths::native("outbox\\msgout.wav"), QStringLiteral("outbox/msgout.wav"));
    // A trailing separator must survive, so a folder path can still have a file name appended.
    EXPECT_EQ(paths::native("inbox\\"), QStringLiteral("inbox/"));
}
