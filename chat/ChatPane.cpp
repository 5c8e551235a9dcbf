#include "chat/ChatPane.h"

namespace chat {

QByteArray incomingLine(const QByteArray& displayName, const QByteArray& text) {
    return displayName + "> " + text;
}

QByteArray failureNote(const QByteArray& displayName) {
    return ">>>> " + displayName + " Desconectado ";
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

}  // namespace chat
