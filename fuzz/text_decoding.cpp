// The crossing between Windows-1252 bytes and widget text, and the reading
// of text files that may be saved as UTF-8.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "platform/Win1252.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Every byte is one character and comes back unchanged.
    const QString text = win1252::toUnicode(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(win1252::fromUnicode(text) == bytes);

    // Qt's decoder is the reference: well-formed UTF-8 decodes and encodes
    // back to the same bytes (less a leading byte-order mark, which Qt
    // drops), anything else does not.
    const bool utf8 = win1252::isUtf8(bytes);
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    FUZZ_CHECK(utf8 == (QString::fromUtf8(bytes).toUtf8() == (bom ? bytes.mid(3) : bytes)));

    // The same bytes read as UTF-8 (a leading byte-order mark dropped): one
    // Windows-1252 byte per character, unknown characters as one "?".
    const QByteArray fromUtf8 = win1252::fromUnicode(QString::fromUtf8(bytes));
    FUZZ_CHECK(fromUtf8.size() <= bytes.size());

    // A UTF-8 file: the characters the code page has as their bytes, the
    // others as references, which read back as them (where the file wrote
    // no reference of its own).
    const QByteArray file = win1252::fromTextFile(bytes);
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii || !utf8) {
        FUZZ_CHECK(file == bytes);
    } else {
        FUZZ_CHECK(!file.contains('?') || fromUtf8.contains('?'));
        if (!bytes.contains('&')) {
            // The first byte-order mark alone marks the encoding.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            const QString typed = decoder(bytes);
            FUZZ_CHECK(win1252::decodeText(file) == (bom ? typed.mid(1) : typed));
        }
    }
    return 0;
}
