#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

#include "mail/NameTable.h"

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

// The folded text of every message of a listing, in the order of its names.
class Index {
public:
    using NameOfAddress = std::function<QByteArray(const QByteArray& address)>;

    // Reads every file of `names` in `folder` ("inbox\"): line 0 as its
    // display name, the subject and the body. A file that cannot be read
    // has no text, so it is never a match. Safe on any thread, provided
    // that `nameOf` is.
    static Index build(const QByteArray& folder, const NameTable& names,
                       const NameOfAddress& nameOf);

    qsizetype size() const { return static_cast<qsizetype>(m_starts.size()) - 1; }
    // The positions (in `names`) of the messages holding `text`, ascending.
    // `text` as typed; it is folded here. findsAll() texts match every one.
    std::vector<std::uint32_t> matches(const QByteArray& text) const;
    // The same among `within` (ascending), which a narrower text needs only.
    std::vector<std::uint32_t> matches(const QByteArray& text,
                                       const std::vector<std::uint32_t>& within) const;
    std::size_t bytes() const;

private:
    bool holds(std::uint32_t message, const QByteArray& folded) const;

    QByteArray m_text;                       // every message's folded text, one after the other
    std::vector<std::uint32_t> m_starts{0};  // message i spans [m_starts[i], m_starts[i + 1])
};

}  // namespace find_index
