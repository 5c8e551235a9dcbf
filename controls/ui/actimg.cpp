#include "controls/ui/actimg.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <mutex>

#include "controls/ui/FocusMark.h"

namespace {

// Screen readers see the button as a push button under its accessible name,
// with a press action that clicks it.
class ActiveImageAccessible : public QAccessibleWidget {
public:
    explicit ActiveImageAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        QString value = QAccessibleWidget::text(t);
        // Without a name of its own the button's hint says what it is for.
        if (t == QAccessible::Name && value.isEmpty())
            value = static_cast<const TActiveImage*>(widget())->Hint();
        return value;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            static_cast<TActiveImage*>(widget())->Click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* activeImageAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TActiveImage") && object != nullptr && object->isWidgetType())
        return new ActiveImageAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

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
    // Tab reaches the button; a click does not take the keyboard, so the
    // mouse works as it always did.
    setFocusPolicy(Qt::TabFocus);
    static std::once_flag accessible;
    std::call_once(accessible, [] { QAccessible::installFactory(activeImageAccessible); });
    focus_mark::followKeyboard();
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
    QPainter painter(this);
    // Stretched over the whole control, pixel for pixel like the platform's
    // stretch: no smoothing, so the transparent edge stays hard.
    if (!glyph->isNull()) painter.drawImage(rect(), *glyph);
    if (hasFocus() && focus_mark::keyboardInUse()) focus_mark::paint(painter, rect());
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
    m_spaceHeld = false;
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

void TActiveImage::Click() {
    emit OnClick(this);
}

void TActiveImage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
            // Pressed while held, clicked on release, as a push button is.
            if (!event->isAutoRepeat()) {
                m_spaceHeld = true;
                SetStateNow(Pressed);
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            if (!event->isAutoRepeat()) Click();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void TActiveImage::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !m_spaceHeld) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    m_spaceHeld = false;
    SetStateNow(m_pointerInside ? Over : Normal);
    Click();
}

void TActiveImage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TActiveImage::focusOutEvent(QFocusEvent* event) {
    // Space held while the keyboard went elsewhere clicks nothing.
    if (m_spaceHeld) {
        m_spaceHeld = false;
        FState = m_pointerInside ? Over : Normal;
    }
    QWidget::focusOutEvent(event);
    update();
}
