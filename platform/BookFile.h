#pragma once

#include <QByteArray>
#include <QString>

// The bytes of an address book's file, as every reader of a book takes them:
// the window, the command line, the watcher's reloads and the pins ahead
// ("#clave" lines) alike. 45 entries of at most 199 bytes need under 10 KB,
// so a book has no reason to be large; one that is (a link to a huge or
// sparse file) would hold the reader and its memory for as long as it lasts.
namespace book_file {

// The most a book's file is read of.
inline constexpr qint64 kMaxBytes = 1024 * 1024;

struct Content {
    // The file's bytes, at most kMaxBytes; a file cut there ends at its last
    // whole line, so that no entry is taken from half a line.
    QByteArray bytes;
    bool found = false;     // a plain file (a link to one too) that could be opened
    bool tooLarge = false;  // it holds more than kMaxBytes
};

// Reads the file at `path`. Only a plain file is read: a pipe or a device
// under the name is opened without blocking and left unread. A file past
// kMaxBytes is said once on standard error (once for each file in the
// life of the process), and only its start counts.
Content read(const QString& path);

// What standard error says of a book past the bound (Windows-1252).
QByteArray tooLargeText(const QString& path);

}  // namespace book_file
