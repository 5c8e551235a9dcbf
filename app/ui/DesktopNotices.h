#pragma once

#include <QByteArray>

class TBoxes;

// The main window's news on the desktop's notification service, beside the
// tray icon, its tip and the sounds. Nothing happens without a service.
namespace desktop_notices {

// A mail stored in the inbox as `name`: titled with its sender's display
// name, the subject as its text; activated, it opens the message for reading.
void newMail(TBoxes& boxes, const QByteArray& name);

// A chat line from `address`: shown when the chat view is not on screen,
// a burst of one sender's lines gathered in one notification; activated,
// it opens the chat view.
void chatLine(TBoxes& boxes, const QByteArray& address, const QByteArray& line);

// Shows the window without taking the keyboard from the window the user
// types in (the window manager is asked not to focus it).
void showWithoutActivating(TBoxes& boxes);

// Whether the user can see the chat pane now.
bool chatOnScreen(const TBoxes& boxes);

}  // namespace desktop_notices
