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
    const auto at = std::lower_bound(
        m_spans.begin(), m_spans.end(), name, [this](const Span& span, std::string_view wanted) {
            return std::string_view(m_blob.constData() + span.start, span.length) < wanted;
        });
    if (at == m_spans.end() || std::string_view(m_blob.constData() + at->start, at->length) != name)
        return -1;
    return at - m_spans.begin();
}

void NameTable::append(std::string_view name) {
    m_spans.push_back(
        {static_cast<std::uint32_t>(m_blob.size()), static_cast<std::uint32_t>(name.size())});
    m_blob.append(name.data(), static_cast<qsizetype>(name.size()));
}

void NameTable::sort() {
    // Byte order, as unsigned bytes: std::string_view compares by
    // char_traits<char>, which compares as unsigned char.
    std::sort(m_spans.begin(), m_spans.end(), [this](const Span& a, const Span& b) {
        return std::string_view(m_blob.constData() + a.start, a.length) <
               std::string_view(m_blob.constData() + b.start, b.length);
    });
    m_blob.squeeze();
    m_spans.shrink_to_fit();
}

std::size_t NameTable::bytes() const {
    return static_cast<std::size_t>(m_blob.capacity()) + m_spans.capacity() * sizeof(Span);
}
