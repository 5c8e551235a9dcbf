#pragma once

#include <QByteArray>
#include <QByteArrayList>

// What the command line prints of text that others wrote (a peer's subject,
// a display name, a file name someone left in a box) goes to the user's
// terminal: no byte of it may reach the terminal as a control, and a row
// stays one line.
namespace terminal_text {

// `field` (Windows-1252) with every byte that a terminal would take for a
// control in a visible form: the C0 controls, the tab among them, and DEL in
// caret notation ("^[", "^I", "^J", "^?"); the five bytes Windows-1252
// leaves undefined (81, 8D, 8F, 90, 9D), which reach a UTF-8 terminal as C1
// controls, as "M-^A", "M-^M", "M-^O", "M-^P" and "M-^]", as `cat -v`
// shows them. Every other byte stays as it is.
QByteArray visible(const QByteArray& field);

// The fields, each made visible, joined by tabs: one line of output, whose
// only tabs are the separators.
QByteArray row(const QByteArrayList& fields);

}  // namespace terminal_text
