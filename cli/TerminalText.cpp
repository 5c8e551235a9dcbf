#include "cli/TerminalText.h"

namespace terminal_text {

QByteArray visible(const QByteArray& field) {
    QByteArray shown;
    shown.reserve(field.size());
    for (const char ch : field) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool c1 =
            byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (c1) shown += "M-";
        const unsigned char low = c1 ? byte & 0x7F : byte;
        if (low < 0x20 || low == 0x7F) {
            shown += '^';
            shown += static_cast<char>(low ^ 0x40);  // 1B -> '[', 09 -> 'I', 7F -> '?'
        } else {
            shown += ch;
        }
    }
    return shown;
}

QByteArray row(const QByteArrayList& fields) {
    QByteArrayList shown;
    shown.reserve(fields.size());
    for (const QByteArray& field : fields) shown.append(visible(field));
    return shown.join('\t');
}

}  // namespace terminal_text
