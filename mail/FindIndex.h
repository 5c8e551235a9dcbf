#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mail/NameTable.h"

class SpillFile;

// Finding messages by the peer's display name, the subject and the body,
// without regard to letter case or accents.
namespace find_index {

// How much of a file is searched: its head and the start of its body. A
// longer body (an attachment, mostly) is searched up to here.
inline constexpr qsizetype kSearchedBytes = 64 * 1024;

// Windows-1252 text folded for finding: letters lower case and without
// their accents ("Ñandú" and "nandu" fold alike), line ends as one blank.
// A letter the code page lacks, written as its reference, folds to the
// reference of its lower case ("&#321;" as "&#322;"), with its accent.
QByteArray fold(const QByteArray& text);
void foldInPlace(char* bytes, qsizetype size);

// A find text that is empty or only blanks finds everything.
bool findsAll(const QByteArray& text);

using NameOfAddress = std::function<QByteArray(const QByteArray& address)>;

// What a message is found by, one message at a time: the file's searched
// bytes read into `bytes`, then its display name, a line end and the rest,
// folded, into `text`. False (and no text) for a file that cannot be read.
// Buffers are the caller's, so that a pass over many files reuses them.
bool searchedText(const QByteArray& systemPath, const NameOfAddress& nameOf, QByteArray& bytes,
                  QByteArray& text);

// What is looked for in the folded texts: the typed text without the
// blanks at either end (what the user typed between words), folded.
QByteArray needleOf(const QByteArray& typed);
// Whether a folded text holds a needle.
bool holds(const char* text, std::size_t size, const QByteArray& needle);

// The folded text of every message of a listing, in the order of its names.
// The text lies in a spill file and each search reads it through in large
// steps: in memory the index costs 4 bytes a message (its text's length).
class Index {
public:
    using NameOfAddress = find_index::NameOfAddress;

    Index();
    ~Index();
    Index(Index&&) noexcept;
    Index& operator=(Index&&) noexcept;

    // Reads every file of `names` in `folder` ("inbox\"): line 0 as its
    // display name, the subject and the body. A file that cannot be read
    // has no text, so it is never a match. Safe on any thread, provided
    // that `nameOf` is.
    static Index build(const QByteArray& folder, const NameTable& names,
                       const NameOfAddress& nameOf);

    qsizetype size() const { return static_cast<qsizetype>(m_lengths.size()); }
    // The positions (in `names`) of the messages holding `text`, ascending.
    // `text` as typed; it is folded here. findsAll() texts match every one.
    std::vector<std::uint32_t> matches(const QByteArray& text) const;
    // The same among `within` (ascending), which a narrower text needs only.
    std::vector<std::uint32_t> matches(const QByteArray& text,
                                       const std::vector<std::uint32_t>& within) const;
    std::size_t bytes() const;

private:
    // The matches of a folded needle among `within`, or among all without.
    std::vector<std::uint32_t> scan(const QByteArray& needle,
                                    const std::vector<std::uint32_t>* within) const;

    std::unique_ptr<SpillFile> m_text;     // every message's folded text, one after the other
    std::vector<std::uint32_t> m_lengths;  // of each message's text, in order
};

}  // namespace find_index
