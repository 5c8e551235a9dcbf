/*
 * Scrolls a text across a grid of one-pixel LEDs by drawing into a back buffer that the paint
 * event copies to the screen. A timer tick runs DibujaLD(false), which redraws the LEDs over the
 * existing background and moves the scroll position on by one column. Most setters, the brush's
 * OnChange and a window exposure go through Invalidate instead, so that the next paint event runs
 * Paint, which refills the background and restarts the text. FFullPending and FTickPending tell
 * paintEvent which of the two it is serving, and a pending repaint wins over a tick.
 */
#include "controls/ui/LetreroDigital.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QExposeEvent>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "platform/Paths.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

// The sign reads as a label holding the text it scrolls.
class LetreroAccessible : public QAccessibleWidget {
public:
    explicit LetreroAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        QString value = QAccessibleWidget::text(t);
        // The scrolled text stands in for the name only when no accessible name was set; as the
        // value it is always given.
        if ((t == QAccessible::Name && value.isEmpty()) || t == QAccessible::Value)
            value = win1252::toUnicode(static_cast<const TLetreroDigital*>(widget())->Letrero());
        return value;
    }
};

QAccessibleInterface* letreroAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TLetreroDigital") && object != nullptr &&
        object->isWidgetType())
        return new LetreroAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

// Red sits in the low byte: clYellow, 0x00FFFF, gives red 255, green 255 and blue 0.
QColor colorOf(TColor color) {
    const auto value = static_cast<quint32>(color);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

void TBrush::SetColor(TColor color) {
    if (color == FColor) return;
    FColor = color;
    emit OnChange(this);
}

void TBrush::SetStyle(TBrushStyle style) {
    if (style == FStyle) return;
    FStyle = style;
    emit OnChange(this);
}

// Unlike the two setters, this emits even when nothing differs.
void TBrush::Assign(const TBrush& source) {
    FColor = source.FColor;
    FStyle = source.FStyle;
    emit OnChange(this);
}

QBrush TBrush::toQBrush() const {
    Qt::BrushStyle style = Qt::SolidPattern;
    switch (FStyle) {
        case bsSolid:
            style = Qt::SolidPattern;
            break;
        case bsClear:
            style = Qt::NoBrush;
            break;
        case bsHorizontal:
            style = Qt::HorPattern;
            break;
        case bsVertical:
            style = Qt::VerPattern;
            break;
        case bsFDiagonal:
            style = Qt::FDiagPattern;
            break;
        case bsBDiagonal:
            style = Qt::BDiagPattern;
            break;
        case bsCross:
            style = Qt::CrossPattern;
            break;
        case bsDiagCross:
            style = Qt::DiagCrossPattern;
            break;
    }
    return QBrush(colorOf(FColor), style);
}

// The resource is read once, on the first call. Glyphs it does not supply stay zero, which draws
// them with every LED off.
const TLetreroDigital::TablaFuente& defaultLetreroFont() {
    static const TLetreroDigital::TablaFuente table = [] {
        TLetreroDigital::TablaFuente glyphs{};
        QFile file(QStringLiteral(":/fonts/letrero8x16.raw"));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(TLetreroDigital::TablaSize);
            std::copy(bytes.begin(), bytes.end(), glyphs.begin());
        }
        return glyphs;
    }();
    return table;
}

// The closing space keeps the end of the text apart from its start when it wraps round.
const QByteArray TLetreroDigital::DefaultLetrero = QByteArrayLiteral("Zaravu! ");

TLetreroDigital::TLetreroDigital(QWidget* parent) : QWidget(parent) {
    static std::once_flag accessible;
    std::call_once(accessible, [] { QAccessible::installFactory(letreroAccessible); });
    // 1-3: size, border, the 8 x 16 cell (PitchFuente keeps reading f_16x16),
    // amplitudes and colours, as the member initialisers give them.
    resize(96, 32);
    FBorderStyle = bsSingle;
    // With LEDs 2 pixels apart, 96 x 32 pixels hold 48 columns by 16 rows, which is six glyphs of
    // 8 columns.
    FAnchoCelda = 8;
    FAltoCelda = 16;
    FAmplitudX = 2;
    FAmplitudY = 2;
    FLED_ON = clBlack;
    FLED_OFF = clYellow;
    // 4
    FLetrero = DefaultLetrero;
    FLargo = static_cast<std::uint32_t>(FLetrero.size());
    // 5
    FTablaFuente = std::make_unique<TablaFuente>(defaultLetreroFont());
    // 6
    FBrush = std::make_unique<TBrush>();
    // Set before the connection is made, so this first colour raises no repaint request.
    FBrush->SetColor(clRed);
    connect(FBrush.get(), &TBrush::OnChange, this, &TLetreroDigital::CambioAtributo);
    // 7: the sign scrolls from the moment it exists.
    FReloj = new QTimer(this);
    connect(FReloj, &QTimer::timeout, this, [this] { OnTimerHandler(FReloj); });
    FReloj->setInterval(100);
    FReloj->start();
    FFrecReloj = 100;
}

TLetreroDigital::~TLetreroDigital() = default;

// Requests made before the next paint event merge into one repaint, since they only set a flag.
void TLetreroDigital::Invalidate() {
    FFullPending = true;
    update();
}

// The product is taken in 64 bits and clamped, so a huge pitch cannot overflow and a negative one
// gives height 0. A pitch of 2 with 16 rows gives 32 pixels.
void TLetreroDigital::setHeightFromCell() {
    const qint64 height = static_cast<qint64>(FAmplitudY) * FAltoCelda;
    SetHeight(static_cast<int>(std::clamp<qint64>(height, 0, QWIDGETSIZE_MAX)));
}

void TLetreroDigital::CambioAtributo(QObject*) {
    Invalidate();
}

void TLetreroDigital::SetBorderStyle(TFormBorderStyle style) {
    FBorderStyle = style;
    Invalidate();
}

// Copies the attributes and leaves the caller its brush. FBrush itself is never replaced, so the
// OnChange connection made in the constructor keeps working.
void TLetreroDigital::SetBrush(TBrush* brush) {
    if (brush != nullptr && brush != FBrush.get()) FBrush->Assign(*brush);
    Invalidate();
}

// Restarts the text, which SetLED_ON and SetLED_OFF do not.
void TLetreroDigital::SetLED_Color(TColor on, TColor off) {
    FLED_ON = on;
    FLED_OFF = off;
    Invalidate();
}

void TLetreroDigital::SetFrecReloj(int milliseconds) {
    if (milliseconds <= 0) milliseconds = 100;
    FFrecReloj = milliseconds;
    FReloj->setInterval(milliseconds);
}

// Sets the cell and fits the control's height to it, leaving the width alone: f_8x8 at a vertical
// pitch of 2 makes the sign 16 pixels high.
void TLetreroDigital::SetTAMg(TFPitchFnt pitch) {
    FPitchFuente = pitch;
    switch (pitch) {
        case f_16x16:
            FAnchoCelda = 16;
            FAltoCelda = 16;
            break;
        case f_16x8:
            FAnchoCelda = 16;
            FAltoCelda = 8;
            break;
        case f_8x8:
            FAnchoCelda = 8;
            FAltoCelda = 8;
            break;
        case f_8x16:
        default:
            FAnchoCelda = 8;
            FAltoCelda = 16;
            break;
    }
    setHeightFromCell();
    Invalidate();
}

// Leaves the control's height and PitchFuente as they were, unlike SetTAMg. The width has no upper
// limit; columns past the eighth are drawn unlit and space the characters out.
void TLetreroDigital::SetTAM(int width, int height) {
    // A glyph has 16 rows, so a taller cell has nothing more to show; the
    // cell is cut there instead of reading into the next glyph.
    FAnchoCelda = width <= 0 ? 8 : width;
    FAltoCelda = height <= 0 ? 16 : std::min(height, 16);
    Invalidate();
}

// FuenteRAW returns the new name even if the file does not open; the glyphs then stay as they
// were.
void TLetreroDigital::SetFont(const QByteArray& fileName) {
    FFuenteRAW = fileName;
    QFile file(paths::native(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        application::showMessage("Fallo en la apertura\nFuentes RAW no encontradas");
        return;
    }
    // A shorter file replaces only the glyphs it covers.
    auto* into = reinterpret_cast<char*>(FTablaFuente->data());
    // A read may return less than was asked, so it repeats until the table is full, the file ends
    // or an error occurs. A file of 1024 bytes replaces glyphs 0 to 63.
    qint64 filled = 0;
    while (filled < TablaSize) {
        const qint64 got = file.read(into + filled, TablaSize - filled);
        if (got <= 0) break;
        filled += got;
    }
    file.close();
    Invalidate();
}

void TLetreroDigital::SetCadena(const QByteArray& text) {
    FLetrero = text;
    // Never 0, because DibujaLD takes a remainder by it. A tick that comes before the repaint
    // still uses the old position, and that remainder keeps it inside the new text.
    FLargo = text.isEmpty() ? 1 : static_cast<std::uint32_t>(text.size());
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    Invalidate();
}

// The control keeps its width, so a wider pitch shows fewer columns: 96 pixels hold 48 at a pitch
// of 2 and 32 at 3.
void TLetreroDigital::SetAx(int pixels) {
    FAmplitudX = pixels;
    Invalidate();
}

void TLetreroDigital::SetAy(int pixels) {
    FAmplitudY = pixels;
    setHeightFromCell();
    Invalidate();
}

// The transparent fill comes first because a new QImage holds undefined pixels and a pattern brush
// paints only its lines. A control with no area gives a null image, which cannot be painted on.
void TLetreroDigital::fillSurface() {
    if (FSurface.size() != size()) FSurface = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (FSurface.isNull()) return;
    // A clear brush leaves the parent showing between the LEDs.
    FSurface.fill(Qt::transparent);
    QPainter painter(&FSurface);
    painter.fillRect(FSurface.rect(), FBrush->toQBrush());
}

// The background goes first, as the LEDs are drawn over it. Restarting the timer gives the text's
// first position a full interval on screen.
void TLetreroDigital::Paint() {
    fillSurface();
    FReloj->stop();
    DibujaLD(true);
    FReloj->start();
}

void TLetreroDigital::OnTimerHandler(QObject*) {
    DibujaLD(false);
    FTickPending = true;
    update();
}

void TLetreroDigital::DibujaLD(bool full) {
    // 1
    if (full) {
        FLargo = FLetrero.isEmpty() ? 1 : static_cast<std::uint32_t>(FLetrero.size());
        FPasoColumna = 0;
        FPasoCaracter = 0;
    }
    // 2: a tick before the first repaint draws on a surface filled with the brush.
    if (FSurface.size() != size()) fillSurface();
    // Both colours are fully opaque, so their plain values are also valid premultiplied pixels.
    const QRgb on = colorOf(FLED_ON).rgba();
    const QRgb off = colorOf(FLED_OFF).rgba();
    const qint64 surfaceWidth = FSurface.width();
    const qint64 surfaceHeight = FSurface.height();
    // One column per pixel of width is enough for any pitch of 1 or more; those past the edge are
    // skipped below.
    const qint64 columns = width();
    for (qint64 c = 0; c < columns; ++c) {
        const qint64 x = static_cast<qint64>(FAmplitudX) * c;
        // LEDs at or beyond the edges are clipped away; they change nothing.
        if (x < 0 || x >= surfaceWidth) continue;
        const qint64 t = FPasoColumna + c;
        // With the 8-character default text, an 8-column cell, FPasoCaracter 7 and FPasoColumna 3,
        // column 10 gives t = 13, so index = (1 + 7) % 8 = 0, the "Z", and k = 5. The setters keep
        // the cell width at 1 or more, so the division is defined.
        const qint64 index = (t / FAnchoCelda + FPasoCaracter) % FLargo;
        const std::uint8_t code =
            index < FLetrero.size() ? static_cast<std::uint8_t>(FLetrero[index]) : 0;
        const qint64 k = t % FAnchoCelda;
        // The code is unsigned, so 255 reaches the last glyph, at bytes 4080 to 4095 of the table.
        const std::uint8_t* glyph = FTablaFuente->data() + 16 * code;
        for (qint64 r = 0; r < FAltoCelda; ++r) {
            const qint64 y = static_cast<qint64>(FAmplitudY) * r;
            if (y < 0 || y >= surfaceHeight) continue;
            // Bit 7 is the leftmost LED, so a row of 0x80 lights only k = 0. Testing k < 8 first
            // also keeps the shift count from going negative.
            const bool lit = k < 8 && r < 16 && ((glyph[r] >> (7 - k)) & 1) != 0;
            reinterpret_cast<QRgb*>(FSurface.scanLine(static_cast<int>(y)))[x] = lit ? on : off;
        }
    }
    // 3: the character counter is signed 8-bit; past 127 it starts over too.
    if (FPasoColumna == 7) {
        FPasoColumna = 0;
        // The sum is an int and the cast wraps it: 127 + 1 becomes -128, which the test below
        // turns into 0. In an 8-character text, 7 + 1 reaches FLargo and also returns to 0.
        FPasoCaracter = static_cast<std::int8_t>(FPasoCaracter + 1);
        if (FPasoCaracter < 0 || static_cast<std::uint32_t>(FPasoCaracter) >= FLargo)
            FPasoCaracter = 0;
    } else {
        ++FPasoColumna;
    }
}

void TLetreroDigital::paintEvent(QPaintEvent*) {
    // Only the paint that a tick asked for shows the buffer as it stands;
    // every other one is a repaint and starts the text over.
    if (FFullPending || !FTickPending) Paint();
    // Both flags clear together, so a later paint event that no tick asked for counts as a
    // repaint.
    FFullPending = false;
    FTickPending = false;
    QPainter painter(this);
    painter.drawImage(0, 0, FSurface);
}

// The native window may not exist before the first show, and a reparented sign can be shown in
// another one, so the handle is looked up each time.
void TLetreroDigital::showEvent(QShowEvent* event) {
    watchWindow();
    QWidget::showEvent(event);
}

void TLetreroDigital::watchWindow() {
    QWindow* handle = window()->windowHandle();
    if (handle == FVentana) return;
    // Without this, exposures of the former window would still pass through the sign's filter.
    if (FVentana) FVentana->removeEventFilter(this);
    FVentana = handle;
    if (handle != nullptr) handle->installEventFilter(this);
}

bool TLetreroDigital::eventFilter(QObject* watched, QEvent* event) {
    // Qt shows an uncovered window again from its backing store without a
    // paint event; the sign counts it as the repaint it is.
    if (watched == FVentana && event->type() == QEvent::Expose && FVentana->isExposed()) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QRegion exposed = static_cast<QExposeEvent*>(event)->region();
        QT_WARNING_POP
        if (isVisible() && exposed.intersects(QRect(mapTo(window(), QPoint(0, 0)), size())))
            Invalidate();
    }
    // The window still receives the event, since the filter only observes it.
    return QWidget::eventFilter(watched, event);
}
