#include "mail/AddressBook.h"

#include <algorithm>
#include <cstring>

#include "platform/BookFile.h"
#include "platform/Win1252.h"

namespace address_book {
namespace {

// Reads lines as a text-mode line reader with a 200-byte buffer does: a line
// ends after its line feed, a CR directly before the LF is part of the line
// end, and at most 199 bytes come at a time.
class LineReader {
public:
    explicit LineReader(const QByteArray& content) : m_content(content) {}

    // Fills `buffer` (kReadChunk + 1 bytes) with the next piece, zero-terminated;
    // false at the end of the file. `complete` tells whether the piece ended
    // the physical line (with its line feed, or at the end of the file).
    bool next(char* buffer, bool& complete) {
        int length = 0;
        complete = false;
        while (length < kReadChunk) {
            char byte;
            if (!get(byte)) {
                complete = true;
                break;
            }
            if (byte == '\r') {
                char after;
                if (get(after)) {
                    if (after == '\n')
                        byte = '\n';
                    else
                        unget(after);
                }
            }
            buffer[length++] = byte;
            if (byte == '\n') {
                complete = true;
                break;
            }
        }
        buffer[length] = '\0';
        return length > 0;
    }

    // Skips what is left of a line that was longer than one piece.
    void skipRestOfLine() {
        char buffer[kReadChunk + 1];
        bool complete = false;
        while (!complete && next(buffer, complete)) {
        }
    }

private:
    bool get(char& byte) {
        if (m_next >= m_content.size()) return false;
        byte = m_content.at(m_next++);
        return true;
    }
    void unget(char /*byte*/) { --m_next; }

    const QByteArray& m_content;
    qsizetype m_next = 0;
};

void stripLineEnd(char* text) {
    const std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
}

}  // namespace

int cutAt(char* line, char ch) {
    char* position = std::strchr(line, ch);
    if (ch == '\0' || position == nullptr) return static_cast<int>(std::strlen(line));
    *position = '\0';
    return static_cast<int>(position - line);
}

std::vector<Entry> LoadUsers(const QString& path) {
    return readUsers(path).entries;
}

FileBook readUsers(const QString& path) {
    // Every reader of a book reads it so: a plain file only (a pipe would
    // hold the start until someone wrote to it, a device would never end),
    // and at most its first MiB.
    const book_file::Content content = book_file::read(path);
    return {parseUsers(content.bytes), content.tooLarge};
}

std::vector<Entry> parseUsers(const QByteArray& content) {
    std::vector<Entry> entries;
    // Read as Windows-1252, the bytes the wire and the stored messages carry;
    // a file saved as UTF-8 by a current editor is converted first, so the
    // rules below count and cut the same bytes either way.
    const QByteArray text = win1252::fromTextFile(content);
    LineReader reader(text);
    char line[kReadChunk + 1];
    bool complete = false;
    while (static_cast<int>(entries.size()) < kMaxEntries && reader.next(line, complete)) {
        // A line longer than one read is taken by its first 199 bytes; the rest
        // of it is not read as lines of their own.
        if (!complete) reader.skipRestOfLine();
        // Like the C string it is read into, a line ends at a zero byte.
        if (line[0] == '#' || std::strlen(line) < static_cast<std::size_t>(kShortLine)) continue;

        // A line without a blank names no display name: it is skipped.
        if (std::strchr(line, ' ') == nullptr) continue;
        const int cut = cutAt(line, ' ');
        char* name = line + cut + 1;
        stripLineEnd(name);
        entries.push_back({QByteArray(line), QByteArray(name)});
    }
    return entries;
}

std::vector<Entry> merge(const std::vector<Entry>& first, const std::vector<Entry>& second) {
    std::vector<Entry> book = first;
    std::vector<QByteArray> renamed;
    for (const Entry& entry : second) {
        const auto named = [&](const Entry& other) { return other.address == entry.address; };
        if (std::any_of(first.begin(), first.end(), named)) {
            if (std::find(renamed.begin(), renamed.end(), entry.address) != renamed.end()) continue;
            renamed.push_back(entry.address);
            for (Entry& own : book)
                if (own.address == entry.address) own.name = entry.name;
        } else {
            book.push_back(entry);
        }
    }
    if (book.size() > static_cast<std::size_t>(kMaxEntries)) book.resize(kMaxEntries);
    return book;
}

QByteArray nameOf(const std::vector<Entry>& book, const QByteArray& address) {
    for (const Entry& entry : book)
        if (entry.address == address) return entry.name;
    return address;
}

}  // namespace address_book
