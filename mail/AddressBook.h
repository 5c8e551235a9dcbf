#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The address book "users.cfg": one entry per line, the address, one blank,
// the display name. Read once at start; never written. Windows-1252, or
// UTF-8 as a current editor saves it.
namespace address_book {

struct Entry {
    QByteArray address;
    QByteArray name;
};

constexpr int kMaxEntries = 45;
constexpr int kAddressSlots = 50;
// A line is read at most this many bytes at a time (a 200-byte buffer with
// its terminating zero).
constexpr int kReadChunk = 199;
// Lines shorter than this, counting their line feed, are skipped.
constexpr int kShortLine = 10;

// Ends the zero-terminated `line` at the first `ch` and returns the position
// of the cut, or the position of the terminating zero when `ch` is absent.
int cutAt(char* line, char ch);

// The entries of the file at `path`, in file order, at most 45.
// A file that cannot be opened gives none.
std::vector<Entry> LoadUsers(const QString& path);

// A book's file as read: its entries, and whether it was past the bound of
// a book's file (platform/BookFile.h), of which only the first MiB counts.
struct FileBook {
    std::vector<Entry> entries;
    bool tooLarge = false;
};
FileBook readUsers(const QString& path);

// The name of the first entry for `address`, or the address itself when
// the book has none: what a listing shows for a peer.
QByteArray nameOf(const std::vector<Entry>& book, const QByteArray& address);

// The entries of a file's content. Addresses and names are Windows-1252
// bytes: a file in well-formed UTF-8 with multi-byte characters is converted
// (a character the code page lacks becomes "?"), any other is taken as it is.
std::vector<Entry> parseUsers(const QByteArray& content);

// Two books as one: `first` in its order, then the entries of `second` whose
// address `first` lacks, in theirs, at most 45 in all. An entry of `second`
// whose address `first` has gives every such entry its name (its first such
// entry does; later ones are dropped), so a user renames an office's
// workstation where it stands.
std::vector<Entry> merge(const std::vector<Entry>& first, const std::vector<Entry>& second);

}  // namespace address_book
