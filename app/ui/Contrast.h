#pragma once

#include <QColor>
#include <QWidget>
#include <initializer_list>

// Colours that must read for everyone. The panels keep the colours the form
// gives them (a blue with black or yellow text); what the form leaves free,
// the selection above all, is drawn at least 4.5:1 against what is under
// it. When the desktop asks for high contrast, the panels themselves turn
// to texts of at least 7:1.
namespace contrast {

// The contrast ratio of two colours, 1 to 21, as accessibility guidelines
// measure it (relative luminance of the sRGB channels).
double ratio(const QColor& a, const QColor& b);

// Whether the desktop asks for high contrast: a high-contrast GTK theme in
// GTK_THEME (what GNOME's and others' high-contrast settings set for their
// programs), or ZARAVU_HIGH_CONTRAST=1.
bool desktopAsksHigh();

inline const QColor kSelection{24, 40, 78};       // navy: white on it 14.5:1
inline const QColor kHighPanel{24, 40, 78};       // the panels in high contrast
inline const QColor kHighSelection{255, 255, 0};  // yellow, black on it

// Gives the selection of every view in `views` its readable colours, and in
// high contrast also the panels' base and text (`text` for the text).
void applyTo(std::initializer_list<QWidget*> views, bool high, const QColor& text = Qt::white);

}  // namespace contrast
