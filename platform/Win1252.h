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

}  // namespace win1252
