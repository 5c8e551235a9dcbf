// letrero: shows an LED sign with a given font, text and properties, scrolling,
// or writes the sign after a number of ticks to a PNG file without a window.

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <optional>

#include "controls/ui/LetreroDigital.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

// An empty optional means the option was not given and the sign keeps its own value. An empty png
// selects the window, where ticks has no effect; zoom serves both ways of running.
struct Options {
    std::optional<QByteArray> font;
    std::optional<QByteArray> text;
    std::optional<TLetreroDigital::TFPitchFnt> pitch;
    std::optional<int> ax, ay, width, height, interval;
    std::optional<TColor> on, off, brush;
    QString png;
    int ticks = 0;
    int zoom = 4;
};

// Ends the process at once with status 2, without running the destructors of local objects.
// Callers rely on it not returning and carry on without a check.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "letrero: %s\n", qPrintable(message));
    std::exit(2);
}

// Base 0 lets the prefix choose the base: "10" is 10, "0x10" is 16 and "010" is 8. The option is
// passed without its dashes, for the message.
int toInt(const QString& value, const char* option) {
    bool ok = false;
    const int number = value.toInt(&ok, 0);
    if (!ok)
        fail(QStringLiteral("--%1 wants a number, not \"%2\"").arg(QLatin1String(option), value));
    return number;
}

// A colour as a TColor number (0x00BBGGRR, decimal or 0x hex), as #RRGGBB,
// or by its cl name.
TColor toColor(const QString& value, const char* option) {
    static const std::pair<const char*, TColor> names[] = {
        {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen},
        {"clNavy", clNavy},   {"clRed", clRed},       {"clLime", clLime},
        {"clBlue", clBlue},   {"clYellow", clYellow}, {"clFuchsia", clFuchsia},
        {"clAqua", clAqua},   {"clGray", clGray},     {"clSilver", clSilver},
        {"clWhite", clWhite}};
    // Names are compared without regard to case, so "clred" works as well as "clRed".
    for (const auto& [name, color] : names) {
        if (value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return color;
    }
    // The length test keeps out the other # forms that QColor accepts, such as #RGB. A # text that
    // fails here is refused below, as it is no number either.
    if (value.startsWith(QLatin1Char('#')) && value.size() == 7) {
        // Red goes into the low byte, the reverse of the written order: #FF8000 becomes 0x0080FF.
        const QColor rgb(value);
        if (rgb.isValid())
            return static_cast<TColor>(rgb.red() | rgb.green() << 8 | rgb.blue() << 16);
    }
    bool ok = false;
    // A minus sign makes the conversion fail, and the limit keeps the value within three colour
    // bytes.
    const uint number = value.toUInt(&ok, 0);
    if (!ok || number > 0xFFFFFF)
        fail(QStringLiteral("--%1: no colour \"%2\"").arg(QLatin1String(option), value));
    return static_cast<TColor>(number);
}

// Takes a name with or without "f_", case included, or else a number from 0 to 255. The number is
// cast as it is and need not be one of the four named pitches.
TLetreroDigital::TFPitchFnt toPitch(const QString& value) {
    static const std::pair<const char*, TLetreroDigital::TFPitchFnt> names[] = {
        {"16x16", TLetreroDigital::f_16x16},
        {"16x8", TLetreroDigital::f_16x8},
        {"8x16", TLetreroDigital::f_8x16},
        {"8x8", TLetreroDigital::f_8x8}};
    for (const auto& [name, pitch] : names) {
        if (value == QLatin1String(name) || value == QStringLiteral("f_") + QLatin1String(name))
            return pitch;
    }
    // Text that is neither a name nor a number ends in toInt, so "big" is told that --pitch wants
    // a number.
    const int number = toInt(value, "pitch");
    if (number < 0 || number > 255) fail(QStringLiteral("--pitch: no pitch \"%1\"").arg(value));
    return static_cast<TLetreroDigital::TFPitchFnt>(number);
}

// The options: short name (or none), long name, the name of the value, help.
struct OptionText {
    const char* shortName;
    const char* name;
    const char* valueName;
    const char* help;
};
// The help lists the options in this order. The long names must match the strings that parse looks
// up, because nothing ties the two together at compile time.
constexpr OptionText kOptions[] = {
    {"f", "font", "file", "RAW font file (4096 bytes)."},
    {"t", "text", "text", "Text shown (Letrero)."},
    {"p", "pitch", "pitch", "PitchFuente: 16x16, 16x8, 8x16, 8x8."},
    {nullptr, "ax", "pixels", "AmplitudX: pixels between LED columns."},
    {nullptr, "ay", "pixels", "AmplitudY: pixels between LED rows."},
    {"W", "width", "pixels", "Width in pixels."},
    {"H", "height", "pixels", "Height in pixels (set last)."},
    {nullptr, "on", "colour", "LED_ON: colour of a lit LED."},
    {nullptr, "off", "colour", "LED_OFF: colour of an unlit LED."},
    {nullptr, "brush", "colour", "Background colour (Brush)."},
    {"i", "interval", "ms", "FrecReloj: ms between steps."},
    {nullptr, "png", "file", "Write the sign to this PNG file; no window."},
    {nullptr, "ticks", "n", "Ticks before the PNG is written (0)."},
    {nullptr, "zoom", "factor", "Magnification of the PNG and the magnifier (4)."},
};

Options parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows an LED dot-matrix sign scrolling a text, or writes it after a number of ticks "
        "to a PNG file.\nColours: a TColor number (0x00BBGGRR), #RRGGBB, or clRed, clYellow, "
        "... Without --font the sign uses its built-in font."));
    parser.addHelpOption();
    for (const OptionText& option : kOptions) {
        QStringList names{QLatin1String(option.name)};
        if (option.shortName != nullptr) names.prepend(QLatin1String(option.shortName));
        parser.addOption(
            QCommandLineOption(names, QLatin1String(option.help), QLatin1String(option.valueName)));
    }
    // Handles --help and unknown options itself and ends the process for them, so the code below
    // sees arguments that parsed.
    parser.process(arguments);
    // Stray arguments show the help and end with status 2.
    if (!parser.positionalArguments().isEmpty()) parser.showHelp(2);

    const auto given = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&](const char* name) { return parser.value(QLatin1String(name)); };
    // Leaves the optional empty when the option is absent, so that a given 0 and no value stay
    // apart.
    const auto number = [&](const char* name, std::optional<int>& into) {
        if (given(name)) into = toInt(value(name), name);
    };
    const auto colour = [&](const char* name, std::optional<TColor>& into) {
        if (given(name)) into = toColor(value(name), name);
    };
    // Checked in this order: the first wrong value is the one told.
    Options options;
    // Font path and text are held as Windows-1252 bytes, the form in which apply hands them to the
    // sign.
    if (given("font")) options.font = win1252::fromUnicode(value("font"));
    if (given("text")) options.text = win1252::fromUnicode(value("text"));
    if (given("pitch")) options.pitch = toPitch(value("pitch"));
    number("ax", options.ax);
    number("ay", options.ay);
    number("width", options.width);
    number("height", options.height);
    colour("on", options.on);
    colour("off", options.off);
    colour("brush", options.brush);
    number("interval", options.interval);
    // Empty when the option is absent, which main reads as a request for the window.
    options.png = value("png");
    if (given("ticks")) options.ticks = toInt(value("ticks"), "ticks");
    if (given("zoom")) options.zoom = toInt(value("zoom"), "zoom");
    // The ranges are checked after the conversions, so a malformed value elsewhere is told before
    // a zoom of 100.
    if (options.ticks < 0) fail(QStringLiteral("--ticks must not be negative"));
    if (options.zoom < 1 || options.zoom > 64) fail(QStringLiteral("--zoom goes from 1 to 64"));
    return options;
}

// The properties in the order a form would set them: the amplitudes before the
// pitch (which sets the height from them), an explicit height last.
void apply(const Options& options, TLetreroDigital& sign) {
    // The tests ask whether a value was given, not whether it is non-zero: --ax 0 reaches the
    // sign.
    if (options.ax) sign.SetAx(*options.ax);
    if (options.ay) sign.SetAy(*options.ay);
    if (options.pitch) sign.SetTAMg(*options.pitch);
    if (options.width) sign.SetWidth(*options.width);
    if (options.height) sign.SetHeight(*options.height);
    if (options.on) sign.SetLED_ON(*options.on);
    if (options.off) sign.SetLED_OFF(*options.off);
    if (options.brush) sign.Brush()->SetColor(*options.brush);
    if (options.interval) sign.SetFrecReloj(*options.interval);
    if (options.font) sign.SetFont(*options.font);
    if (options.text) sign.SetCadena(*options.text);
}

// Fast scaling repeats pixels without blending: at zoom 4 a pixel becomes a sharp 4 by 4 square. A
// null image is passed through, and writePng relies on that to detect a sign without pixels.
QImage magnified(const QImage& image, int zoom) {
    if (image.isNull() || zoom == 1) return image;
    return image.scaled(image.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Shows the sign's LEDs enlarged, following it as it scrolls.
class Magnifier : public QWidget {
public:
    // Holds a reference to the sign, not a copy, so the sign must live as long as this widget can
    // still paint.
    Magnifier(const TLetreroDigital& sign, int zoom, QWidget* parent)
        : QWidget(parent), m_sign(sign), m_zoom(zoom) {
        setFixedSize(sign.size() * zoom);
        // The timer is a child of the widget and goes with it, which also ends the calls to the
        // lambda.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // The sign can change size after construction, so the size is compared at each timeout
            // and set again when it differs.
            if (size() != m_sign.size() * m_zoom) setFixedSize(m_sign.size() * m_zoom);
            update();
        });
        // The sign is polled at a fixed rate, apart from its own interval, so a step appears here
        // about 30 ms late at worst while the event loop keeps up.
        timer->start(30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        painter.drawImage(0, 0, magnified(m_sign.Surface(), m_zoom));
    }

private:
    const TLetreroDigital& m_sign;
    int m_zoom;
};

// Runs without an event loop: timers do not fire here, so painting and ticks are called by hand
// and the picture depends on the tick count, not on elapsed time.
int writePng(const Options& options) {
    // The message box of a missing font would wait for a click that never
    // comes without a window; say it here instead.
    if (options.font) {
        // The path is turned back from its Windows-1252 bytes to a native one, so the check sees
        // the path as the options hold it.
        const QFileInfo file(paths::native(*options.font));
        if (!file.isFile() || !file.isReadable())
            fail(QStringLiteral("cannot read the font file %1").arg(file.filePath()));
    }
    // Declared before the sign so that it is destroyed after it. The reverse order would take the
    // form away while the sign built on it still exists.
    QWidget form;
    TLetreroDigital sign(&form);
    apply(options, sign);
    // What showing the sign would do first, then the ticks.
    sign.Paint();
    // With --ticks 3 the handler runs three times in a row without waiting for the interval; with
    // 0 the image is that of the first paint.
    for (int i = 0; i < options.ticks; ++i) sign.OnTimerHandler();
    const QImage image = magnified(sign.Surface(), options.zoom);
    if (image.isNull()) fail(QStringLiteral("the sign has no pixels (width or height 0)"));
    if (!image.save(options.png, "PNG")) fail(QStringLiteral("cannot write %1").arg(options.png));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing a PNG, or the help, needs no display.
    bool windowless = false;
    // The arguments are searched by hand because the parser runs after the application object
    // exists, and by then the platform has been chosen.
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--png", "--help", "-h", "--help-all"})
            windowless |= qstrcmp(argv[i], option) == 0;
    }
    if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu!!!");
    // Taken from the application and not from argv, so options that Qt consumes itself, such as
    // -platform, do not reach the parser as unknown ones.
    const Options options = parse(QApplication::arguments());
    if (!options.png.isEmpty()) return writePng(options);

    QWidget form;
    form.setWindowTitle(QStringLiteral("letrero"));
    auto* layout = new QVBoxLayout(&form);
    // The sign sits on a plain panel of its own, at its own size.
    auto* panel = new QWidget(&form);
    auto* sign = new TLetreroDigital(panel);
    apply(options, *sign);
    // The panel has no layout that would reserve room for the sign, so its minimum size does. It
    // is read after apply, which may change the sign's size.
    panel->setMinimumSize(sign->size());
    layout->addWidget(panel);
    // Also built after apply, so that it starts at the sign's final size times the zoom.
    layout->addWidget(new Magnifier(*sign, options.zoom, &form));
    form.show();
    return QApplication::exec();
}
