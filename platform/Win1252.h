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

// A text file that a person may have saved in either encoding, as the
// Windows-1252 bytes the logic works on. A file that is well-formed UTF-8 and
// holds at least one multi-byte sequence is UTF-8 (a leading byte-order mark
// is dropped); any other file is Windows-1252 already and comes back as it is.
// Plain ASCII is the same in both.
QByteArray fromTextFile(const QByteArray& bytes);

}  // namespace win1252
