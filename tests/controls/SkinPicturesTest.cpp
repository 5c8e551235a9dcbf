/*
 * Checks the skin bitmaps and button pictures compiled into the program as Qt resources. One key
 * colour marks the pixels that are cut away, and the tests count or look up such pixels to see
 * that the window has a shape and that controls lie on solid skin. The button pictures are made
 * transparent by the same function the buttons use and then laid over the main skin at their
 * places. The places and sizes are written out here, so a redrawn skin or a moved control needs
 * these numbers changed too.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>

#include "controls/ui/actimg.h"

// The pictures linked into the program: their sizes, their transparent
// colour, and the places on the skin where the controls sit.
namespace {

// qRgb sets the alpha byte to 0xFF; it is masked off here and in isKey, so only red, green and
// blue are compared.
const QRgb kKey = qRgb(90, 255, 132) & 0xFFFFFF;

bool isKey(QRgb pixel) {
    return (pixel & 0xFFFFFF) == kKey;
}

// QRect's bottom and right are the last row and column inside the rectangle, hence the <= in both
// loops. The area must lie within the image.
int keyPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += isKey(image.pixel(x, y));
    return count;
}

// The stem gives the resource names, as in ":/skin/inbox_over.png"; the place is both the position
// on the main skin and the size each picture must have.
struct Button {
    const char* stem;
    QRect place;
};
const Button kButtons[] = {
    {"newmsg", {79, 0, 70, 53}},  {"inbox", {1, 60, 70, 53}},       {"outbox", {0, 132, 70, 53}},
    {"hide", {442, 9, 35, 35}},   {"previous", {442, 293, 35, 35}}, {"next", {442, 372, 35, 35}},
    {"chat", {443, 332, 35, 35}},
};

}  // namespace

TEST(SkinPictures, MainSkinIsShapedByTheKeyColour) {
    const QImage skin(QStringLiteral(":/skin/boxes.bmp"));
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(skin.size(), QSize(479, 419));
    EXPECT_FALSE(skin.hasAlphaChannel());
    QFile file(QStringLiteral(":/skin/boxes.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file itself is read because a loaded QImage may use another depth than the bitmap. Bytes
    // 28 and 29 of a BMP header hold the bits per pixel, low byte first.
    const QByteArray header = file.read(30);
    ASSERT_EQ(header.size(), 30);
    EXPECT_EQ(header.left(2), QByteArray("BM"));
    EXPECT_EQ(quint8(header[28]) | (quint8(header[29]) << 8), 24) << "a 24-bit bitmap";
    for (QPoint corner : {QPoint(0, 0), QPoint(478, 0), QPoint(0, 418), QPoint(478, 418)})
        EXPECT_TRUE(isKey(skin.pixel(corner))) << corner.x() << "," << corner.y();
    // The controls sit on solid skin.
    EXPECT_EQ(keyPixels(skin, {80, 64, 353, 313}), 0) << "working area";
    EXPECT_EQ(keyPixels(skin, {184, 384, 249, 24}), 0) << "chat line";
    // The shape is more than a rectangle, and most of the picture is kept.
    const int cut = keyPixels(skin, skin.rect());
    EXPECT_GT(cut, 2000);
    // The skin has 200701 pixels, so at most about 50000 of them may be cut away.
    EXPECT_LT(cut, 479 * 419 / 4);
}

TEST(SkinPictures, ButtonGlyphsShowOnlyOverTheSkin) {
    const QImage skin(QStringLiteral(":/skin/boxes.bmp"));
    ASSERT_FALSE(skin.isNull());
    for (const Button& b : kButtons) {
        // Starts as a null image for each button, so the first state passes the comparison below;
        // after that each state is compared with the one before it.
        QImage previous;
        for (const char* state : {"normal", "over", "press"}) {
            const QString name =
                QStringLiteral(":/skin/%1_%2.png").arg(QLatin1String(b.stem), QLatin1String(state));
            const QImage glyph(name);
            ASSERT_FALSE(glyph.isNull()) << qPrintable(name);
            EXPECT_EQ(glyph.size(), b.place.size()) << qPrintable(name);
            EXPECT_TRUE(isKey(glyph.pixel(0, glyph.height() - 1))) << qPrintable(name);
            // As the button draws it: what is not cleared lies on the skin.
            const QImage drawn = TActiveImage::transparentGlyph(glyph);
            int shown = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    if (qAlpha(drawn.pixel(x, y)) == 0) continue;
                    ++shown;
                    // Picture pixels are moved to the button's place on the skin: (34, 34) of
                    // "hide" is checked at (476, 43). A visible pixel over the key colour would
                    // lie outside the window's shape.
                    EXPECT_FALSE(isKey(skin.pixel(b.place.topLeft() + QPoint(x, y))))
                        << qPrintable(name) << " at " << x << "," << y;
                }
            }
            // Guards against a picture that is almost all cleared, for which the loop above would
            // have little to check. A 35 x 35 button needs more than 612 visible pixels.
            EXPECT_GT(shown, glyph.width() * glyph.height() / 2) << qPrintable(name);
            EXPECT_NE(glyph, previous) << qPrintable(name) << ": each state looks different";
            previous = glyph;
        }
    }
}

TEST(SkinPictures, MaskGeneratorSkinAndSmallPictures) {
    const QImage generator(QStringLiteral(":/skin/maskgen.bmp"));
    ASSERT_FALSE(generator.isNull());
    EXPECT_EQ(generator.size(), QSize(150, 150));
    EXPECT_TRUE(isKey(generator.pixel(0, 0)));
    for (QRect control :
         {QRect(32, 8, 41, 17), QRect(104, 8, 16, 15), QRect(6, 65, 23, 25), QRect(6, 90, 23, 25)})
        EXPECT_EQ(keyPixels(generator, control), 0);

    const struct {
        const char* name;
        QSize size;
    } small[] = {{":/skin/tick.png", {16, 16}},
                 {":/skin/exclaim.png", {16, 16}},
                 {":/skin/imagenOn.png", {16, 16}},
                 {":/skin/imagenOFF.png", {24, 24}}};
    for (const auto& s : small) {
        const QImage image(QString::fromLatin1(s.name));
        ASSERT_FALSE(image.isNull()) << s.name;
        EXPECT_EQ(image.size(), s.size) << s.name;
        EXPECT_TRUE(image.hasAlphaChannel()) << s.name;
        // These pictures carry their own alpha channel instead of the key colour, so the bottom
        // left corner is tested for zero alpha.
        EXPECT_EQ(qAlpha(image.pixel(0, image.height() - 1)), 0) << s.name;
    }
}
