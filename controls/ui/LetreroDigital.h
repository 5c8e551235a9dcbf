#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <array>
#include <cstdint>
#include <memory>

class QTimer;

// A colour as the form files store it: 0x00BBGGRR. A distinct type, so that a
// designer can give colour properties their own editor.
enum TColor : qint32 {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clNavy = 0x800000,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clBlue = 0xFF0000,
    clYellow = 0x00FFFF,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clWhite = 0xFFFFFF,
};

// The Qt colour of a TColor (its high byte is ignored).
QColor colorOf(TColor color);

// A fill: colour and pattern. Its owner learns of every change through
// OnChange, as the control's change hook needs.
class TBrush : public QObject {
    Q_OBJECT
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(TBrushStyle Style READ Style WRITE SetStyle)
public:
    enum TBrushStyle : quint8 {
        bsSolid,
        bsClear,
        bsHorizontal,
        bsVertical,
        bsFDiagonal,
        bsBDiagonal,
        bsCross,
        bsDiagCross
    };
    Q_ENUM(TBrushStyle)

    explicit TBrush(QObject* parent = nullptr) : QObject(parent) {}

    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle style);
    // Takes every attribute of another brush; one change notice.
    void Assign(const TBrush& source);

    // The fill for QPainter; a clear brush fills nothing.
    QBrush toQBrush() const;

signals:
    void OnChange(QObject* sender);

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

// A sign of single-pixel LEDs in which a text scrolls from right to left, one
// LED column per tick, with glyphs from a RAW font (256 glyphs of 16 rows).
//
// It has no window of its own: it is an alien child widget that paints over
// its parent. Drawings go into a back buffer (Surface) and the paint event
// copies it, so a tick draws only its LEDs while a repaint (a property change,
// a resize, uncovering, the parent repainting) fills the background and
// restarts the text.
class TLetreroDigital : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TFormBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(TBrush* Brush READ Brush WRITE SetBrush)
    Q_PROPERTY(TColor LED_ON READ LED_ON WRITE SetLED_ON)
    Q_PROPERTY(TColor LED_OFF READ LED_OFF WRITE SetLED_OFF)
    Q_PROPERTY(int FrecReloj READ FrecReloj WRITE SetFrecReloj)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(TFPitchFnt PitchFuente READ PitchFuente WRITE SetTAMg)
    Q_PROPERTY(QByteArray FuenteRAW READ FuenteRAW WRITE SetFont)
    Q_PROPERTY(QByteArray Letrero READ Letrero WRITE SetCadena)
    Q_PROPERTY(int AmplitudX READ AmplitudX WRITE SetAx)
    Q_PROPERTY(int AmplitudY READ AmplitudY WRITE SetAy)
public:
    enum TFPitchFnt : quint8 { f_16x16 = 0, f_16x8 = 1, f_8x16 = 2, f_8x8 = 3 };
    Q_ENUM(TFPitchFnt)
    enum TFormBorderStyle : quint8 {
        bsNone,
        bsSingle,
        bsSizeable,
        bsDialog,
        bsToolWindow,
        bsSizeToolWin
    };
    Q_ENUM(TFormBorderStyle)

    static constexpr int TablaSize = 4096;
    using TablaFuente = std::array<std::uint8_t, TablaSize>;
    // Shown when the text is set to nothing else.
    static const QByteArray DefaultLetrero;

    explicit TLetreroDigital(QWidget* parent = nullptr);
    ~TLetreroDigital() override;

    // Published properties.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    TBrush* Brush() const { return FBrush.get(); }
    TColor LED_ON() const { return FLED_ON; }
    TColor LED_OFF() const { return FLED_OFF; }
    int FrecReloj() const { return FFrecReloj; }
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    TFPitchFnt PitchFuente() const { return FPitchFuente; }
    QByteArray FuenteRAW() const { return FFuenteRAW; }
    QByteArray Letrero() const { return FLetrero; }
    int AmplitudX() const { return FAmplitudX; }
    int AmplitudY() const { return FAmplitudY; }

    // The colours written through their properties show at the next drawing.
    void SetLED_ON(TColor color) { FLED_ON = color; }
    void SetLED_OFF(TColor color) { FLED_OFF = color; }
    void SetLeft(int left) { move(left, y()); }
    void SetTop(int top) { move(x(), top); }
    void SetWidth(int width) { resize(width, height()); }
    void SetHeight(int height) { resize(width(), height); }

    void SetBorderStyle(TFormBorderStyle style);
    void SetBrush(TBrush* brush);
    void SetLED_Color(TColor on, TColor off);
    void SetFrecReloj(int milliseconds);
    void SetTAMg(TFPitchFnt pitch);
    void SetTAM(int width, int height);
    void SetFont(const QByteArray& fileName);
    void SetCadena(const QByteArray& text);
    void SetAx(int pixels);
    void SetAy(int pixels);

    // Fills the background and draws the whole sign from the text's start.
    virtual void Paint();
    // One scroll step; the timer's event. Tests call it to tick.
    void OnTimerHandler(QObject* sender = nullptr);
    // Draws every LED; a full drawing first restarts the text.
    void DibujaLD(bool full);
    // The brush's change hook.
    void CambioAtributo(QObject* sender = nullptr);

    // State for inspection.
    std::uint32_t Largo() const { return FLargo; }
    std::int32_t AnchoCelda() const { return FAnchoCelda; }
    std::int32_t AltoCelda() const { return FAltoCelda; }
    std::int8_t PasoColumna() const { return FPasoColumna; }
    std::int8_t PasoCaracter() const { return FPasoCaracter; }
    const TablaFuente& Tabla() const { return *FTablaFuente; }
    const QTimer& Reloj() const { return *FReloj; }
    // What the sign shows: the back buffer that the paint event copies.
    const QImage& Surface() const { return FSurface; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks for a repaint, which runs Paint when the widget is next painted.
    void Invalidate();
    void setHeightFromCell();
    // Sizes the back buffer to the control and fills it with the brush.
    void fillSurface();
    // Follows the exposures of the window the sign is shown in.
    void watchWindow();

    TFormBorderStyle FBorderStyle = bsSingle;
    std::unique_ptr<TBrush> FBrush;
    TColor FLED_ON = clBlack;
    TColor FLED_OFF = clYellow;
    int FFrecReloj = 100;
    TFPitchFnt FPitchFuente = f_16x16;
    QByteArray FFuenteRAW;
    QByteArray FLetrero;
    int FAmplitudX = 2;
    int FAmplitudY = 2;

    std::uint32_t FLargo = 1;
    std::int32_t FAnchoCelda = 8;
    std::int32_t FAltoCelda = 16;
    std::unique_ptr<TablaFuente> FTablaFuente;
    std::int8_t FPasoColumna = 0;
    std::int8_t FPasoCaracter = 0;
    QTimer* FReloj = nullptr;  // owned as a Qt child

    QPointer<QWindow> FVentana;  // the window whose exposures count as repaints
    QImage FSurface;
    bool FTickPending = false;  // the next paint event only shows a tick
    bool FFullPending = true;   // the next paint event is a repaint
};

// The glyphs the sign holds before a font file is read: the font shipped in
// assets/fonts, built into the program.
const TLetreroDigital::TablaFuente& defaultLetreroFont();
