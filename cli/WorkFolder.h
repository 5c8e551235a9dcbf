#pragma once

#include <QString>
#include <QStringList>

// The folder the program works in: the current one, the one of --dir, or
// the user's own folder of --user-folder, which is prepared on first start.
// Every text here is Spanish and names folders with "/" paths, since a user
// reads them.
namespace work_folder {

// $XDG_DATA_HOME/zaravu, by default ~/.local/share/zaravu.
QString userFolderPath();

// The absolute, canonical folder: `dir` when given, else the current
// directory. Empty with `error` set when it is not a folder.
QString resolve(const QString& dir, QString* error);

// The installed copy of a data file ("newmsg.wav", "users.cfg.example"):
// <prefix>/share/zaravu next to the binary, then "zaravu/" in the generic
// data folders, then the copy built into the program.
QString dataFile(const QString& name);

// Makes what the user folder lacks: the folder, inbox/, outbox/, enviados/
// (where delivered messages are kept), chat/, estado/ (which inbox messages
// are unread), clave/ (0700), the three
// sounds (newmsg.wav in inbox/, msgout.wav and msgfail.wav in outbox/) and a
// users.cfg holding only comments: the office's entries when it has a book
// (office_book::userCopy), else the example. Never replaces a file. False
// with `error` set when something cannot be made.
bool prepareUserFolder(const QString& folder, QString* error);

// Makes `folder` the working directory, where the program's relative paths
// ("inbox\", "users.cfg") lead.
bool enter(const QString& folder, QString* error);

// What is missing from a working folder for the program to be of use, each
// with what to do about it: no inbox/, no outbox/, no users.cfg or one
// without an entry (in the user's folder: a book that, with the office's,
// names nobody).
QStringList startupNotes(const QString& folder, bool userFolder = false);

}  // namespace work_folder
