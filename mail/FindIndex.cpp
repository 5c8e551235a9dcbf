#include "mail/FindIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

#include "mail/FolderListing.h"
#include "mail/SpillFile.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"

namespace find_index {
namespace {

// Each Windows-1252 byte as it is found: upper case to lower, a letter with
// an accent, tilde, cedilla or diaeresis to its bare letter (also "\xD1"
// and "\xF1" to "n", "\x8A" to "s", "\x9F" to "y"), CR, LF, tab and the
// non-breaking space to a blank. Letters without a bare form ("\xDF",
// "\xC6", "\x8C") keep their lower case.
constexpr std::array<unsigned char, 256> kFold = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x20, 0x20, 0x0b, 0x0c, 0x20, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f,
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x73, 0x8b, 0x9c, 0x8d, 0x7a, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x73, 0x9b, 0x9c, 0x9d, 0x7a, 0x79,
    0x20, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
    0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0xe6, 0x63, 0x65, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x69,
    0x64, 0x6e, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0xd7, 0x6f, 0x75, 0x75, 0x75, 0x75, 0x79, 0xfe, 0xdf,
    0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0xe6, 0x63, 0x65, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x69,
    0x64, 0x6e, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0xf7, 0x6f, 0x75, 0x75, 0x75, 0x75, 0x79, 0xfe, 0x79,
};

// A file's bytes up to the searched bound, without blocking on anything
// but a plain file; empty when it cannot be read.
bool readStart(const QByteArray& systemPath, QByteArray& bytes) {
    bytes.clear();
    const int fd = ::open(QFile::encodeName(paths::native(systemPath)).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.resize(std::min<qsizetype>(kSearchedBytes, static_cast<qsizetype>(info.st_size)));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return true;
}

}  // namespace

void foldInPlace(char* bytes, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(kFold[static_cast<unsigned char>(bytes[i])]);
    // A letter beyond the code page is a reference: it becomes the reference
    // of its lower case where that has as many digits (nearly every one;
    // the size stays). Such letters keep their accents.
    for (qsizetype i = 0; i < size; ++i) {
        if (bytes[i] != '&') continue;
        char32_t code = 0;
        const qsizetype length = win1252::referenceAt(bytes + i, size - i, &code);
        if (length == 0) continue;
        const char32_t lower = QChar::toCaseFolded(code);
        const QByteArray digits = QByteArray::number(static_cast<uint>(lower));
        char32_t check = 0;
        const QByteArray folded = "&#" + digits + ';';
        if (lower != code && folded.size() == length &&
            win1252::referenceAt(folded.constData(), folded.size(), &check) == length)
            std::memcpy(bytes + i, folded.constData(), static_cast<std::size_t>(length));
        i += length - 1;
    }
}

QByteArray fold(const QByteArray& text) {
    QByteArray folded = text;
    foldInPlace(folded.data(), folded.size());
    return folded;
}

bool findsAll(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return kFold[static_cast<unsigned char>(c)] == ' '; });
}

bool searchedText(const QByteArray& systemPath, const NameOfAddress& nameOf, QByteArray& bytes,
                  QByteArray& text) {
    text.clear();
    if (!readStart(systemPath, bytes)) return false;
    // Line 0 is an address: it is found by its display name.
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    const QByteArray address = bytes.left(std::min(end, folder_listing::kCellCut * 4));
    text.append(nameOf ? nameOf(address) : address);
    text.append('\n');
    text.append(bytes.constData() + end, bytes.size() - end);
    foldInPlace(text.data(), text.size());
    return true;
}

QByteArray needleOf(const QByteArray& typed) {
    return fold(typed.trimmed());
}

bool holds(const char* text, std::size_t size, const QByteArray& needle) {
    if (size < static_cast<std::size_t>(needle.size())) return false;
    return ::memmem(text, size, needle.constData(), static_cast<std::size_t>(needle.size())) !=
           nullptr;
}

Index::Index() = default;
Index::~Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

Index Index::build(const QByteArray& folder, const NameTable& names, const NameOfAddress& nameOf) {
    Index index;
    index.m_text = std::make_unique<SpillFile>();
    index.m_lengths.reserve(static_cast<std::size_t>(names.size()));
    QByteArray bytes;
    QByteArray text;
    for (qsizetype i = 0; i < names.size(); ++i) {
        searchedText(folder + names.name(i), nameOf, bytes, text);
        // A text the spill file could not take is not found.
        if (!index.m_text->append(text)) text.clear();
        index.m_lengths.push_back(static_cast<std::uint32_t>(text.size()));
    }
    if (!index.m_text->finish()) std::fill(index.m_lengths.begin(), index.m_lengths.end(), 0U);
    return index;
}

std::vector<std::uint32_t> Index::scan(const QByteArray& needle,
                                       const std::vector<std::uint32_t>* within) const {
    std::vector<std::uint32_t> found;
    if (!m_text) return found;
    // The texts are read in steps of a megabyte (more for a longer text),
    // from the first one asked for that the step before did not hold.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::vector<char> step(kStep);
    qint64 stepStart = 0;
    qint64 stepEnd = 0;
    qint64 offset = 0;
    std::size_t next = 0;  // in `within`
    for (std::size_t message = 0; message < m_lengths.size(); ++message) {
        const std::uint32_t length = m_lengths[message];
        const qint64 start = offset;
        offset += length;
        if (within) {
            if (next == within->size()) break;
            if ((*within)[next] != message) continue;
            ++next;
        }
        if (length < static_cast<std::uint32_t>(needle.size())) continue;
        if (start < stepStart || start + length > stepEnd) {
            if (step.size() < length) step.resize(length);
            const qint64 got = m_text->read(start, step.data(), step.size());
            if (got < static_cast<qint64>(length)) continue;  // the spill file failed
            stepStart = start;
            stepEnd = start + got;
        }
        if (holds(step.data() + (start - stepStart), length, needle))
            found.push_back(static_cast<std::uint32_t>(message));
    }
    // The matches are kept while the find lasts: without the growth's slack.
    found.shrink_to_fit();
    return found;
}

std::vector<std::uint32_t> Index::matches(const QByteArray& text) const {
    // An empty or blank text shows the whole box, unreadable files too.
    if (findsAll(text)) {
        std::vector<std::uint32_t> all(static_cast<std::size_t>(size()));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
        return all;
    }
    return scan(needleOf(text), nullptr);
}

std::vector<std::uint32_t> Index::matches(const QByteArray& text,
                                          const std::vector<std::uint32_t>& within) const {
    if (findsAll(text)) return within;
    // Rows past the index are not its messages.
    std::vector<std::uint32_t> rows;
    const std::vector<std::uint32_t>* among = &within;
    if (!within.empty() && within.back() >= static_cast<std::uint32_t>(size())) {
        std::copy_if(
            within.begin(), within.end(), std::back_inserter(rows),
            [this](std::uint32_t row) { return row < static_cast<std::uint32_t>(size()); });
        among = &rows;
    }
    return scan(needleOf(text), among);
}

std::size_t Index::bytes() const {
    return (m_text ? m_text->bytes() : 0) + m_lengths.capacity() * sizeof(std::uint32_t);
}

}  // namespace find_index
