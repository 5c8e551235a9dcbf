#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <functional>

class QIODevice;
struct stat;

// One message is one text file: line 0 the peer's address, line 1 the
// subject, then the body; Windows-1252 bytes, CR LF between lines.
namespace message_file {

inline constexpr char kInbox[] = "inbox\\";
inline constexpr char kOutbox[] = "outbox\\";
// Delivered outbox messages, where the working folder has this folder.
inline constexpr char kSent[] = "enviados\\";
// A file being written carries this ending until it is renamed into place,
// so that no listing takes it for a message.
inline constexpr char kPartSuffix[] = ".part";
// The longest line one pair can carry.
inline constexpr qsizetype kMaxLine = 9999;

// The composer's bytes: address, CR LF, subject, CR LF, then the body as the
// body field holds it (its lines joined by CR LF, the last one ending only if
// the body itself ends with a line end). `body` uses "\n" between lines.
QByteArray composedBytes(const QByteArray& address, const QByteArray& subject,
                         const QByteArray& body);

// The receiver's bytes: every entry followed by CR LF, the last one too.
QByteArray receivedBytes(const QByteArrayList& lines);

// Splits at CR LF, a lone LF and a lone CR; a line end at the very end of
// the bytes adds no empty line, so empty bytes give no line at all.
QByteArrayList splitLines(const QByteArray& bytes);

// The lines of a whole file at a system path ("inbox\x.txt"); throws
// std::runtime_error with the file layer's message when it cannot be read.
// Only a plain file is read: a pipe or a device under the name is refused
// at once instead of blocking.
QByteArrayList readLines(const QByteArray& systemPath);
// The bytes of such a file, under the same rules.
QByteArray readBytes(const QByteArray& systemPath);

// "%02d-%02d-%02d @ %02d.%02d'%02d.txt" of year, month, day, hour, minute and
// the millisecond part of the time.
QByteArray messageName(const QDateTime& when);

// Whether a bare name is a message: it ends in ".txt", in any letter case.
bool isMessageName(const QByteArray& name);

// A bare name made safe as bytes: NUL, the other control bytes (0x01 to 0x1F,
// 0x7F), the five bytes Windows-1252 leaves without a character (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) and '/' each become '_'. Every other byte is a character
// of the code page and is kept; on disk the name is that text in the file
// system's encoding, so no received byte sequence is invalid there.
QByteArray safeBytes(const QByteArray& name);

// What a received closing text is stored as: its last path component (after
// the last slash or backslash), made safe as bytes, then made a message
// name: "." and ".." count as empty, an empty one is named from `now`, one
// without ".txt" gets it, and one too long for the disk is cut before ".txt".
QByteArray storedName(const QByteArray& received, const QDateTime& now);

// The name under which `bytes` go into `folder` (a system path with its
// trailing backslash) without destroying another message: `name` itself
// when it is free, or when it holds these very bytes and `replaceSame` is
// set (a retried delivery); otherwise the first free variant "-2", "-3", ...
// before ".txt", which keeps the first 18 characters of the name.
QByteArray freeName(const QByteArray& folder, const QByteArray& name, const QByteArray& bytes,
                    bool replaceSame);

// The same test on a file's content: whether the plain file at a native
// path (with its lstat) holds the bytes about to be stored.
using SameFile = std::function<bool(const QByteArray& nativePath, const struct stat& info)>;
// freeName for bytes that are not in memory; an empty `same` replaces nothing.
QByteArray freeName(const QByteArray& folder, const QByteArray& name, const SameFile& same);

// Puts a part file written in full (open as `fd`, which this closes) in
// place as writeAtomically does: synced, renamed over `systemPath`, then
// the folder synced. Throws std::runtime_error with the file layer's
// message; the part file is gone then, and only a failed sync of the
// folder leaves the whole file in place.
void placePart(int fd, const QByteArray& partNativePath, const QByteArray& systemPath);

// Writes `bytes` to a system path completely before it appears under its
// name: a ".part" file in the same folder, flushed to disk, renamed into
// place (replacing a file of that name), then the folder synced so that the
// name survives a power loss. Throws std::runtime_error with the file layer's
// message; nothing is left behind then, except when only the folder's sync
// failed: the whole file is in place, and a retried delivery of the same
// bytes replaces it.
void writeAtomically(const QByteArray& systemPath, const QByteArray& bytes);

// Writes a new message into `folder` (a system path with its trailing
// backslash) under the first free name from `name` on ("-2", "-3", ...) and
// returns the name taken. `fill` writes the file's bytes and throws
// std::runtime_error when it cannot. The whole file is written and synced
// under a part name of this process's own first, then given its name in
// one step that never replaces a file: another program that took the name
// meanwhile makes this one take the next. Throws std::runtime_error with
// the file layer's message; nothing is left behind then, except when only
// the folder's sync failed: the whole file is then in place.
QByteArray writeUnderFreeName(const QByteArray& folder, const QByteArray& name,
                              const std::function<void(QIODevice& part)>& fill);
QByteArray writeUnderFreeName(const QByteArray& folder, const QByteArray& name,
                              const QByteArray& bytes);

// Moves the file at `nativeSource` into `folder` (a system path with its
// trailing backslash) under the first free name from `name` on ("-2", "-3",
// ... before ".txt", as freeName makes them), in one rename that never
// replaces a file, and returns the name taken. Both must be on one file
// system. Throws std::runtime_error with the file layer's message; the file
// is where it was then.
QByteArray moveUnderFreeName(const QByteArray& nativeSource, const QByteArray& folder,
                             const QByteArray& name);

// Removes what an interrupted writeAtomically left in `folder` (a system
// path with its trailing backslash): plain files named "*.txt.part", ".txt"
// in any letter case. Returns how many went.
int removeStaleParts(const QByteArray& folder);

}  // namespace message_file
