#pragma once

#include <QByteArray>

// The rules of the chat pane that need no widget: what its lines read and
// when an incoming line makes it drop its first one.
namespace chat {

// An incoming line leaves the pane one shorter when it brings it to exactly
// this many lines; lines added by sending never shorten it.
inline constexpr int kPaneTrimAt = 200;

// Whether the first line goes after an incoming line, given the pane's count then.
inline bool dropsFirstLine(int paneLines) {
    return paneLines == kPaneTrimAt;
}

// "name> text": how a received line shows.
QByteArray incomingLine(const QByteArray& displayName, const QByteArray& text);

// ">>>> name Desconectado ": a ticked user the line could not be handed to.
QByteArray failureNote(const QByteArray& displayName);

// A pane line as it shows: NUL and the other control bytes but the tab
// (00-08, 0A-1F) in caret notation ("^@", "^M", "^J", "^["), DEL as "^?".
// So one line received stays one pane line, nothing in it is invisible, and
// the line stays Windows-1252 text that any font of the desktop can draw.
QByteArray visibleLine(const QByteArray& line);

}  // namespace chat
