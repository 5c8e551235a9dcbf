#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

#include "tools/skinart/Painting.h"
#include "tools/skinart/Pictures.h"

namespace skinart {

QImage appIcon(int size) {
    QImage art = canvas({size, size});
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 256-unit square; lines grow thicker at small sizes so the
    // picture keeps its shapes at 16 pixels.
    const qreal unit = size / 256.0;
    p.scale(unit, unit);
    const qreal line = std::max(6.0, 1.2 / unit);

    // The body: the skin's steel blue disc with a light rim.
    QRadialGradient body(QPointF(96, 80), 190);
    body.setColorAt(0.0, palette::bodyTop.lighter(130));
    body.setColorAt(0.6, palette::bodyMid);
    body.setColorAt(1.0, palette::bodyBottom);
    p.setPen(QPen(palette::outline, line));
    p.setBrush(body);
    p.drawEllipse(QRectF(8, 8, 240, 240));
    p.setPen(QPen(palette::rimLight, line * 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(22, 22, 212, 212), 40 * 16, 100 * 16);

    // The envelope: mail between the workstations.
    QLinearGradient paper(0, 72, 0, 176);
    paper.setColorAt(0.0, palette::white);
    paper.setColorAt(1.0, palette::paperDeep);
    p.setPen(QPen(palette::ink, line));
    p.setBrush(paper);
    p.drawRoundedRect(QRectF(44, 76, 150, 100), 10, 10);
    QPainterPath flap;
    flap.moveTo(48, 82);
    flap.lineTo(119, 136);
    flap.lineTo(190, 82);
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    // The chat bubble: the lines typed to the others.
    QPainterPath bubble = rounded(QRectF(132, 132, 92, 64), 22);
    QPainterPath tail;
    tail.moveTo(150, 190);
    tail.lineTo(140, 222);
    tail.lineTo(178, 194);
    tail.closeSubpath();
    bubble = bubble.united(tail);
    p.setPen(QPen(palette::ink, line));
    p.setBrush(palette::mint);
    p.drawPath(bubble);
    if (size >= 32) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::ink);
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(156 + i * 22, 164), 7, 7);
    }
    return art;
}

}  // namespace skinart
