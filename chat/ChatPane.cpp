/*
 * Words the pane's lines and works out, without touching a widget, the edit that shows a batch of
 * them. PaneBatch::add() counts as if each line were already shown, and take() hands over the
 * result and resets the batch.
 */
#include "chat/ChatPane.h"

namespace chat {

QByteArray incomingLine(const QByteArray& displayName, const QByteArray& text) {
    return displayName + "> " + text;
}

QByteArray failureNote(const QByteArray& displayName) {
    return ">>>> " + displayName + " Desconectado ";
}

QByteArray nobodyTickedNote() {
    return ">>>> Nadie marcado: la l\xEDnea no se envi\xF3 ";
}

QByteArray visibleLine(const QByteArray& line) {
    QByteArray shown;
    shown.reserve(line.size());
    for (const char ch : line) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\t' || (byte >= 0x20 && byte != 0x7F)) {
            shown += ch;
        } else {
            shown += '^';
            shown += static_cast<char>(byte ^ 0x40);  // 00 -> '@', 0D -> 'M', 7F -> '?'
        }
    }
    return shown;
}

void PaneBatch::add(const QByteArray& line, bool incoming, int paneLines) {
    if (!m_open) {
        m_open = true;
        m_shown = paneLines;
        m_dropFirst = 0;
    }
    m_lines.push_back(line);
    // At 199 lines an incoming one makes 200 and drops the first; if a sent line made it 200, the
    // next incoming one makes 201 and drops nothing.
    if (!incoming || !dropsFirstLine(this->paneLines())) return;
    // The first line is the pane's own while any is left, else the batch's.
    if (m_dropFirst < m_shown)
        ++m_dropFirst;
    else
        m_lines.removeFirst();
}

PaneBatch::Edit PaneBatch::take() {
    Edit edit{m_dropFirst, std::move(m_lines)};
    // A moved-from list has no guaranteed content, so it is emptied explicitly.
    m_lines.clear();
    m_dropFirst = 0;
    m_open = false;
    return edit;
}

}  // namespace chat
