/*
 * Runs the designer either as a window or as one command that prints its result and ends. A first
 * argument starting with "--" selects the command. Both ways need the application object and the
 * two Register calls first, because forms are then loaded through the global component registry.
 * The exit status is 1 when a command fails and 2 when the arguments are wrong.
 */
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "controls/design/LetreroDigitalReg.h"
#include "platform/FormStream.h"
#include "platform/ui/Application.h"
#include "skin/design/CoolFormReg.h"
#include "tools/designer/DesignerWindow.h"
#include "tools/designer/ScriptedModes.h"

namespace {

void usage() {
    std::fputs(
        "usage: zaravu-designer [FORM]\n"
        "       zaravu-designer --set-mask FORM COMPONENT BITMAP R,G,B\n"
        "       zaravu-designer --dump-mask FORM COMPONENT OUTFILE\n",
        stderr);
}

// Needs at least one argument. The counts include the program name and the mode, so --set-mask
// with its four values makes 6. A known mode with a wrong count falls through to the usage text.
int runScripted(int argc, char** argv) {
    const QByteArray mode = argv[1];
    try {
        if (mode == "--set-mask" && argc == 6) {
            const std::optional<QRgb> colour = scripted::parseColour(argv[5]);
            if (!colour) {
                std::fprintf(stderr, "not a colour (R,G,B, each 0..255): %s\n", argv[5]);
                return 2;
            }
            const scripted::MaskSummary summary = scripted::setMask(
                design::ComponentRegistry::global(), QString::fromLocal8Bit(argv[2]), argv[3],
                QString::fromLocal8Bit(argv[4]), *colour);
            // Right and bottom are printed as exclusive edges: left 10 and width 50 print 60,
            // where QRect::right() would give 59.
            std::printf("%s: %d rectangles, bound (%d, %d, %d, %d), N = %u\n", argv[3],
                        summary.rectangles, summary.bound.left(), summary.bound.top(),
                        summary.bound.left() + summary.bound.width(),
                        summary.bound.top() + summary.bound.height(), summary.storedSize);
            return 0;
        }
        if (mode == "--dump-mask" && argc == 5) {
            const quint32 n = scripted::dumpMask(QString::fromLocal8Bit(argv[2]), argv[3],
                                                 QString::fromLocal8Bit(argv[4]));
            std::printf("%s: N = %u\n", argv[3], n);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zaravu-designer: %s\n", error.what());
        return 1;
    }
    usage();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Just the first two characters are compared, so a mistyped option gets the usage text and is
    // not opened as a form.
    const bool scriptedMode = argc > 1 && std::strncmp(argv[1], "--", 2) == 0;
    // The scripted modes show nothing and need no display.
    if (scriptedMode && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform plugin while this object is built, so the variable has to be set
    // before it.
    ZaravuApplication app(argc, argv);
    application::setTitle("Zaravu designer");
    CoolForm::Register();
    LetreroDigital::Register();
    if (scriptedMode) return runScripted(argc, argv);
    if (argc > 2) {
        usage();
        return 2;
    }
    DesignerWindow window(design::ComponentRegistry::global());
    window.move(20, 20);
    window.show();
    // The window reports a failure itself and stays open without a form, so the result is not
    // needed.
    if (argc == 2) window.openForm(QString::fromLocal8Bit(argv[1]));
    return app.exec();
}
