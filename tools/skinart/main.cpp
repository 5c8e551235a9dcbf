// skinart: draws every picture of the program into a folder (assets/skin).
// Usage: skinart <output folder>
//        skinart --app-icon <output folder>  (the program's icon, as
//        <folder>/<N>x<N>/apps/zaravu.png at every size of the icon theme)
// The pictures are checked as they are made: the skin keeps the places of the
// controls solid, and every glyph's bottom-left pixel is its transparent colour
// and its visible pixels lie on the skin.

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "tools/skinart/Painting.h"
#include "tools/skinart/Pictures.h"

using namespace skinart;

namespace {

// A failed check is counted and the run goes on, so one run can report several faults and still
// write its pictures. The exit code is 0 when the count is zero, otherwise 1.
int failures = 0;

void check(bool ok, const QString& what) {
    if (ok) return;
    std::fprintf(stderr, "skinart: %s\n", qPrintable(what));
    ++failures;
}

// The alpha byte is masked off on both sides, so a pixel matches the key by its red, green and
// blue alone.
bool isKey(QRgb pixel) {
    return (pixel & 0xFFFFFF) == (kKey.rgb() & 0xFFFFFF);
}

void save(const QImage& image, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    const bool ok =
        name.endsWith(QLatin1String(".bmp")) ? saveBmp24(image, path) : image.save(path);
    check(ok, QStringLiteral("cannot write ") + path);
}

const char* stateName(GlyphState state) {
    switch (state) {
        case GlyphState::Over:
            return "over";
        case GlyphState::Press:
            return "press";
        // Normal falls out to the last return, and so would a state added without a case of its
        // own.
        case GlyphState::Normal:
            break;
    }
    return "normal";
}

// Every size of the program's icon, in the icon theme's folder layout. The
// corners stay clear and the middle is drawn at every size.
int drawAppIcons(const QDir& folder) {
    for (int size : kAppIconSizes) {
        const QImage icon = appIcon(size);
        check(icon.size() == QSize(size, size), QStringLiteral("icon of the wrong size"));
        check(qAlpha(icon.pixel(0, 0)) == 0, QStringLiteral("icon corner is not clear"));
        check(qAlpha(icon.pixel(size / 2, size / 2)) == 255,
              QStringLiteral("icon middle is not drawn"));
        // Both %1 marks take the size, so 48 gives 48x48/apps.
        const QString sub = QStringLiteral("%1x%1/apps").arg(size);
        // The folders must be there before the save, since QImage does not make them; mkpath also
        // succeeds when they already exist.
        check(folder.mkpath(sub), QStringLiteral("cannot make ") + folder.filePath(sub));
        save(icon, folder, sub + QStringLiteral("/zaravu.png"));
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // QGuiApplication picks its platform while it is constructed, so this has to come first.
    // Offscreen needs no display; a value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The application object has already taken Qt's own options out of argc and argv. The count is
    // tested first, so argv[1] is there to compare; with a single argument, even --app-icon is
    // taken as the folder.
    const bool appIcons = argc == 3 && qstrcmp(argv[1], "--app-icon") == 0;
    if (argc != 2 && !appIcons) {
        std::fprintf(stderr, "usage: skinart [--app-icon] <output folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[argc - 1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "skinart: cannot make %s\n", argv[argc - 1]);
        return 1;
    }
    if (appIcons) return drawAppIcons(folder);

    // The skin comes before the buttons because their glyphs are made with it and then checked
    // against it.
    const QImage skin = mainSkin();
    check(isKey(skin.pixel(0, 0)) && isKey(skin.pixel(478, 418)),
          QStringLiteral("main skin corners are not the key"));
    check(keyPixels(skin, kWorkArea) == 0, QStringLiteral("the working area is not solid"));
    check(keyPixels(skin, kChatLine) == 0, QStringLiteral("the chat line's place is not solid"));
    save(skin, folder, QStringLiteral("boxes.bmp"));

    for (const ButtonPlace& button : mainButtons()) {
        for (GlyphState state : {GlyphState::Normal, GlyphState::Over, GlyphState::Press}) {
            const QImage glyph = buttonGlyph(button, state, skin);
            const QString name = button.name + QLatin1Char('_') + QLatin1String(stateName(state));
            check(isKey(glyph.pixel(0, glyph.height() - 1)),
                  name + QLatin1String(": bottom-left pixel is not the key"));
            // Glyph coordinates are moved by the button's place: for a button at 100,50, glyph
            // pixel 3,2 is held against skin pixel 103,52. Glyph pixels of the key colour are
            // passed over, and each stray pixel counts as a failure of its own.
            for (int y = 0; y < glyph.height(); ++y) {
                for (int x = 0; x < glyph.width(); ++x) {
                    if (!isKey(glyph.pixel(x, y)) &&
                        isKey(skin.pixel(button.place.topLeft() + QPoint(x, y))))
                        check(false, QStringLiteral("%1: pixel %2,%3 lies off the skin")
                                         .arg(name)
                                         .arg(x)
                                         .arg(y));
                }
            }
            save(glyph, folder, name + QLatin1String(".png"));
        }
    }

    const QImage generator = maskGeneratorSkin();
    check(isKey(generator.pixel(0, 0)),
          QStringLiteral("mask generator skin corner is not the key"));
    // A single key pixel in one of the three places is enough to fail the check.
    check(keyPixels(generator, {32, 8, 41, 17}) == 0 &&
              keyPixels(generator, {104, 8, 16, 15}) == 0 &&
              keyPixels(generator, {6, 65, 23, 50}) == 0,
          QStringLiteral("the mask generator's controls do not lie on its skin"));
    save(generator, folder, QStringLiteral("maskgen.bmp"));
    save(tickGlyph(), folder, QStringLiteral("tick.png"));
    save(exclaimGlyph(), folder, QStringLiteral("exclaim.png"));
    save(trayListening(), folder, QStringLiteral("imagenOn.png"));
    save(trayNewMessages(), folder, QStringLiteral("imagenOFF.png"));

    return failures == 0 ? 0 : 1;
}
