/*
 * Draws the faces of the main window's buttons, one opaque bitmap for each button and state.
 * buttonGlyph takes colours and shift for the state from lookOf, paints the plate with face, moves
 * the painter by the shift and draws a picture chosen by the button's name; tabs also get a
 * Spanish caption. The pictures use fixed coordinates in the button's own pixels, so they fit only
 * the 35 x 35 and 70 x 53 sizes. The drawing then goes through flatten together with the skin,
 * which must therefore be finished first.
 */
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <cmath>

#include "tools/skinart/Painting.h"
#include "tools/skinart/Pictures.h"

namespace skinart {

namespace {

// What changes with the state of a button. lookOf fills it by position, so a new or moved field
// must be matched in each of its initialisers.
struct Look {
    QColor top, bottom, rim, icon, text;
    int gloss;  // alpha of the highlight on the upper half
    // The pen straddles the outline: at 2.2 it reaches 1.1 pixels outside, within the 1.5 that
    // buttonGlyph leaves around the bounds.
    qreal rimWidth;
    QPointF shift;  // a pressed face sinks a pixel
};

Look lookOf(GlyphState state) {
    switch (state) {
        case GlyphState::Over:
            return {QColor(112, 170, 240),
                    QColor(44, 94, 168),
                    QColor(150, 230, 255),
                    palette::white,
                    palette::white,
                    90,
                    2.2,
                    {0, 0}};
        case GlyphState::Press:
            return {QColor(26, 52, 98),
                    QColor(58, 104, 176),
                    palette::outline,
                    QColor(206, 222, 246),
                    QColor(196, 214, 242),
                    0,
                    1.6,
                    {1, 1}};
        // Normal takes the return below the switch, which also serves a value outside the enum.
        case GlyphState::Normal:
            break;
    }
    return {QColor(84, 134, 206),
            QColor(30, 62, 118),
            palette::outline,
            QColor(236, 243, 253),
            QColor(222, 234, 251),
            55,
            1.4,
            {0, 0}};
}

// A drawing with a thin dark edge under it, so a light icon reads on any face.
void inked(QPainter& p, const QPainterPath& shape, const QColor& fill) {
    p.setPen(QPen(palette::ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(shape);
}

// Paints from the back forwards: the fill, then gloss and edge light or shadow clipped to the
// shape, then the rim. The gradients are measured from `bounds`, so it must be the box of `shape`.
void face(QPainter& p, const QPainterPath& shape, const QRectF& bounds, const Look& look,
          GlyphState state) {
    QLinearGradient fill(0, bounds.top(), 0, bounds.bottom());
    fill.setColorAt(0.0, look.top);
    fill.setColorAt(1.0, look.bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(shape);

    p.save();
    p.setClipPath(shape);
    if (look.gloss > 0) {
        QLinearGradient gloss(0, bounds.top(), 0, bounds.center().y());
        gloss.setColorAt(0.0, QColor(255, 255, 255, look.gloss));
        gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(gloss);
        p.drawRect(QRectF(bounds.left(), bounds.top(), bounds.width(), bounds.height() / 2));
    }
    if (state == GlyphState::Press) {
        // The face is pushed in: a shadow falls from its upper edge.
        QLinearGradient shadow(0, bounds.top(), 0, bounds.top() + 8);
        shadow.setColorAt(0.0, QColor(0, 0, 0, 120));
        shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
        p.setBrush(shadow);
        p.drawRect(QRectF(bounds.left(), bounds.top(), bounds.width(), 8));
    } else {
        // Moved down 1.2 pixels, the light line shows just inside the top edge; along the bottom
        // it falls outside the shape and the clip removes it.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.2));
        p.drawPath(shape.translated(0, 1.2));
    }
    // Drops the clip, which would cut off the outer half of the rim.
    p.restore();

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(look.rim, look.rimWidth));
    p.drawPath(shape);
    // A 0.8 dark line along the middle of the 2.2 bright rim leaves 0.7 of light on either side.
    if (state == GlyphState::Over) {
        p.setPen(QPen(palette::outline, 0.8));
        p.drawPath(shape);
    }
}

// Takes the corners in order without repeating the first; closing the path gives the stroke its
// last side.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

void envelope(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath body;
    body.addRect(r);
    inked(p, body, fill);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.topRight());
    // inked leaves its fill as the brush, and the open flap would be filled as a triangle with it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(flap);
}

// Built along d, a unit vector pointing up and right (y grows downwards), with n square to it as
// half the width, 2.6. The tip takes the first 5.5 pixels, the shaft runs on to `length` and the
// rubber adds 3.5, so a length of 21 gives 24.5 in all. `length` must exceed 5.5 to leave a shaft.
void pencil(QPainter& p, QPointF tip, qreal length) {
    const QPointF d(std::sqrt(0.5), -std::sqrt(0.5));
    const QPointF n(std::sqrt(0.5) * 2.6, std::sqrt(0.5) * 2.6);
    const QPointF b = tip + d * 5.5;
    const QPointF e = tip + d * length;
    const QPointF end = e + d * 3.5;
    inked(p, polygon({b + n, e + n, e - n, b - n}), palette::amber);
    inked(p, polygon({e + n, end + n, end - n, e - n}), QColor(226, 110, 120));
    inked(p, polygon({tip, b + n, b - n}), QColor(246, 222, 180));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::ink);
    p.drawEllipse(tip + d * 1.0, 1.1, 1.1);
}

// The notch in the top edge, with its floor at y = 23, leaves room for the arrow, whose lower end
// is at y = 21.
void tray(QPainter& p, const QColor& fill) {
    QPainterPath box;
    box.moveTo(20, 18);
    box.lineTo(20, 31);
    box.lineTo(50, 31);
    box.lineTo(50, 18);
    box.lineTo(42, 18);
    box.lineTo(39, 23);
    box.lineTo(31, 23);
    box.lineTo(28, 18);
    box.closeSubpath();
    inked(p, box, fill);
}

// The two shapes mirror each other about y = 12: the tip at (35, 21) becomes (35, 3).
void arrow(QPainter& p, bool down, const QColor& fill) {
    const QPainterPath shape =
        down ? polygon({{32, 3}, {38, 3}, {38, 12}, {43, 12}, {35, 21}, {27, 12}, {32, 12}})
             : polygon({{32, 21}, {38, 21}, {38, 12}, {43, 12}, {35, 3}, {27, 12}, {32, 12}});
    inked(p, shape, fill);
}

void tabIcon(QPainter& p, const QString& name, const Look& look) {
    if (name == QLatin1String("newmsg")) {
        envelope(p, QRectF(19.5, 8.5, 27, 19), look.icon);
        pencil(p, {40, 30}, 21);
    } else if (name == QLatin1String("inbox")) {
        tray(p, look.icon);
        arrow(p, true, palette::mint);
    } else {
        // Any other name gets the outgoing tray, and captionOf falls back to "Salida" in step with
        // it, so a new tab needs a branch in both.
        tray(p, look.icon);
        arrow(p, false, palette::amber);
    }
}

QString captionOf(const QString& name) {
    if (name == QLatin1String("newmsg")) return QStringLiteral("Nuevo");
    if (name == QLatin1String("inbox")) return QStringLiteral("Entrada");
    return QStringLiteral("Salida");
}

void roundIcon(QPainter& p, const QString& name, const Look& look) {
    const QPen stroke(look.icon, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Drawn first, this wider pen shows 1 pixel of dark on each side of the 3.0 stroke.
    const QPen under(palette::ink, 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("hide")) {
        // Down into the tray: a chevron onto a bar.
        QPainterPath mark;
        mark.moveTo(11.5, 10.5);
        mark.lineTo(17.5, 16.5);
        mark.lineTo(23.5, 10.5);
        mark.moveTo(11, 23.5);
        mark.lineTo(24, 23.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(under);
        p.drawPath(mark);
        p.setPen(stroke);
        p.drawPath(mark);
    } else if (name == QLatin1String("previous")) {
        inked(p, polygon({{17.5, 9}, {26, 23}, {9, 23}}), look.icon);
    } else if (name == QLatin1String("next")) {
        inked(p, polygon({{9, 12}, {26, 12}, {17.5, 26}}), look.icon);
    } else {
        // Chat: two speech bubbles.
        QPainterPath first = rounded({6.5, 8.5, 15, 11}, 4);
        first.addPolygon(QPolygonF({{9, 18}, {8, 23}, {14, 18}}));
        inked(p, first.simplified(), look.icon);
        // Drawn second, this bubble covers the first where they overlap, from (13.5, 14.5) to
        // (21.5, 19.5).
        QPainterPath second = rounded({13.5, 14.5, 15, 11}, 4);
        second.addPolygon(QPolygonF({{25, 24}, {27, 29}, {20, 24}}));
        inked(p, second.simplified(), palette::mint);
    }
}

}  // namespace

QImage buttonGlyph(const ButtonPlace& button, GlyphState state, const QImage& skin) {
    const Look look = lookOf(state);
    QImage art = canvas(button.place.size());
    {
        // The enclosing block ends the painter before flatten reads the picture.
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (button.round) {
            const QRectF bounds(1.5, 1.5, 32, 32);
            QPainterPath shape;
            shape.addEllipse(bounds);
            face(p, shape, bounds, look, state);
            // Only what follows moves, so a pressed icon sinks by (1, 1) while its face stays in
            // place.
            p.translate(look.shift);
            roundIcon(p, button.name, look);
        } else {
            const QRectF bounds(1.5, 1.5, 67, 50);
            face(p, rounded(bounds, 10), bounds, look, state);
            p.translate(look.shift);
            tabIcon(p, button.name, look);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(10);
            font.setBold(true);
            p.setFont(font);
            const QRectF line(0, 35, 70, 13);
            p.setPen(QColor(6, 14, 32, 200));
            p.drawText(line.translated(0.8, 1), Qt::AlignCenter, captionOf(button.name));
            p.setPen(look.text);
            p.drawText(line, Qt::AlignCenter, captionOf(button.name));
        }
    }
    // Faint edge pixels become the key so the skin itself shows there; the
    // rest are blended over the very skin pixels they will lie on.
    return flatten(art, 40, palette::outline, &skin, button.place.topLeft());
}

}  // namespace skinart
