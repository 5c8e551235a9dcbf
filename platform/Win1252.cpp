#include "platform/Win1252.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace win1252 {
namespace {

// Unicode of the bytes 80 to 9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t charOf(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

// Returns -1 where the code page cannot carry the character.
int byteOf(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == ch) return 0x80 + i;
    }
    return -1;
}

// Whether the code page writes `code` as one byte.
bool writable(char32_t code) {
    return code <= 0xFFFF && byteOf(static_cast<char16_t>(code)) >= 0;
}

constexpr qsizetype kMaxDigits = 7;  // U+10FFFF is 1114111

// A reference that decodeText() reads at `at`: "&", `escapes` times "amp;",
// "#", one to seven digits, ";", for a character the code page lacks.
// `unit(i)` is the character at i (ASCII is all that matters here), or 0
// past the end.
struct Match {
    qsizetype length = 0;
    int escapes = 0;
    char32_t code = 0;
};

template <typename Unit>
Match matchAt(qsizetype at, qsizetype size, Unit unit) {
    Match match;
    if (unit(at) != '&') return match;
    qsizetype i = at + 1;
    int escapes = 0;
    while (i + 4 <= size && unit(i) == 'a' && unit(i + 1) == 'm' && unit(i + 2) == 'p' &&
           unit(i + 3) == ';') {
        i += 4;
        ++escapes;
    }
    if (i >= size || unit(i) != '#') return match;
    ++i;
    const qsizetype digits = i;
    char32_t code = 0;
    while (i < size && unit(i) >= '0' && unit(i) <= '9' && i - digits < kMaxDigits + 1) {
        code = code * 10 + static_cast<char32_t>(unit(i) - '0');
        ++i;
    }
    const qsizetype count = i - digits;
    if (count == 0 || count > kMaxDigits || i >= size || unit(i) != ';') return match;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || writable(code)) return match;
    match.length = i + 1 - at;
    match.escapes = escapes;
    match.code = code;
    return match;
}

Match matchBytes(const char* bytes, qsizetype at, qsizetype size) {
    return matchAt(at, size, [bytes, size](qsizetype i) -> char32_t {
        return i < size ? static_cast<unsigned char>(bytes[i]) : 0;
    });
}

QByteArray encode(const QString& text, bool escapeReferences) {
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype size = text.size();
    const auto unit = [&text, size](qsizetype i) -> char32_t {
        return i < size ? text.at(i).unicode() : 0;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const QChar ch = text.at(i);
        if (escapeReferences && ch == QLatin1Char('&')) {
            const Match match = matchAt(i, size, unit);
            if (match.length > 0) {
                // One "amp;" more than typed, which the reader drops again.
                bytes.append("&amp;");
                for (qsizetype k = i + 1; k < i + match.length; ++k)
                    bytes.append(static_cast<char>(text.at(k).unicode()));
                i += match.length - 1;
                continue;
            }
        }
        char32_t code = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text.at(i + 1));
            ++i;
        } else if (ch.isSurrogate()) {
            bytes.append('?');  // half a character has no code point
            continue;
        }
        if (writable(code)) {
            bytes.append(static_cast<char>(byteOf(static_cast<char16_t>(code))));
        } else {
            bytes.append("&#");
            bytes.append(QByteArray::number(static_cast<uint>(code)));
            bytes.append(';');
        }
    }
    return bytes;
}

}  // namespace

QString decodeText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] == '&') {
            const Match match = matchBytes(data, i, size);
            if (match.length > 0) {
                if (match.escapes == 0) {
                    // By hand: QString::fromUcs4() drops a leading U+FEFF as
                    // a byte-order mark, and this one is a character.
                    if (QChar::requiresSurrogates(match.code)) {
                        text.append(QChar(QChar::highSurrogate(match.code)));
                        text.append(QChar(QChar::lowSurrogate(match.code)));
                    } else {
                        text.append(QChar(static_cast<char16_t>(match.code)));
                    }
                } else {
                    // One "amp;" less: the reference as its writer typed it.
                    text.append(QLatin1Char('&'));
                    for (qsizetype k = i + 5; k < i + match.length; ++k)
                        text.append(QLatin1Char(data[k]));
                }
                i += match.length - 1;
                continue;
            }
        }
        text.append(QChar(charOf(static_cast<unsigned char>(data[i]))));
    }
    return text;
}

QByteArray encodeText(const QString& text) {
    return encode(text, true);
}

qsizetype referenceAt(const char* bytes, qsizetype size, char32_t* code) {
    const Match match = matchBytes(bytes, 0, size);
    if (match.length == 0 || match.escapes != 0) return 0;
    *code = match.code;
    return match.length;
}

QString toUnicode(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) text.append(QChar(charOf(static_cast<unsigned char>(byte))));
    return text;
}

QByteArray fromUnicode(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A surrogate pair is one character that the code page cannot carry.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        const int byte = byteOf(ch.unicode());
        bytes.append(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return bytes;
}

bool isUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the range of the second byte,
        // which is where overlong forms, surrogates and values past
        // U+10FFFF are told apart.
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

QByteArray fromTextFile(const QByteArray& bytes) {
    const bool multiByte =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    if (!multiByte || !isUtf8(bytes)) return bytes;
    // Only the first byte-order mark marks the encoding; one after it is a
    // character (which the code page lacks). The decoder is told to keep it,
    // so exactly one is dropped here whatever its default.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return encode(text, false);
}

}  // namespace win1252
