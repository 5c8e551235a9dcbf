#pragma once

#include <QByteArray>
#include <QString>

// All text of the system is Windows-1252 bytes; widgets take QString.
// These two functions are the only crossing between the two.
namespace win1252 {

// Every byte maps to one character; the five bytes that Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 control of the same value, as
// the platform's own conversion does, so no byte is ever lost.
QString toUnicode(const QByteArray& bytes);

// A character that Windows-1252 cannot carry becomes "?".
QByteArray fromUnicode(const QString& text);

// Whether `bytes` are well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
bool isUtf8(const QByteArray& bytes);

// Text of messages, chat lines and names. A character the code page lacks
// travels as a decimal numeric character reference ("&#128512;"), as a
// browser sends a form in a legacy code page: the bytes stay Windows-1252
// and a reader that knows nothing of this shows something readable.
//
// decodeText() reads back as its character every reference "&#N;" (one to
// seven digits) whose code point the code page cannot write and that is a
// character (no surrogate, nothing past U+10FFFF); anything else stays text,
// so "&#65;" or "&#233;" that somebody typed shows as typed. A typed text
// that would read as such a reference ("&#321;" itself) is written with its
// "&" as "&amp;" ("&amp;#321;"), and one "amp;" is dropped again on reading,
// so that decodeText(encodeText(text)) == text for every text but one with
// a lone surrogate, which becomes "?".
QString decodeText(const QByteArray& bytes);
QByteArray encodeText(const QString& text);

// The reference at the start of `bytes` that decodeText() reads as a
// character, without "amp;" escapes: its length and code point. 0 when there
// is none.
qsizetype referenceAt(const char* bytes, qsizetype size, char32_t* code);

// A text file that a person may have saved in either encoding, as the
// Windows-1252 bytes the logic works on. A file that is well-formed UTF-8 and
// holds at least one multi-byte sequence is UTF-8 (a leading byte-order mark
// is dropped; a character the code page lacks becomes its reference, and a
// reference written in the file stays one, as in a Windows-1252 file); any
// other file is Windows-1252 already and comes back as it is. Plain ASCII is
// the same in both.
QByteArray fromTextFile(const QByteArray& bytes);

}  // namespace win1252
