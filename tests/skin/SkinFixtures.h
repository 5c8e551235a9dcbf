#pragma once

#include <QImage>
#include <QStringList>

namespace skin_fixtures {

// The transparent colour of the skins: RGB 90, 255, 132.
inline QRgb transparent() {
    return qRgb(90, 255, 132);
}

// A picture drawn with characters: '.' the transparent colour, '#' red,
// 'k' black, 'w' white; every row as wide as the first.
inline QImage picture(const QStringList& rows) {
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb colour = qRgb(200, 30, 30);
            switch (rows[y][x].toLatin1()) {
                case '.':
                    colour = transparent();
                    break;
                case 'k':
                    colour = qRgb(0, 0, 0);
                    break;
                case 'w':
                    colour = qRgb(255, 255, 255);
                    break;
                default:
                    break;
            }
            image.setPixel(x, y, colour);
        }
    }
    return image;
}

// A small skin with rounded corners, a hole and kept pixels at both edges.
inline QImage roundedSkin() {
    return picture({
        QStringLiteral("..######.."),
        QStringLiteral(".########."),
        QStringLiteral("##########"),
        QStringLiteral("###..#####"),
        QStringLiteral("###..#####"),
        QStringLiteral("##########"),
        QStringLiteral(".########."),
        QStringLiteral("..######.."),
    });
}

}  // namespace skin_fixtures
