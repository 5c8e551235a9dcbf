#include "mail/NameTable.h"

#include <algorithm>

NameTable::NameTable(const QByteArrayList& names) {
    for (const QByteArray& name : names) append(std::string_view(name.constData(), name.size()));
    sort();
}

std::string_view NameTable::view(qsizetype i) const {
    const Span& span = m_spans[static_cast<std::size_t>(i)];
    return {m_blob.constData() + span.start, span.length};
}

QByteArray NameTable::name(qsizetype i) const {
    const std::string_view bytes = view(i);
    return {bytes.data(), static_cast<qsizetype>(bytes.size())};
}

qsizetype NameTable::indexOf(std::string_view name) const {
    if (!m_sorted) {
        for (qsizetype i = 0; i < size(); ++i)
            if (view(i) == name) return i;
        return -1;
    }
    const auto at = std::lower_bound(
        m_spans.begin(), m_spans.end(), name, [this](const Span& span, std::string_view wanted) {
            return std::string_view(m_blob.constData() + span.start, span.length) < wanted;
        });
    if (at == m_spans.end() || std::string_view(m_blob.constData() + at->start, at->length) != name)
        return -1;
    return at - m_spans.begin();
}

void NameTable::reserve(qsizetype bytes) {
    // A message name is some 26 bytes: a span per 26 bytes of names.
    m_blob.reserve(bytes);
    m_spans.reserve(static_cast<std::size_t>(bytes / 26));
}

void NameTable::append(std::string_view name) {
    m_sorted = m_spans.empty();
    m_spans.push_back(
        {static_cast<std::uint32_t>(m_blob.size()), static_cast<std::uint32_t>(name.size())});
    m_blob.append(name.data(), static_cast<qsizetype>(name.size()));
}

namespace {

// The first 24 bytes of a name as three big-endian numbers, so that most
// comparisons are of integers: message names differ within their first 24
// bytes ("2002-05-12 @ 14.30'457.t").
struct Keyed {
    std::uint64_t key[3];
    std::uint32_t start;
    std::uint32_t length;
};

std::uint64_t bigEndianAt(std::string_view bytes, std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        value = (value << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U);
    return value;
}

std::vector<Keyed> keyedSpans(const QByteArray& blob, const std::vector<NameTable::Span>& spans) {
    std::vector<Keyed> keyed;
    keyed.reserve(spans.size());
    for (const NameTable::Span& span : spans) {
        const std::string_view name(blob.constData() + span.start, span.length);
        keyed.push_back({{bigEndianAt(name, 0), bigEndianAt(name, 8), bigEndianAt(name, 16)},
                         span.start,
                         span.length});
    }
    return keyed;
}

}  // namespace

void NameTable::sort() {
    sortFirst(size());
}

void NameTable::sortFirst(qsizetype count) {
    std::vector<Keyed> keyed = keyedSpans(m_blob, m_spans);
    // Byte order, as unsigned bytes: the keys are unsigned, and beyond them
    // std::string_view compares by char_traits<char>, as unsigned char. A
    // name shorter than 24 bytes has zeros in its key after its end, so a
    // tie of keys is settled by the whole names.
    const auto before = [this](const Keyed& a, const Keyed& b) {
        for (int i = 0; i < 3; ++i)
            if (a.key[i] != b.key[i]) return a.key[i] < b.key[i];
        return std::string_view(m_blob.constData() + a.start, a.length) <
               std::string_view(m_blob.constData() + b.start, b.length);
    };
    const auto middle = keyed.begin() + std::min<qsizetype>(count, size());
    if (middle == keyed.end())
        std::sort(keyed.begin(), keyed.end(), before);
    else
        std::partial_sort(keyed.begin(), middle, keyed.end(), before);
    for (std::size_t i = 0; i < keyed.size(); ++i) m_spans[i] = {keyed[i].start, keyed[i].length};
    m_sorted = middle == keyed.end();
    m_blob.squeeze();
    m_spans.shrink_to_fit();
}

std::size_t NameTable::bytes() const {
    return static_cast<std::size_t>(m_blob.capacity()) + m_spans.capacity() * sizeof(Span);
}
