#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// The command line's part of the private channel: --keygen, --trust,
// --forget and the fingerprint line of --status. They work on the working
// folder's clave/ directly, and the running instance reads those files at
// each question.
namespace key_commands {

// "Huella de este equipo: 3f2a 9c01 …", or why there is none. One line.
QString fingerprintLine(const QString& folder);

// --keygen: makes clave/ (0700) and a key pair in it unless one is there,
// then prints the fingerprint. Exit code.
int keygen(const QString& folder, QTextStream& out, QTextStream& err);

// --trust ADDRESS [SHA256:HEX]: with the fingerprint the user compared,
// accepts the key ADDRESS presented against its pin if it is that one;
// without it, prints the presented key and changes nothing. `books` are the
// address books whose "#clave" lines count. Exit code: 0 accepted, 1 nothing
// accepted, 2 refused (another key, or the administrator's pin).
int trust(const QString& folder, const QStringList& books, const QString& address,
          const QString& fingerprint, QTextStream& out, QTextStream& err);

// --forget ADDRESS: removes the first-use pin of ADDRESS, printing its
// fingerprint. Exit code: 0 removed, 1 none there, 2 the administrator's pin.
int forget(const QString& folder, const QStringList& books, const QString& address,
           QTextStream& out, QTextStream& err);

// For --status without an instance: what a pin means for mail to
// `address` ("" when it has none), and how to forget a first-use pin.
QString pinNote(const QString& folder, const QStringList& books, const QByteArray& address);

}  // namespace key_commands
