/*
 * Draws the mask generator's skin, its two button pictures and the two tray icons, each from fixed
 * coordinates on its own small canvas. Only the skin goes through flatten and comes out opaque
 * with key-coloured corners; the other pictures are returned with their soft alpha edges. Within
 * each picture later shapes cover earlier ones, so the order of drawing matters.
 */
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "tools/skinart/Painting.h"
#include "tools/skinart/Pictures.h"

namespace skinart {

namespace {

void bevelled(QPainter& p, const QPainterPath& shape, const QRectF& bounds) {
    // The gradient is measured from `bounds`, which must be the box of `shape` for the three
    // colours to span it.
    QLinearGradient body(0, bounds.top(), 0, bounds.bottom());
    body.setColorAt(0.0, palette::bodyTop);
    body.setColorAt(0.5, palette::bodyMid);
    body.setColorAt(1.0, palette::bodyBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(shape);
    p.save();
    p.setClipPath(shape);
    QColor light = palette::rimLight;
    light.setAlpha(170);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, 2.2));
    p.drawPath(shape.translated(1.2, 1.2));
    QColor dark = palette::rimShadow;
    dark.setAlpha(190);
    p.setPen(QPen(dark, 2.2));
    p.drawPath(shape.translated(-1.2, -1.2));
    p.restore();
    p.setPen(QPen(palette::outline, 1.4));
    p.drawPath(shape);
}

// The light copy goes down first, shifted right and down, so the dark floor leaves only a thin lip
// at the bottom and right. The painter keeps this brush and no pen afterwards, so callers must set
// their own.
void recessed(QPainter& p, const QRectF& r, qreal radius) {
    QColor lip = palette::rimLight;
    lip.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(lip);
    p.drawPath(rounded(r.translated(0.8, 1.0), radius));
    p.setBrush(palette::rimShadow);
    p.drawPath(rounded(r, radius));
}

}  // namespace

QImage maskGeneratorSkin() {
    const QRectF bounds(0, 0, 150, 150);
    QPainterPath outline = rounded(bounds, 14);
    QImage art = canvas({150, 150});
    {
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        bevelled(p, outline, bounds);
        // Keeps what follows inside the rounded corners; the checkerboard reaches the right and
        // bottom edges and would otherwise fill the corner there.
        p.setClipPath(outline);

        // Sockets of the controls that lie on the skin.
        recessed(p, QRectF(30, 6, 45, 21), 4);   // "Load" at 32, 8
        recessed(p, QRectF(102, 6, 20, 19), 3);  // colour panel at 104, 8
        recessed(p, QRectF(4, 63, 27, 54), 5);   // picture buttons at 6, 65 and 6, 90

        // The canvas where the picture lies: a checkerboard, as for "no colour".
        const QRect board(31, 30, 119, 120);
        // The board ends at x = 150 and y = 150, so the widened recess shows only at its left and
        // top.
        recessed(p, QRectF(board).adjusted(-2, -2, 2, 2), 3);
        for (int y = board.top(); y <= board.bottom(); ++y) {
            for (int x = board.left(); x <= board.right(); ++x) {
                // Squares are 8 pixels wide, counted from the board's corner: x = 31 to 38 in the
                // first row is light, and x = 39 gives 1 and is dark. At 119 pixels across, the
                // last column is only 7 wide.
                const bool light = (((x - board.left()) / 8) + ((y - board.top()) / 8)) % 2 == 0;
                p.fillRect(QRect(x, y, 1, 1),
                           light ? QColor(196, 210, 232) : QColor(150, 170, 204));
            }
        }

        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(8);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(196, 218, 248));
        p.drawText(QRectF(76, 6, 26, 21), Qt::AlignCenter, QStringLiteral("clave"));
        p.drawText(QRectF(121, 6, 25, 21), Qt::AlignCenter, QStringLiteral("mask"));

        // An emblem above the picture buttons.
        QRadialGradient gem(QPointF(13, 41), 12);
        gem.setColorAt(0.0, QColor(150, 200, 255));
        gem.setColorAt(1.0, palette::control.darker(150));
        p.setPen(QPen(palette::outline, 1.2));
        p.setBrush(gem);
        p.drawEllipse(QPointF(16, 45), 10, 10);
        QFont mark(QStringLiteral("DejaVu Sans"));
        mark.setPixelSize(13);
        mark.setBold(true);
        mark.setItalic(true);
        p.setFont(mark);
        p.setPen(palette::white);
        // The text box is the square around the disc, which centres the letter on it.
        p.drawText(QRectF(6, 35, 20, 20), Qt::AlignCenter, QStringLiteral("Z"));
    }
    // Pixels of alpha 127 or less become the key; from 128 up they are kept and blended with the
    // outline colour.
    return flatten(art, 128, palette::outline);
}

QImage tickGlyph() {
    QImage art = canvas({16, 16});
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(3, 8.5);
    tick.lineTo(6.5, 12);
    tick.lineTo(13, 4);
    // The tick is an open line, and a brush would fill the triangle between its ends.
    p.setBrush(Qt::NoBrush);
    // The same path is stroked twice: the dark 4.2 pen leaves a 0.9 edge on each side of the green
    // 2.4 one.
    p.setPen(QPen(QColor(16, 60, 30), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(60, 190, 90), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return art;
}

QImage exclaimGlyph() {
    QImage art = canvas({16, 16});
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar = rounded({6, 1.5, 4, 9}, 2);
    QPainterPath dot;
    // With half the pen added, the dot reaches y = 15.6 and still fits the 16 pixels.
    dot.addEllipse(QPointF(8, 13), 2, 2);
    p.setPen(QPen(QColor(70, 30, 0), 1.2));
    p.setBrush(QColor(240, 150, 30));
    p.drawPath(bar);
    p.drawPath(dot);
    return art;
}

QImage trayListening() {
    QImage art = canvas({16, 16});
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(QPointF(6, 5), 10);
    disc.setColorAt(0.0, QColor(140, 190, 250));
    disc.setColorAt(1.0, palette::control.darker(140));
    p.setPen(QPen(palette::outline, 1.0));
    p.setBrush(disc);
    // Inset by half the 1.0 pen, the outline's outer edge just touches the sides of the icon.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    // A small white envelope: the program waits for mail.
    p.setPen(QPen(palette::ink, 0.8));
    p.setBrush(palette::white);
    p.drawRect(QRectF(3.5, 5.5, 9, 6));
    // Without this the white brush would also fill the flap.
    p.setBrush(Qt::NoBrush);
    QPainterPath flap;
    flap.moveTo(3.5, 5.5);
    flap.lineTo(8, 9);
    flap.lineTo(12.5, 5.5);
    p.drawPath(flap);
    return art;
}

QImage trayNewMessages() {
    QImage art = canvas({24, 24});
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    // A bright envelope with a red badge: mail has arrived.
    QLinearGradient paper(0, 7, 0, 21);
    paper.setColorAt(0.0, QColor(255, 236, 170));
    paper.setColorAt(1.0, palette::amber);
    p.setPen(QPen(palette::ink, 1.2));
    p.setBrush(paper);
    p.drawRect(QRectF(1.5, 7.5, 18, 13));
    QPainterPath flap;
    flap.moveTo(1.5, 7.5);
    flap.lineTo(10.5, 15);
    flap.lineTo(19.5, 7.5);
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    p.setPen(QPen(QColor(90, 0, 0), 1.0));
    p.setBrush(QColor(222, 40, 40));
    // Drawn after the envelope, so the badge covers its top right corner. Its stroke spans x = 14
    // to 24, right up to the icon's edge.
    p.drawEllipse(QRectF(14.5, 0.5, 9, 9));
    // The round cap turns the point below into a dot 1.8 wide. It also lengthens the line to y =
    // 6.3, which leaves a gap of 0.3 above the dot.
    p.setPen(QPen(palette::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 2.6), QPointF(19, 5.4));
    p.drawPoint(QPointF(19, 7.5));
    return art;
}

}  // namespace skinart
