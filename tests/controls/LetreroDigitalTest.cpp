#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QExposeEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <type_traits>

#include "controls/ui/LetreroDigital.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testing_support::MessageBoxCatcher;
using testing_support::waitUntil;
using testing_support::WorkFolder;

namespace {

static_assert(sizeof(TLetreroDigital::TFPitchFnt) == 1, "the pitch is stored in one byte");
// The wrap after 128 characters, tested below, follows from this signed 8-bit type; a wider
// counter would change where long texts start over.
static_assert(
    std::is_same_v<decltype(std::declval<TLetreroDigital>().PasoCaracter()), std::int8_t>);
static_assert(std::is_same_v<decltype(std::declval<TLetreroDigital>().Largo()), std::uint32_t>);

// A glyph whose sixteen rows all differ, so a wrong row or column shows; it
// stands at a code that no other text of these tests uses.
const char kSpecial = '\x07';
const std::array<std::uint8_t, 16> kGlyph = {0x81, 0x42, 0x24, 0x18, 0xFF, 0x00, 0xF0, 0x0F,
                                             0xAA, 0x55, 0xCC, 0x33, 0x01, 0x80, 0x7E, 0xE7};

// A font whose glyph c has the code itself in row 0, so the characters on the
// sign can be read off its top row; glyph kSpecial is kGlyph.
QByteArray fixtureFont() {
    // Row r holds the code XOR 0x11 * r: for 'A' (0x41) row 0 is 0x41, row 1 is 0x50 and row 15 is
    // 0xBE, the complement. Sixteen bytes per glyph put glyph c at offset 16 * c.
    QByteArray font(TLetreroDigital::TablaSize, '\0');
    for (int c = 0; c < 256; ++c) {
        for (int r = 0; r < 16; ++r) font[16 * c + r] = static_cast<char>(c ^ (0x11 * r));
    }
    // This must follow the general loop, since it overwrites bytes 112 to 127, the pattern already
    // written for code 7.
    for (int r = 0; r < 16; ++r) font[16 * kSpecial + r] = static_cast<char>(kGlyph[r]);
    return font;
}

// The highest bit is the leftmost LED: 0x81 gives "#......#" and 0xF0 gives "####....".
QString bits(std::uint8_t byte) {
    QString row;
    for (int k = 0; k < 8; ++k) row += (byte & (0x80 >> k)) ? u'#' : u'.';
    return row;
}

// The LEDs as text: '#' lit, '.' unlit, '?' anything else at an LED position.
QStringList ledGrid(const TLetreroDigital& sign, int columns, int rows) {
    const QRgb on = colorOf(sign.LED_ON()).rgba();
    const QRgb off = colorOf(sign.LED_OFF()).rgba();
    QStringList grid;
    for (int r = 0; r < rows; ++r) {
        QString row;
        for (int c = 0; c < columns; ++c) {
            // One pixel is sampled per LED, at the top left of its AmplitudX by AmplitudY area.
            // With the default 2 by 2, column 3 of row 1 is read at (6, 2), and the pixels between
            // LEDs are not looked at.
            const QRgb pixel = sign.Surface().pixel(sign.AmplitudX() * c, sign.AmplitudY() * r);
            row += pixel == on ? u'#' : pixel == off ? u'.' : u'?';
        }
        grid << row;
    }
    return grid;
}

// The character codes standing at the cells of an 8-column sign, read from row 0.
QList<int> codesShown(const TLetreroDigital& sign, int cells) {
    const QString top = ledGrid(sign, 8 * cells, 1).front();
    QList<int> codes;
    for (int cell = 0; cell < cells; ++cell) {
        int code = 0;
        // Rebuilds the byte from left to right, highest bit first: ".#.....#" becomes 0x41, 'A'.
        for (int k = 0; k < 8; ++k) code = code << 1 | (top[8 * cell + k] == u'#' ? 1 : 0);
        codes << code;
    }
    return codes;
}

// The codes expected in count cells when the character at index from stands at the left edge. The
// index wraps at the end of the text, as the sign does, so the text must not be empty. The cast
// keeps bytes above 127 positive where char is signed: 0xE9 is 233, not -23.
QList<int> codesOf(const QByteArray& text, int from, int count) {
    QList<int> codes;
    for (int i = 0; i < count; ++i)
        codes << static_cast<std::uint8_t>(text[(from + i) % text.size()]);
    return codes;
}

// Each call is one scroll step, taken without an event loop or any waiting.
void tick(TLetreroDigital& sign, int times) {
    for (int i = 0; i < times; ++i) sign.OnTimerHandler();
}

class LetreroDigitalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to exist before SetFont, which reads it during the call.
        folder.write(u"fixture.raw"_s, fixtureFont());
        sign.SetFont("fixture.raw");
    }

    WorkFolder folder{false};
    TLetreroDigital sign;
};

TEST(LetreroDigitalConstruction, HasThePublishedDefaults) {
    TLetreroDigital sign;
    EXPECT_EQ(sign.BorderStyle(), TLetreroDigital::bsSingle);
    EXPECT_EQ(sign.Brush()->Color(), clRed);
    EXPECT_EQ(sign.Brush()->Style(), TBrush::bsSolid);
    EXPECT_EQ(sign.LED_ON(), 0);
    EXPECT_EQ(sign.LED_OFF(), 65535);
    EXPECT_EQ(sign.FrecReloj(), 100);
    EXPECT_EQ(sign.Left(), 0);
    EXPECT_EQ(sign.Top(), 0);
    EXPECT_EQ(sign.Width(), 96);
    EXPECT_EQ(sign.Height(), 32);
    EXPECT_EQ(sign.AmplitudX(), 2);
    EXPECT_EQ(sign.AmplitudY(), 2);
    EXPECT_TRUE(sign.FuenteRAW().isEmpty());
    EXPECT_EQ(sign.Letrero(), TLetreroDigital::DefaultLetrero);
    EXPECT_EQ(sign.Letrero().size(), 8);
    EXPECT_EQ(sign.Largo(), 8u);
    // The cell is 8 x 16 while the pitch reads 16 x 16.
    EXPECT_EQ(sign.PitchFuente(), TLetreroDigital::f_16x16);
    EXPECT_EQ(sign.AnchoCelda(), 8);
    EXPECT_EQ(sign.AltoCelda(), 16);
    // Both counters are still 0 because nothing has been painted yet; the first full drawing moves
    // PasoColumna to 1.
    EXPECT_EQ(sign.PasoColumna(), 0);
    EXPECT_EQ(sign.PasoCaracter(), 0);
    EXPECT_TRUE(sign.Reloj().isActive());
    EXPECT_EQ(sign.Reloj().interval(), 100);
    EXPECT_FALSE(sign.testAttribute(Qt::WA_NativeWindow));
}

TEST(LetreroDigitalConstruction, HoldsTheShippedFontBeforeAFontIsRead) {
    QFile shipped(QStringLiteral(LETRERO_FONT_FILE));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray bytes = shipped.readAll();
    // Has to stop the test on a mismatch: std::equal below walks the length of the file, and a
    // longer file would run past the end of the table.
    ASSERT_EQ(bytes.size(), TLetreroDigital::TablaSize);
    TLetreroDigital sign;
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(sign.Tabla().data())));
    // Every printable Windows-1252 character has a drawing.
    for (int c = 0x21; c < 0x100; ++c) {
        // These codes may be blank: 0x7F is a control code, 0x81, 0x8D, 0x8F, 0x90 and 0x9D are
        // unassigned in Windows-1252, and 0xA0 is the no-break space.
        if (c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D || c == 0xA0)
            continue;
        const auto* glyph = sign.Tabla().data() + 16 * c;
        EXPECT_TRUE(std::any_of(glyph, glyph + 16, [](std::uint8_t b) { return b != 0; }))
            << "code " << c;
    }
}

TEST(LetreroDigitalConstruction, PublishesItsPropertiesToTheMetaObject) {
    const QMetaObject& meta = TLetreroDigital::staticMetaObject;
    const QList<QByteArray> expected = {
        "BorderStyle", "Brush",  "LED_ON",      "LED_OFF",   "FrecReloj", "Left",      "Top",
        "Width",       "Height", "PitchFuente", "FuenteRAW", "Letrero",   "AmplitudX", "AmplitudY"};
    QList<QByteArray> names;
    // Starting at propertyOffset leaves out the inherited properties. The list is compared in
    // order, so moving a property declaration fails the test just as removing one does.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        names << meta.property(i).name();
    EXPECT_EQ(names, expected);
    EXPECT_STREQ(meta.property(meta.indexOfProperty("LED_ON")).typeName(), "TColor");
    EXPECT_STREQ(meta.property(meta.indexOfProperty("Brush")).typeName(), "TBrush*");

    TLetreroDigital sign;
    EXPECT_TRUE(sign.setProperty("LED_ON", QVariant::fromValue(clBlue)));
    EXPECT_EQ(sign.LED_ON(), clBlue);
    // A form file stores colours as plain numbers.
    EXPECT_TRUE(sign.setProperty("LED_OFF", 0x123456));
    EXPECT_EQ(sign.LED_OFF(), static_cast<TColor>(0x123456));
    EXPECT_EQ(sign.property("LED_OFF").toInt(), 0x123456);
    EXPECT_TRUE(sign.setProperty("PitchFuente", QVariant::fromValue(TLetreroDigital::f_8x8)));
    // Setting the property goes through the same height calculation as the setter: 8 rows times
    // the default AmplitudY of 2 is 16.
    EXPECT_EQ(sign.Height(), 16);
    EXPECT_TRUE(sign.setProperty("Letrero", QByteArray("abc")));
    EXPECT_EQ(sign.Largo(), 3u);
    EXPECT_EQ(sign.property("FrecReloj").toInt(), 100);
}

// The LED grid of the special glyph in two cells, at every pitch, with one pixel
// per LED: rows 0 to 7 or 0 to 15, and in 16-column cells columns 8 to 15 unlit.
TEST_F(LetreroDigitalTest, DrawsAGlyphAtEveryPitch) {
    struct Case {
        TLetreroDigital::TFPitchFnt pitch;
        int cellWidth;
        int rows;
    };
    // The last entry is a value outside the enumeration, which has to give the 8 x 16 cell.
    const Case cases[] = {
        {TLetreroDigital::f_16x16, 16, 16},
        {TLetreroDigital::f_16x8, 16, 8},
        {TLetreroDigital::f_8x16, 8, 16},
        {TLetreroDigital::f_8x8, 8, 8},
        {static_cast<TLetreroDigital::TFPitchFnt>(9), 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        sign.SetAx(1);
        sign.SetAy(1);
        sign.SetTAMg(c.pitch);
        // With one pixel per LED, this width holds exactly two cells, so the grid has no cut-off
        // glyph.
        sign.SetWidth(2 * c.cellWidth);
        sign.SetCadena(QByteArray(2, kSpecial));
        EXPECT_EQ(sign.AnchoCelda(), c.cellWidth);
        EXPECT_EQ(sign.AltoCelda(), c.rows);
        ASSERT_EQ(sign.Height(), c.rows);
        sign.Paint();
        QStringList expected;
        for (int r = 0; r < c.rows; ++r) {
            // In a 16-column cell the glyph byte fills the left half only: row 0, 0x81, becomes
            // "#......#" followed by eight dots.
            const QString cell = bits(kGlyph[r]) + QString(c.cellWidth - 8, u'.');
            expected << cell + cell;
        }
        EXPECT_EQ(ledGrid(sign, 2 * c.cellWidth, c.rows), expected);
    }
}

// Defaults: LEDs on even pixels, the brush between them, 48 columns and six
// characters visible.
TEST_F(LetreroDigitalTest, DefaultSignShowsSixCharactersOnEvenPixels) {
    const QByteArray text = "ABCDEFGHIJ";
    sign.SetCadena(text);
    sign.Paint();
    ASSERT_EQ(sign.Surface().size(), QSize(96, 32));
    // 96 pixels at 2 per LED are 48 columns, and 48 / 8 columns per character are six cells:
    // "ABCDEF".
    EXPECT_EQ(codesShown(sign, 6), codesOf(text, 0, 6));
    const QRgb red = colorOf(clRed).rgba();
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 96; ++x) {
            const QRgb pixel = sign.Surface().pixel(x, y);
            // LEDs sit where both coordinates are even; an odd x or y is a gap and must show the
            // brush. Neither LED colour is red, so an even pixel that is red was left undrawn.
            if (x % 2 == 1 || y % 2 == 1)
                EXPECT_EQ(pixel, red) << x << "," << y;
            else
                EXPECT_NE(pixel, red) << x << "," << y;
        }
    }
    EXPECT_EQ(ledGrid(sign, 48, 16).join(u""_s).count(u'?'), 0);
}

TEST_F(LetreroDigitalTest, ScrollsOneColumnPerTickAndOneCharacterPerEightTicks) {
    const QByteArray text = "ABCDEFGHIJ";
    sign.SetCadena(text);
    sign.Paint();
    const QStringList start = ledGrid(sign, 48, 16);

    tick(sign, 3);
    const QStringList afterThree = ledGrid(sign, 48, 16);
    // After three steps the old column 3 stands at the left edge, so 45 of the 48 columns can be
    // compared with the start. The three that came in at the right are covered by the code check
    // after eight ticks.
    for (int r = 0; r < 16; ++r) EXPECT_EQ(afterThree[r].left(45), start[r].mid(3)) << r;

    tick(sign, 5);
    EXPECT_EQ(codesShown(sign, 6), codesOf(text, 1, 6));
    EXPECT_EQ(sign.PasoCaracter(), 1);

    // Together with the eight ticks above this makes 80, which is ten characters of eight columns:
    // one full round of the text.
    tick(sign, 8 * 10 - 8);
    EXPECT_EQ(ledGrid(sign, 48, 16), start);
    // The first full drawing left the state one step on.
    EXPECT_EQ(sign.PasoColumna(), 1);
    EXPECT_EQ(sign.PasoCaracter(), 0);
}

// The character counter is signed 8-bit: past index 127 the text starts over.
TEST_F(LetreroDigitalTest, StartsOverAfterTheLengthOrTheHundredAndTwentyEighthCharacter) {
    struct Case {
        int length;
        int cycle;  // characters through which the left edge runs
    };
    // The cycle is the smaller of the length and 128. At 129 the index would have to reach 128,
    // which a signed byte cannot hold.
    const Case cases[] = {{1, 1},     {2, 2},     {127, 127}, {128, 128},
                          {129, 128}, {200, 128}, {300, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QByteArray text;
        // Codes run from 0x21 to 0xE8 and repeat only after 200 characters, so within a cycle of
        // at most 128 each index has a code of its own and a wrong index shows.
        for (int i = 0; i < c.length; ++i) text += static_cast<char>(0x21 + i % 200);
        sign.SetCadena(text);
        sign.Paint();
        const QStringList start = ledGrid(sign, 48, 16);
        // Starts with the first character because a cycle of 1 never meets the condition in the
        // loop: step 0 is not among its steps.
        QList<int> lastAtLeftEdge = codesShown(sign, 1);
        int highest = 0;
        for (int step = 1; step < 8 * c.cycle; ++step) {
            tick(sign, 1);
            // The explicit int is needed: PasoCaracter returns an 8-bit type, and std::max cannot
            // deduce one common type from the two arguments.
            highest = std::max<int>(highest, sign.PasoCaracter());
            ASSERT_GE(sign.PasoCaracter(), 0);
            // At this step the last character of the cycle is exactly aligned with the left edge.
            // For a cycle of 128 that is step 1016, with index 127.
            if (step == 8 * (c.cycle - 1)) lastAtLeftEdge = codesShown(sign, 1);
        }
        EXPECT_EQ(highest, c.cycle - 1);
        EXPECT_EQ(lastAtLeftEdge, codesOf(text, c.cycle - 1, 1));
        // This is tick 8 * cycle, the one that completes the round, so the picture must equal the
        // first one.
        tick(sign, 1);
        EXPECT_EQ(ledGrid(sign, 48, 16), start);
    }
}

TEST_F(LetreroDigitalTest, SixteenColumnCellsKeepTheirRightHalfUnlit) {
    // Every glyph fully lit: only the cell layout decides what shows.
    folder.write(u"lit.raw"_s, QByteArray(TLetreroDigital::TablaSize, '\xFF'));
    sign.SetFont("lit.raw");
    for (auto pitch : {TLetreroDigital::f_16x16, TLetreroDigital::f_16x8}) {
        sign.SetTAMg(pitch);
        sign.Paint();
        for (int step = 0; step < 24; ++step) {
            // The text moves on one character every 8 ticks even when the cell is 16 columns wide,
            // so the shift goes back to 0 halfway through a cell.
            const int p = step % 8;  // the shift within the character step
            const QStringList grid = ledGrid(sign, 48, sign.AltoCelda());
            for (int c = 0; c < 48; ++c) {
                // Column c of the sign shows column (p + c) % 16 of a cell, and only the first
                // eight are lit. At shift 3, column 5 falls on 8 and is dark, while column 13
                // falls on 0 and is lit.
                const QChar expected = (p + c) % 16 < 8 ? u'#' : u'.';
                for (const QString& row : grid)
                    ASSERT_EQ(row[c], expected) << "step " << step << " column " << c;
            }
            tick(sign, 1);
        }
    }
}

TEST_F(LetreroDigitalTest, TextEdgeCases) {
    // Empty: one cell of code 0 everywhere.
    sign.SetCadena("");
    EXPECT_EQ(sign.Largo(), 1u);
    sign.Paint();
    EXPECT_EQ(codesShown(sign, 6), QList<int>(6, 0));
    // Sixteen ticks are two rounds of a one-character text, so the index must be back at 0.
    tick(sign, 16);
    EXPECT_EQ(sign.PasoCaracter(), 0);

    // One character repeats in every cell.
    sign.SetCadena("F");
    sign.Paint();
    EXPECT_EQ(codesShown(sign, 6), QList<int>(6, 'F'));

    // Bytes above 127 pick glyphs 128 to 255, taken unsigned.
    const QByteArray high = "\xE9\x80\xFF\xA0\x81\x7F";
    sign.SetCadena(high);
    sign.Paint();
    EXPECT_EQ(codesShown(sign, 6), (QList<int>{0xE9, 0x80, 0xFF, 0xA0, 0x81, 0x7F}));
}

TEST_F(LetreroDigitalTest, DegenerateSizesDrawNothingWrongAndStillScroll) {
    sign.SetCadena("ABC");
    // AmplitudX 0: every column lands on x = 0; the last one drawn stays.
    sign.SetAx(0);
    sign.Paint();
    // Column 95: character (95 / 8) % 3 = 2, 'C', at k = 7, bit 0 of its row 0.
    const bool lit = ('C' & 0x01) != 0;
    EXPECT_EQ(sign.Surface().pixel(0, 0), colorOf(lit ? sign.LED_ON() : sign.LED_OFF()).rgba());

    // AmplitudY 0: the height becomes 0, nothing to draw, the scroll goes on.
    sign.SetAx(1);
    sign.SetAy(0);
    EXPECT_EQ(sign.Height(), 0);
    sign.Paint();
    // Paint leaves the state at step 1, and nine ticks make it 10: character 1, column 2. The
    // counters must advance although the surface has no rows.
    tick(sign, 9);
    EXPECT_EQ(sign.PasoCaracter(), 1);

    // AmplitudX and AmplitudY 1: one pixel per LED, nothing between.
    sign.SetAy(1);
    EXPECT_EQ(sign.Height(), 16);
    sign.Paint();
    EXPECT_EQ(ledGrid(sign, 96, 16).join(u""_s).count(u'?'), 0);

    // Width 0.
    sign.SetWidth(0);
    sign.Paint();
    tick(sign, 8);
    EXPECT_EQ(sign.PasoCaracter(), 1);
    // One step from Paint and eight ticks make 9, which is character 1 and column 1, just as on a
    // sign of normal width.
    EXPECT_EQ(sign.PasoColumna(), 1);
}

TEST(LetreroDigitalHeights, FollowTheCellAndTheRowPitch) {
    struct Case {
        TLetreroDigital::TFPitchFnt pitch;
        int amplitudY;
        int height;
    };
    // The height is the rows of the cell times AmplitudY: 16 rows at 3 give 48, 8 rows at 1 give
    // 8, and an AmplitudY of 0 gives 0. The cell width has no part in it.
    const Case cases[] = {
        {TLetreroDigital::f_8x8, 2, 16},   {TLetreroDigital::f_16x8, 2, 16},
        {TLetreroDigital::f_8x16, 3, 48},  {TLetreroDigital::f_16x16, 3, 48},
        {TLetreroDigital::f_8x8, 1, 8},    {TLetreroDigital::f_8x16, 0, 0},
        {TLetreroDigital::f_16x16, 1, 16},
    };
    for (const Case& c : cases) {
        TLetreroDigital sign;
        sign.SetTAMg(c.pitch);
        sign.SetAy(c.amplitudY);
        EXPECT_EQ(sign.Height(), c.height) << c.pitch << " " << c.amplitudY;
    }
    // SetAy on the construction cell (16 rows).
    TLetreroDigital sign;
    sign.SetAy(3);
    EXPECT_EQ(sign.Height(), 48);
}

TEST(LetreroDigitalHeights, SetTamSetsTheCellButNotTheHeight) {
    struct Case {
        int width, height, cellWidth, cellHeight;
    };
    // A width of zero or less becomes 8 and a height of zero or less becomes 16. A height of 20
    // also ends as 16, while widths such as 12 or 1 are kept.
    const Case cases[] = {
        {16, 8, 16, 8}, {0, 0, 8, 16}, {12, 20, 12, 16}, {-3, -1, 8, 16}, {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        TLetreroDigital sign;
        sign.SetTAM(c.width, c.height);
        EXPECT_EQ(sign.AnchoCelda(), c.cellWidth) << c.width;
        EXPECT_EQ(sign.AltoCelda(), c.cellHeight) << c.height;
        EXPECT_EQ(sign.Height(), 32);
        // No picture is checked here: painting and scrolling simply have to get through with odd
        // cells, such as one of a single LED.
        sign.Paint();
        tick(sign, 20);
    }
}

TEST(LetreroDigitalClock, IntervalOfZeroOrLessBecomesOneHundred) {
    // A QTimer with interval 0 fires on every pass of the event loop, so 0 must not reach the
    // timer as it is.
    const std::pair<int, int> cases[] = {{0, 100}, {-5, 100}, {1, 1}, {250, 250}};
    for (const auto& [given, taken] : cases) {
        TLetreroDigital sign;
        sign.SetFrecReloj(given);
        EXPECT_EQ(sign.FrecReloj(), taken);
        EXPECT_EQ(sign.Reloj().interval(), taken);
        EXPECT_TRUE(sign.Reloj().isActive());
    }
}

TEST(LetreroDigitalFont, MissingFileOrFolderShowsTheMessageAndKeepsTheGlyphs) {
    WorkFolder folder(false);
    QDir(folder.path()).mkdir(u"fuentes"_s);
    for (const QByteArray& name :
         {QByteArray("no-such.raw"), QByteArray("fuentes"), QByteArray()}) {
        SCOPED_TRACE(name.constData());
        TLetreroDigital sign;
        const TLetreroDigital::TablaFuente before = sign.Tabla();
        MessageBoxCatcher catcher;
        sign.SetFont(name);
        catcher.closeOpen();
        EXPECT_EQ(catcher.texts,
                  QStringList{QStringLiteral("Fallo en la apertura\nFuentes RAW no encontradas")});
        EXPECT_EQ(catcher.titles, QStringList{QStringLiteral("Zaravu!!!")});
        EXPECT_EQ(sign.FuenteRAW(), name);
        EXPECT_EQ(sign.Tabla(), before);
    }
}

TEST(LetreroDigitalFont, ReadsUpToFourKilobytesAndKeepsWhatAShortFileDoesNotCover) {
    WorkFolder folder(false);
    for (const int size : {0, 1, 100, 4095, 4096, 10000}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + i % 253);
        folder.write(u"font.raw"_s, bytes);
        TLetreroDigital sign;
        const TLetreroDigital::TablaFuente before = sign.Tabla();
        MessageBoxCatcher catcher;
        sign.SetFont("font.raw");
        catcher.closeOpen();
        EXPECT_TRUE(catcher.texts.isEmpty());
        EXPECT_EQ(sign.FuenteRAW(), QByteArray("font.raw"));
        for (int i = 0; i < TLetreroDigital::TablaSize; ++i) {
            const std::uint8_t expected =
                i < size ? static_cast<std::uint8_t>(bytes[i]) : before[static_cast<size_t>(i)];
            ASSERT_EQ(sign.Tabla()[static_cast<size_t>(i)], expected) << "byte " << i;
        }
    }
}

TEST(LetreroDigitalFont, TakesASystemPathWithBackslashes) {
    WorkFolder folder(false);
    QDir(folder.path()).mkdir(u"fuentes"_s);
    folder.write(u"fuentes/f.raw"_s, QByteArray(16, '\x3C'));
    TLetreroDigital sign;
    sign.SetFont("fuentes\\f.raw");
    // Byte 15 is the last one in the file, so finding it in the table shows that the path was
    // resolved and the file read to its end.
    EXPECT_EQ(sign.Tabla()[15], 0x3C);
}

// A shown sign: what the screen shows, from the offscreen platform's own buffer.
class ShownLetreroTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.resize(200, 100);
        // The form is the parent and deletes the sign, so the raw pointer must not be deleted by a
        // test.
        sign = new TLetreroDigital(&form);
        sign->move(10, 20);
        // No tick of the real timer during the test; the test ticks itself.
        sign->SetFrecReloj(1000000);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The surface is null until the first painting. Waiting for it gives each test the same
        // start: character 0, column 1.
        ASSERT_TRUE(waitUntil([&] { return !sign->Surface().isNull(); }));
    }

    QImage onScreen() {
        const QImage window = form.screen()->grabWindow(form.winId()).toImage();
        // Cuts the sign's rectangle out of the window picture. The conversion is needed because
        // QImage's comparison treats images of different formats as unequal, whatever their
        // pixels.
        return window.copy(QRect(sign->pos(), sign->size()))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // Lets the pending paint events run: an update is a posted event, and
    // painting may post the next one.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    QWidget form;
    TLetreroDigital* sign = nullptr;
};

TEST_F(ShownLetreroTest, TicksShowWithoutRestartingTheText) {
    tick(*sign, 13);
    settle();
    EXPECT_EQ(sign->PasoCaracter(), 1);
    // The first drawing and 13 ticks make 14 steps, which is one character of eight columns and
    // six more. A tick's own repaint must only copy the surface; a full drawing would bring this
    // back to 1.
    EXPECT_EQ(sign->PasoColumna(), 6);
    EXPECT_EQ(onScreen(), sign->Surface());
    // It paints on its parent's window and has none of its own.
    EXPECT_EQ(sign->internalWinId(), 0u);
    EXPECT_NE(form.internalWinId(), 0u);
}

TEST_F(ShownLetreroTest, EveryRepaintStartsTheTextOver) {
    using Change = std::function<void(TLetreroDigital&)>;
    // The changes are applied in turn to one sign and add up, which the checks after the loop rely
    // on. SetAx(2) sets the value the sign already has and must still repaint.
    const std::pair<const char*, Change> changes[] = {
        {"SetAx", [](TLetreroDigital& s) { s.SetAx(2); }},
        {"SetCadena", [](TLetreroDigital& s) { s.SetCadena("otro texto"); }},
        {"SetBorderStyle", [](TLetreroDigital& s) { s.SetBorderStyle(TLetreroDigital::bsNone); }},
        {"SetLED_Color", [](TLetreroDigital& s) { s.SetLED_Color(clBlue, clWhite); }},
        {"Brush colour", [](TLetreroDigital& s) { s.Brush()->SetColor(clGreen); }},
        {"SetBrush",
         [](TLetreroDigital& s) {
             // The brush lives only until the end of this lambda, yet clNavy is expected after the
             // loop, so the sign must keep its own copy of the colour.
             TBrush other;
             other.SetColor(clNavy);
             s.SetBrush(&other);
         }},
        {"SetTAMg", [](TLetreroDigital& s) { s.SetTAMg(TLetreroDigital::f_8x16); }},
        {"resize", [](TLetreroDigital& s) { s.SetWidth(120); }},
        {"parent repaint", [](TLetreroDigital& s) { s.parentWidget()->update(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Moves away from the start again, to character 1 and column 6, so that the return to
        // character 0 can only come from the change.
        tick(*sign, 13);
        settle();
        ASSERT_EQ(sign->PasoCaracter(), 1);
        change(*sign);
        EXPECT_TRUE(waitUntil([&] { return sign->PasoCaracter() == 0; }));
        // The full drawing leaves the state one step past the start.
        EXPECT_EQ(sign->PasoColumna(), 1);
        settle();
        EXPECT_EQ(onScreen(), sign->Surface());
    }
    EXPECT_EQ(sign->Brush()->Color(), clNavy);
    EXPECT_EQ(sign->LED_ON(), clBlue);
    EXPECT_EQ(sign->LED_OFF(), clWhite);
    EXPECT_EQ(sign->Surface().pixel(1, 1), colorOf(clNavy).rgba());
    EXPECT_EQ(sign->Surface().pixel(0, 0), colorOf(clWhite).rgba());  // glyph 'o', row 0 unlit
}

// Uncovering: the platform reports the window exposed again.
TEST_F(ShownLetreroTest, UncoveringTheSignStartsTheTextOver) {
    // The sign covers x 10 to 105 and y 20 to 51 of the form. The first area lies outside it; the
    // second overlaps it at x 100 to 105 and y 40 to 51, which is enough to restart the text.
    const std::pair<QRect, bool> cases[] = {
        {QRect(150, 70, 40, 20), false},  // beside the sign
        {QRect(100, 40, 20, 20), true},   // over part of it
        {form.rect(), true},
    };
    for (const auto& [area, restarts] : cases) {
        SCOPED_TRACE(area.x());
        sign->update();  // start from the text's beginning
        settle();
        tick(*sign, 13);
        settle();
        ASSERT_EQ(sign->PasoCaracter(), 1);
        QExposeEvent expose{QRegion(area)};
        QCoreApplication::sendEvent(form.windowHandle(), &expose);
        settle();
        EXPECT_EQ(sign->PasoCaracter(), restarts ? 0 : 1);
        EXPECT_EQ(sign->PasoColumna(), restarts ? 1 : 6);
        EXPECT_EQ(onScreen(), sign->Surface());
    }
}

TEST_F(ShownLetreroTest, LedColoursWrittenAsPropertiesWaitForTheNextDrawing) {
    // Spaces leave the LED at (0, 0) unlit, so that pixel shows the LED_OFF colour whatever the
    // scroll position.
    sign->SetCadena("   ");
    settle();
    tick(*sign, 13);
    settle();
    sign->SetLED_ON(clBlue);
    sign->SetLED_OFF(clWhite);
    settle();
    // Unlike SetLED_Color, the single setters only store the colour: the position is kept and the
    // old pixels stay until the tick below draws with the new one.
    EXPECT_EQ(sign->PasoCaracter(), 1);  // no repaint
    EXPECT_NE(sign->Surface().pixel(0, 0), colorOf(clWhite).rgba());
    tick(*sign, 1);
    EXPECT_EQ(sign->Surface().pixel(0, 0), colorOf(clWhite).rgba());
}

TEST_F(ShownLetreroTest, AClearBrushShowsTheParentBetweenTheLeds) {
    // Without this the form would not fill itself with its palette's window colour, and there
    // would be no known green behind the gaps.
    form.setAutoFillBackground(true);
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, QColor(0, 128, 0));
    form.setPalette(palette);
    sign->Brush()->SetStyle(TBrush::bsClear);
    settle();
    EXPECT_EQ(qAlpha(sign->Surface().pixel(1, 1)), 0);
    EXPECT_EQ(onScreen().pixel(1, 1), QColor(0, 128, 0).rgba());
    EXPECT_EQ(onScreen().pixel(0, 0), sign->Surface().pixel(0, 0));
}

TEST(LetreroDigitalTimer, RealTimerScrollsTheSign) {
    TLetreroDigital sign;
    sign.SetFrecReloj(1);
    sign.Paint();
    ASSERT_TRUE(sign.Reloj().isActive());
    // Waiting runs the event loop, which the timer needs in order to fire. After Paint, seven
    // ticks bring the state to step 8, the first with a character index above 0.
    EXPECT_TRUE(waitUntil([&] { return sign.PasoCaracter() > 0; }));
}

}  // namespace

// A screen reader reads the sign as a label holding the text it scrolls, in
// Windows-1252 like the property, and follows a change of text.
TEST(LetreroDigitalAccessibility, ExposesItsText) {
    QWidget window;
    auto* sign = new TLetreroDigital(&window);
    // The interface is fetched once and kept through the text changes below, so it has to read the
    // sign's current text at each query.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(sign);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::StaticText);
    EXPECT_EQ(read->text(QAccessible::Name), QString::fromLatin1(TLetreroDigital::DefaultLetrero));
    // 0xF1 is ñ in both Latin-1 and Windows-1252, but 0x80 is the euro sign only in the latter, so
    // decoding as Latin-1 would fail on the second text.
    for (const QByteArray& text : {QByteArray("Hola"), QByteArray("Se\xF1or 5 \x80")}) {
        sign->SetCadena(text);
        const QString expected =
            text == "Hola" ? QStringLiteral("Hola") : QString::fromUtf8("Se\u00f1or 5 \u20ac");
        EXPECT_EQ(read->text(QAccessible::Name), expected);
        EXPECT_EQ(read->text(QAccessible::Value), expected);
    }
    // A name given by the form wins; the value stays the text.
    sign->setAccessibleName(QStringLiteral("Letrero"));
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Letrero"));
    EXPECT_EQ(read->text(QAccessible::Value), QString::fromUtf8("Se\u00f1or 5 \u20ac"));
}
