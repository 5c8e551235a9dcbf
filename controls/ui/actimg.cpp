#include "controls/ui/actimg.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

TActiveImage::TActiveImage(QWidget* Owner) : QWidget(Owner) {
    FState = Normal;
    resize(50, 50);
    // No background of its own: the parent's pixels stay wherever a glyph is
    // transparent or missing (the windowed original asked for the same with a
    // clear brush and a transparent window style).
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    // The three glyphs start empty; QImage's default is the empty picture.
    FAutoSize = false;
}

TActiveImage::~TActiveImage() = default;

QImage TActiveImage::transparentGlyph(const QImage& glyph) {
    if (glyph.isNull()) return {};
    // A monochrome bitmap's transparent colour is white; any other bitmap's is
    // the colour of its bottom-left pixel.
    const bool monochrome = glyph.depth() == 1;
    QImage drawn = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = monochrome ? qRgb(255, 255, 255) : drawn.pixel(0, drawn.height() - 1);
    for (int y = 0; y < drawn.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(drawn.scanLine(y));
        for (int x = 0; x < drawn.width(); ++x) {
            if (row[x] == key) row[x] = qRgba(0, 0, 0, 0);
        }
    }
    return drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TActiveImage::SetGlyphNormal(const QImage& Value) {
    FGlyph_Normal = Value;
    m_drawnNormal = transparentGlyph(FGlyph_Normal);
}

void TActiveImage::SetGlyphOver(const QImage& Value) {
    FGlyph_Over = Value;
    m_drawnOver = transparentGlyph(FGlyph_Over);
}

void TActiveImage::SetGlyphPress(const QImage& Value) {
    FGlyph_Press = Value;
    m_drawnPress = transparentGlyph(FGlyph_Press);
}

void TActiveImage::SetAutoSize(bool Value) {
    FAutoSize = Value;
    if (FAutoSize && !FGlyph_Normal.isNull()) resize(FGlyph_Normal.size());
}

void TActiveImage::paintEvent(QPaintEvent* /*event*/) {
    const QImage* glyph = &m_drawnNormal;
    if (FState == Pressed) {
        glyph = &m_drawnPress;
    } else if (FState == Over) {
        glyph = &m_drawnOver;
    }
    if (glyph->isNull()) return;
    // Stretched over the whole control, pixel for pixel like the platform's
    // stretch: no smoothing, so the transparent edge stays hard.
    QPainter painter(this);
    painter.drawImage(rect(), *glyph);
}

void TActiveImage::SetStateNow(quint8 state) {
    FState = state;
    repaint();
}

void TActiveImage::MouseEnter() {
    m_pointerInside = true;
    SetStateNow(Over);
}

void TActiveImage::MouseLeave() {
    m_pointerInside = false;
    SetStateNow(Normal);
}

void TActiveImage::enterEvent(QEnterEvent* event) {
    if (!m_pointerInside) MouseEnter();
    QWidget::enterEvent(event);
}

void TActiveImage::leaveEvent(QEvent* event) {
    if (m_pointerInside) MouseLeave();
    QWidget::leaveEvent(event);
}

void TActiveImage::hideEvent(QHideEvent* event) {
    // A hidden button (its window hidden by its own click, for instance) shows
    // at rest when it comes back; an enter follows if the pointer is on it.
    m_pointerInside = false;
    m_clickArmed = false;
    FState = Normal;
    QWidget::hideEvent(event);
}

void TActiveImage::MouseDown(QMouseEvent* event) {
    m_pointerInside = true;
    SetStateNow(Pressed);
    const QPoint at = event->position().toPoint();
    emit OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

void TActiveImage::mousePressEvent(QMouseEvent* event) {
    // Every press is the button's own: none reaches the skin below, which
    // would start dragging the window.
    event->accept();
    if (event->button() == Qt::LeftButton) m_clickArmed = true;
    MouseDown(event);
}

void TActiveImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt turns the second press of a double click into this event. It raises
    // OnDblClick and then counts as a press that arms no click, so the double
    // click gives one OnClick (the first release) and one OnDblClick.
    event->accept();
    if (event->button() == Qt::LeftButton) emit OnDblClick(this);
    MouseDown(event);
}

void TActiveImage::mouseMoveEvent(QMouseEvent* event) {
    // Moves arrive only while a button is held (the press grabs the mouse).
    // They raise nothing; they only follow the pointer across the edge, which
    // Qt reports with enter and leave only after the release.
    event->accept();
    const bool inside = rect().contains(event->position().toPoint());
    if (inside && !m_pointerInside) {
        MouseEnter();
    } else if (!inside && m_pointerInside) {
        MouseLeave();
    }
}

void TActiveImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const QPoint at = event->position().toPoint();
    const bool inside = rect().contains(at);
    const bool click = event->button() == Qt::LeftButton && m_clickArmed && inside;
    if (event->button() == Qt::LeftButton) m_clickArmed = false;

    // Any release ends the pressed state, even with another button still
    // held, and shows at once what the pointer now means: the over glyph on
    // the button, the normal one off it.
    m_pointerInside = inside;
    SetStateNow(inside ? Over : Normal);

    QPointer<TActiveImage> alive(this);
    if (click) emit OnClick(this);
    if (alive.isNull()) return;
    emit OnMouseUp(this, event->button(), event->modifiers(), at.x(), at.y());
}
