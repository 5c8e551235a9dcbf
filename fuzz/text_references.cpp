// The decimal references that carry characters beyond Windows-1252 in
// message text, chat lines and names.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "platform/Win1252.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Whatever a peer sent reads as text no longer than its bytes, holds no
    // half character, and is written back so as to read the same.
    const QString text = win1252::decodeText(bytes);
    FUZZ_CHECK(text.size() <= bytes.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate()) {
            FUZZ_CHECK(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
            ++i;
        } else {
            FUZZ_CHECK(!text.at(i).isLowSurrogate());
        }
    }
    const QByteArray written = win1252::encodeText(text);
    FUZZ_CHECK(win1252::decodeText(written) == text);
    // Without an ampersand nothing is a reference.
    if (!bytes.contains('&')) FUZZ_CHECK(text == win1252::toUnicode(bytes));

    // Any text typed (here the bytes read as UTF-8) reads back as typed.
    const QString typed = QString::fromUtf8(bytes);
    FUZZ_CHECK(win1252::decodeText(win1252::encodeText(typed)) == typed);

    // A reference found at the start is one that the reader turns into its
    // character.
    char32_t code = 0;
    const qsizetype length = win1252::referenceAt(bytes.constData(), bytes.size(), &code);
    if (length > 0) {
        QString character;
        if (QChar::requiresSurrogates(code)) {
            character.append(QChar(QChar::highSurrogate(code)));
            character.append(QChar(QChar::lowSurrogate(code)));
        } else {
            character.append(QChar(static_cast<char16_t>(code)));
        }
        FUZZ_CHECK(win1252::decodeText(bytes.left(length)) == character);
    }
    return 0;
}
