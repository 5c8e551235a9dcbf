#pragma once

#include <QImage>
#include <QRegion>

namespace shape_rule {

// The generation rule written out plainly, pixel by pixel: every pixel not
// of colour t is in the shape. Meant for small pictures.
inline QRegion expectedShape(const QImage& image, QRgb t) {
    QRegion shape;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & RGB_MASK) != (t & RGB_MASK)) shape += QRect(x, y, 1, 1);
        }
    }
    return shape;
}

}  // namespace shape_rule
