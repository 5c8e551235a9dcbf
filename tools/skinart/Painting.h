#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRectF>

// Shared tools of the picture generator: the palette, a canvas to draw on
// with antialiasing, and the step that turns it into a bitmap whose
// transparent colour is exact, as a colour key needs.
namespace skinart {

// The colour that marks "not part of the picture" in every skin and glyph.
inline const QColor kKey(90, 255, 132);

// The palette: deep steel blues around the controls' own blue.
namespace palette {
inline const QColor outline(10, 20, 42);
inline const QColor bodyTop(64, 104, 166);
inline const QColor bodyMid(40, 70, 124);
inline const QColor bodyBottom(22, 40, 78);
inline const QColor rimLight(170, 202, 245);
inline const QColor rimShadow(8, 16, 36);
inline const QColor control(82, 140, 214);
inline const QColor paper(222, 233, 248);
inline const QColor paperDeep(190, 208, 236);
inline const QColor glass(20, 34, 64);
inline const QColor amber(245, 186, 72);
inline const QColor mint(120, 226, 170);
inline const QColor ink(12, 24, 48);
inline const QColor white(250, 252, 255);
}  // namespace palette

// A transparent canvas, premultiplied for fast antialiased drawing.
QImage canvas(QSize size);

// Turns an antialiased drawing into an opaque bitmap with a hard edge:
// pixels under `threshold` alpha become exactly the key colour; the others are
// made opaque by blending over `beneath` (the skin that will lie under them,
// at `offset`) or, without one, over `edge`. No kept pixel is left equal to
// the key, so a colour-keyed mask keeps exactly the drawn shape.
QImage flatten(const QImage& art, int threshold, const QColor& edge,
               const QImage* beneath = nullptr, QPoint offset = {});

// Number of pixels of exactly the key colour inside `area` of `image`.
int keyPixels(const QImage& image, const QRect& area);

// Saves a bitmap as a 24-bit BMP (what the mask generator loads).
bool saveBmp24(const QImage& image, const QString& path);

// A rounded rectangle path, the building block of the outlines.
QPainterPath rounded(const QRectF& rect, qreal radius);

}  // namespace skinart
