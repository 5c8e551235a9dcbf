#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

// The pictures of the program, each drawn from scratch.
namespace skinart {

// Where the main window's controls sit on its skin (left, top, width, height).
struct ButtonPlace {
    QString name;  // file name stem of its glyphs, e.g. "newmsg"
    QRect place;
    bool round;  // 35 x 35 round button; otherwise a 70 x 53 tab
};
const std::vector<ButtonPlace>& mainButtons();
inline const QRect kWorkArea(80, 64, 353, 313);
inline const QRect kChatLine(184, 384, 249, 24);

// The main window's skin, 479 x 419: the outline's outside in the key colour.
QImage mainSkin();

// One button's glyph in one state, its edge blended over the skin beneath.
enum class GlyphState { Normal, Over, Press };
QImage buttonGlyph(const ButtonPlace& button, GlyphState state, const QImage& skin);

// The mask generator window's skin, 150 x 150, and its two picture buttons.
QImage maskGeneratorSkin();
QImage tickGlyph();
QImage exclaimGlyph();

// Tray icons: listening (16 x 16) and new messages (24 x 24).
QImage trayListening();
QImage trayNewMessages();

// The program's icon for the desktop (menus, task bar, notifications), at
// `size` x `size` pixels with a transparent background.
QImage appIcon(int size);
inline constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace skinart
