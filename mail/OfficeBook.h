#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "mail/AddressBook.h"

// The office's address book: one users.cfg for every user of a machine,
// written by its administrator. In the user's own folder (--user-folder) it
// is read first and the user's users.cfg after it; a plain working folder
// reads only its own users.cfg.
namespace office_book {

inline constexpr char kSystemPath[] = "/etc/zaravu/users.cfg";
// Puts another file in the place of kSystemPath, so that tests need not
// write to /etc. Nothing else reads it.
inline constexpr char kPathVariable[] = "ZARAVU_SYSTEM_BOOK";

// kSystemPath, or the file ZARAVU_SYSTEM_BOOK names.
QString systemPath();

// The files a book is read from, in order: the office's and then the
// folder's own "users.cfg" for the user's folder, the own alone otherwise.
QStringList sources(bool userFolder);

// One file's part of a book.
struct Source {
    QString path;
    std::vector<address_book::Entry> entries;  // none when it cannot be read
    bool tooLarge = false;                     // only its first MiB was read
};

// A book as read from its files.
struct Reading {
    std::vector<Source> sources;
    std::vector<address_book::Entry> book;  // the sources merged in order
};

Reading read(const QStringList& paths);

// The first file of `reading` that was past the bound of a book's file, or
// empty when none was.
QString tooLargeSource(const Reading& reading);

// The entries alone.
std::vector<address_book::Entry> load(const QStringList& paths);

// The file of `previous` that named somebody and now names nobody (it went,
// cannot be read, or holds no entry): a book read while it is so is not
// taken. Empty when there is none.
QString lostSource(const Reading& previous, const Reading& now);

// The users.cfg of a new user folder when the office has a book: comments
// that say how the two are read, then each office entry as a comment, which
// the user uncomments to rename it. No entry of its own, so that a change of
// the office's book reaches the user.
QByteArray userCopy(const std::vector<address_book::Entry>& office);

}  // namespace office_book
