/*
 * Provides the canvas that pictures are drawn on, the rounded path they share, and the passage
 * from soft alpha edges to an opaque bitmap with an exact key colour, which keyPixels can then
 * count.
 */
#include "tools/skinart/Painting.h"

namespace skinart {

QImage canvas(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage flatten(const QImage& art, int threshold, const QColor& edge, const QImage* beneath,
               QPoint offset) {
    // Straight alpha is needed here: mix multiplies by alpha itself, and premultiplied colours
    // would be weighted twice.
    const QImage source = art.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_RGB32);
    const QRgb key = kKey.rgb();
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = source.pixel(x, y);
            const int a = qAlpha(p);
            if (a < threshold) {
                out.setPixel(x, y, key);
                continue;
            }
            QRgb under = edge.rgb();
            // `beneath` must cover each kept pixel once `offset` is added.
            if (beneath != nullptr) under = beneath->pixel(offset + QPoint(x, y));
            // Adding 127 rounds to nearest: 200 over 100 at alpha 128 gives 38427 / 255 = 150.
            auto mix = [a](int top, int bottom) {
                return (top * a + bottom * (255 - a) + 127) / 255;
            };
            QRgb kept = qRgb(mix(qRed(p), qRed(under)), mix(qGreen(p), qGreen(under)),
                             mix(qBlue(p), qBlue(under)));
            // The key's green is 255, so 254 is the smallest step away from it.
            if ((kept & 0xFFFFFF) == (key & 0xFFFFFF)) kept = qRgb(qRed(kept), 254, qBlue(kept));
            out.setPixel(x, y, kept);
        }
    }
    return out;
}

int keyPixels(const QImage& image, const QRect& area) {
    int count = 0;
    // Parts of `area` outside the image count as nothing.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (kKey.rgb() & 0xFFFFFF)) ++count;
        }
    }
    return count;
}

bool saveBmp24(const QImage& image, const QString& path) {
    // RGB888 has no alpha and no palette, so the BMP comes out 24 bits deep.
    return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
}

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace skinart
