#pragma once

#include <QByteArray>
#include <QByteArrayList>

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

// ">>>> Nadie marcado: la línea no se envió ": after the own line when no
// user was ticked, so the echo is not taken for a line that went out.
QByteArray nobodyTickedNote();

// A pane line as it shows: NUL and the other control bytes but the tab
// (00-08, 0A-1F) in caret notation ("^@", "^M", "^J", "^["), DEL as "^?".
// So one line received stays one pane line, nothing in it is invisible, and
// the line stays Windows-1252 text that any font of the desktop can draw.
QByteArray visibleLine(const QByteArray& line);

// The lines that reach the pane within one turn of the event loop, gathered
// so that the pane takes them in one edit and lays itself out once. The
// 200-line rule is applied to each incoming line as it comes, on the count
// the pane would have had, had every line before it been shown at once.
class PaneBatch {
public:
    // A line for the pane. `paneLines` is what the pane holds now; it is
    // read only by the first line of a batch, as nothing is shown meanwhile.
    void add(const QByteArray& line, bool incoming, int paneLines);
    bool empty() const { return m_lines.isEmpty() && m_dropFirst == 0; }
    // The lines the pane holds once the batch is shown.
    int paneLines() const { return m_shown - m_dropFirst + static_cast<int>(m_lines.size()); }

    struct Edit {
        int dropFirst = 0;     // lines to delete from the top of the pane first
        QByteArrayList lines;  // then to append, in order
    };
    // What to do to the pane to show the batch; the batch is empty after.
    Edit take();

private:
    bool m_open = false;
    int m_shown = 0;      // the pane's lines as the batch began
    int m_dropFirst = 0;  // how many of those go
    QByteArrayList m_lines;
};

}  // namespace chat
