#pragma once

#include <QByteArray>
#include <QByteArrayList>

// A pair carries a field of at most message_file::kMaxLine bytes, so a
// message with a longer line cannot go out: the compose form, the command
// line and the sending sequence refuse it by these.
namespace line_limit {

// Why such a message is not sent (Windows-1252).
inline constexpr char kRefusal[] =
    "Hay una l\xEDnea de m\xE1s de 9999 caracteres: no se puede enviar.";

// The index of the first of `lines`, from `from` on, that no pair can carry;
// -1 when every one fits.
qsizetype firstOverlong(const QByteArrayList& lines, qsizetype from = 0);

// Whether a message of this address, subject and body (split into lines as
// its file is) holds a line no pair can carry.
bool holdsOverlong(const QByteArray& address, const QByteArray& subject, const QByteArray& body);

}  // namespace line_limit
