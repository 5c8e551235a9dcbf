#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QEnterEvent;

// The three-state image button: one glyph at rest, one while the pointer is
// over it, one while a mouse button is held on it. It paints nothing of its
// own behind the glyph, so whatever lies beneath (the skin) shows wherever a
// glyph has its transparent colour, the colour of its bottom-left pixel.
class TActiveImage : public QWidget {
    Q_OBJECT
    // Streamed in this order after position, size and hint, so that the
    // glyphs are in place before AutoSize is applied.
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(QImage Glyph_Normal READ Glyph_Normal WRITE SetGlyphNormal)
    Q_PROPERTY(QImage Glyph_Over READ Glyph_Over WRITE SetGlyphOver)
    Q_PROPERTY(QImage Glyph_Press READ Glyph_Press WRITE SetGlyphPress)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

public:
    enum State : quint8 { Normal = 0, Pressed = 1, Over = 2 };

    explicit TActiveImage(QWidget* Owner = nullptr);
    ~TActiveImage() override;

    const QImage& Glyph_Normal() const { return FGlyph_Normal; }
    const QImage& Glyph_Over() const { return FGlyph_Over; }
    const QImage& Glyph_Press() const { return FGlyph_Press; }
    bool AutoSize() const { return FAutoSize; }
    // The hint names the button's role; it is kept, never displayed.
    const QString& Hint() const { return m_hint; }

    // Each write copies the picture; the caller keeps its own. Nothing is
    // resized or repainted.
    void SetGlyphNormal(const QImage& Value);
    void SetGlyphOver(const QImage& Value);
    void SetGlyphPress(const QImage& Value);
    void SetAutoSize(bool Value);
    void SetHint(const QString& Value) { m_hint = Value; }

    quint8 state() const { return FState; }

    // What a click does, for the keyboard and for assistive technology:
    // raises OnClick without any mouse signal.
    void Click();

    // The glyph as it is drawn: the pixels of its transparent colour cleared.
    static QImage transparentGlyph(const QImage& glyph);

signals:
    // Handlers take the sender, as the form's handlers do, and may ignore it.
    void OnMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                     int Y);
    // Declared for the form, never raised: movement over the button does nothing.
    void OnMouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                   int Y);
    void OnClick(QObject* Sender);
    void OnDblClick(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void MouseEnter();
    void MouseLeave();
    void MouseDown(QMouseEvent* event);
    void SetStateNow(quint8 state);

    quint8 FState = Normal;
    bool FAutoSize = false;
    QImage FGlyph_Over;
    QImage FGlyph_Normal;
    QImage FGlyph_Press;

    // The glyphs with their transparent colour cleared, made once per write.
    QImage m_drawnOver;
    QImage m_drawnNormal;
    QImage m_drawnPress;
    QString m_hint;
    // Whether the pointer is inside as far as the state is concerned: Qt holds
    // back enter and leave while a button is held, so crossings are followed
    // by the moves that the press's grab delivers.
    bool m_pointerInside = false;
    // A left press on the button arms the click that its release raises.
    bool m_clickArmed = false;
    // Space held on the focused button: its release clicks.
    bool m_spaceHeld = false;
};
