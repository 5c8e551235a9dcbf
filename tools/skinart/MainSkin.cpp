#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "tools/skinart/Painting.h"
#include "tools/skinart/Pictures.h"

namespace skinart {

const std::vector<ButtonPlace>& mainButtons() {
    static const std::vector<ButtonPlace> buttons = {
        {QStringLiteral("newmsg"), {79, 0, 70, 53}, false},
        {QStringLiteral("inbox"), {1, 60, 70, 53}, false},
        {QStringLiteral("outbox"), {0, 132, 70, 53}, false},
        {QStringLiteral("hide"), {442, 9, 35, 35}, true},
        {QStringLiteral("previous"), {442, 293, 35, 35}, true},
        {QStringLiteral("next"), {442, 372, 35, 35}, true},
        {QStringLiteral("chat"), {443, 332, 35, 35}, true},
    };
    return buttons;
}

namespace {

// The inside corner where two straight edges meet, rounded off: the square
// of side r at `corner`, towards (dx, dy), less the circle that touches both.
QPainterPath fillet(QPointF corner, qreal r, int dx, int dy) {
    QPainterPath square;
    square.addRect(QRectF(corner, corner + QPointF(dx * r, dy * r)).normalized());
    QPainterPath circle;
    circle.addEllipse(corner + QPointF(dx * r, dy * r), r, r);
    return square.subtracted(circle);
}

// The window's outline: a panel with a tab on top for the new-message button,
// a wing on the left for the two boxes and two lobes on the right for the
// round buttons.
QPainterPath mainOutline() {
    // Every inside corner lies where two straight edges meet, so that a fillet
    // can round it off.
    QPainterPath outline = rounded({56, 20, 392, 399}, 22);
    outline = outline.united(rounded({56, 0, 110, 70}, 14));     // tab
    outline = outline.united(rounded({0, 44, 92, 160}, 18));     // left wing
    outline = outline.united(rounded({424, 0, 55, 56}, 14));     // top right lobe
    outline = outline.united(rounded({428, 278, 51, 141}, 20));  // lower right lobe
    const qreal r = 8;
    outline = outline.united(fillet({166, 20}, r, 1, -1));
    outline = outline.united(fillet({56, 44}, r, -1, -1));
    outline = outline.united(fillet({56, 204}, r, -1, 1));
    outline = outline.united(fillet({424, 20}, r, -1, -1));
    outline = outline.united(fillet({448, 56}, r, 1, 1));
    outline = outline.united(fillet({448, 278}, r, 1, -1));
    return outline.simplified();
}

// A recess in the plate: dark floor, shadow at the top and left, a light lip
// at the bottom and right.
void recess(QPainter& p, const QPainterPath& shape) {
    p.save();
    p.setPen(Qt::NoPen);
    QColor lip = palette::rimLight;
    lip.setAlpha(110);
    p.setBrush(lip);
    p.drawPath(shape.translated(0.8, 1.0));
    p.setBrush(palette::rimShadow);
    p.drawPath(shape);
    p.restore();
}

void drawPlate(QPainter& p, const QPainterPath& outline) {
    QLinearGradient body(0, 0, 0, 419);
    body.setColorAt(0.0, palette::bodyTop);
    body.setColorAt(0.45, palette::bodyMid);
    body.setColorAt(1.0, palette::bodyBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(outline);

    p.save();
    p.setClipPath(outline);
    // Fine brushed lines give the plate a metal grain.
    for (int y = 0; y < 419; y += 2) {
        p.setPen(QColor(255, 255, 255, (y % 6 == 0) ? 9 : 4));
        p.drawLine(QPointF(0, y + 0.5), QPointF(479, y + 0.5));
    }
    // A broad gloss over the upper part.
    QLinearGradient gloss(0, 0, 0, 130);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRect(0, 0, 479, 130);
    // Bevel: light along the upper left inner edge, dark along the lower right.
    QColor light = palette::rimLight;
    light.setAlpha(170);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, 2.4));
    p.drawPath(outline.translated(1.3, 1.3));
    QColor dark = palette::rimShadow;
    dark.setAlpha(190);
    p.setPen(QPen(dark, 2.4));
    p.drawPath(outline.translated(-1.3, -1.3));
    p.restore();

    p.setPen(QPen(palette::outline, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

void drawTitle(QPainter& p) {
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(28);
    title.setBold(true);
    title.setItalic(true);
    const QPointF at(180, 48);
    QPainterPath zaravu;
    zaravu.addText(at, title, QStringLiteral("Zaravu"));
    QPainterPath bangs;
    bangs.addText(at + QPointF(zaravu.boundingRect().width() + 3, 0), title, QStringLiteral("!!!"));

    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(4, 10, 24, 170));
    p.drawPath(zaravu.translated(1.5, 2));
    p.drawPath(bangs.translated(1.5, 2));
    QLinearGradient face(0, 24, 0, 48);
    face.setColorAt(0.0, palette::white);
    face.setColorAt(1.0, QColor(176, 206, 246));
    p.setBrush(face);
    p.drawPath(zaravu);
    QLinearGradient fire(0, 24, 0, 48);
    fire.setColorAt(0.0, QColor(255, 224, 140));
    fire.setColorAt(1.0, palette::amber);
    p.setBrush(fire);
    p.drawPath(bangs);

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    small.setBold(true);
    p.setFont(small);
    p.setPen(QColor(190, 214, 246, 220));
    const QRectF words(300, 22, 128, 30);
    p.drawText(words, Qt::AlignRight | Qt::AlignTop, QStringLiteral("mensajería"));
    p.drawText(words, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("en red local"));
    p.restore();
}

void drawWorkArea(QPainter& p) {
    const QRectF bezel(76, 60, 361, 321);
    recess(p, rounded(bezel, 5));
    // The paper behind the labels and around the edit boxes.
    QLinearGradient paper(0, kWorkArea.top(), 0, kWorkArea.bottom());
    paper.setColorAt(0.0, palette::paper);
    paper.setColorAt(1.0, palette::paperDeep);
    p.fillRect(kWorkArea, paper);
    // Inner shadow where the paper meets the bezel.
    QLinearGradient top(0, kWorkArea.top(), 0, kWorkArea.top() + 5);
    top.setColorAt(0.0, QColor(10, 20, 42, 90));
    top.setColorAt(1.0, QColor(10, 20, 42, 0));
    p.fillRect(QRect(kWorkArea.left(), kWorkArea.top(), kWorkArea.width(), 5), top);
    QLinearGradient left(kWorkArea.left(), 0, kWorkArea.left() + 4, 0);
    left.setColorAt(0.0, QColor(10, 20, 42, 70));
    left.setColorAt(1.0, QColor(10, 20, 42, 0));
    p.fillRect(QRect(kWorkArea.left(), kWorkArea.top(), 4, kWorkArea.height()), left);
}

void drawChatSlot(QPainter& p) {
    recess(p, rounded(QRectF(181, 381, 255, 30), 4));
    QLinearGradient glass(0, kChatLine.top(), 0, kChatLine.bottom());
    glass.setColorAt(0.0, QColor(14, 26, 52));
    glass.setColorAt(1.0, QColor(30, 50, 90));
    p.fillRect(kChatLine, glass);
    // The slot names itself while the chat line is hidden.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(font);
    p.setPen(QColor(66, 100, 156));
    p.drawText(kChatLine, Qt::AlignCenter, QStringLiteral("DizeZuzu"));
}

void drawGrille(QPainter& p) {
    p.save();
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 11; ++column) {
            const QPointF centre(92 + column * 8 + (row % 2) * 4, 389 + row * 8);
            p.setBrush(QColor(170, 202, 245, 70));
            p.drawEllipse(centre + QPointF(0.4, 0.9), 2.0, 2.0);
            p.setBrush(palette::rimShadow);
            p.drawEllipse(centre, 2.0, 2.0);
        }
    }
    p.restore();
}

void drawSockets(QPainter& p) {
    p.save();
    // A groove joins the three lower round buttons.
    recess(p, rounded(QRectF(455.5, 310, 9, 80), 4.5));
    for (const ButtonPlace& b : mainButtons()) {
        QPainterPath socket;
        if (b.round) {
            socket.addEllipse(QRectF(b.place).adjusted(-2.5, -2.5, 2.5, 2.5));
        } else {
            socket = rounded(QRectF(b.place).adjusted(-2.5, -2.5, 2.5, 2.5), 12);
        }
        recess(p, socket);
    }
    p.restore();
}

// A small screw head, a detail of the plate's corners.
void drawScrew(QPainter& p, QPointF centre) {
    p.save();
    p.setPen(QPen(palette::outline, 0.8));
    QRadialGradient head(centre - QPointF(1, 1), 4.5);
    head.setColorAt(0.0, QColor(210, 226, 250));
    head.setColorAt(1.0, QColor(70, 100, 150));
    p.setBrush(head);
    p.drawEllipse(centre, 3.6, 3.6);
    p.setPen(QPen(QColor(20, 34, 64), 1.0));
    p.drawLine(centre + QPointF(-2, 2), centre + QPointF(2, -2));
    p.restore();
}

}  // namespace

QImage mainSkin() {
    const QPainterPath outline = mainOutline();
    QImage art = canvas({479, 419});
    {
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        drawPlate(p, outline);
        p.setClipPath(outline);
        drawSockets(p);
        drawWorkArea(p);
        drawChatSlot(p);
        drawGrille(p);
        drawTitle(p);
        drawScrew(p, {71, 404});
        drawScrew(p, {175, 30});
        drawScrew(p, {14, 188});
    }
    return flatten(art, 128, palette::outline);
}

}  // namespace skinart
