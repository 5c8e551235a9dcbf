#pragma once

#include <QRect>

class QPainter;

// The focus mark the skin's controls draw: black and white dashes, seen on
// any skin colour, shown only while the keyboard is in use (the user's last
// press was a key rather than the pointer), so that mouse use looks as it
// always did even when a click hands the focus on to a control (a hidden
// control passes it to the next one).
namespace focus_mark {

// Follows the keys and the pointer from now on (once per program).
void followKeyboard();
// Whether the last press was a key (true before any).
bool keyboardInUse();
// The mark just inside `area`.
void paint(QPainter& painter, const QRect& area);

}  // namespace focus_mark
