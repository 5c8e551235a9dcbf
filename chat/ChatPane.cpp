#include "chat/ChatPane.h"

#include "platform/Win1252.h"

namespace chat {

QByteArray IncomingLine(const QByteArray& displayName, const QByteArray& text) {
    return displayName + "> " + text;
}

QByteArray FailureNote(const QByteArray& displayName) {
    return ">>>> " + displayName + " Desconectado ";
}

QString PaneText(const QByteArray& line) {
    QString text = win1252::toUnicode(line);
    for (QChar& ch : text) {
        const char16_t code = ch.unicode();
        if (code == u'\t') continue;
        if (code < 0x20) {
            ch = QChar(char16_t(0x2400 + code));  // U+2400 SYMBOL FOR NULL onwards
        } else if (code == 0x7F) {
            ch = QChar(char16_t(0x2421));  // SYMBOL FOR DELETE
        }
    }
    return text;
}

}  // namespace chat
