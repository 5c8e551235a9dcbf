#pragma once

#include <QString>
#include <QTextStream>

// The command line's part of the private channel: --keygen, --trust and the
// fingerprint line of --status. They work on the working folder's clave/
// directly, and the running instance reads those files at each question.
namespace key_commands {

// "Huella de este equipo: 3f2a 9c01 …", or why there is none. One line.
QString fingerprintLine(const QString& folder);

// --keygen: makes clave/ and a key pair in it unless one is there, then
// prints the fingerprint. Exit code.
int keygen(const QString& folder, QTextStream& out, QTextStream& err);

// --trust ADDRESS: accepts the key that ADDRESS presented against its pin,
// printing the old and the new fingerprint. Exit code.
int trust(const QString& folder, const QString& address, QTextStream& out, QTextStream& err);

}  // namespace key_commands
