#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <cstdint>
#include <string_view>
#include <vector>

// The bare names of a folder's messages in ascending byte order, held in
// one buffer: some 40 bytes a name, where a list of byte arrays takes twice
// that and an allocation each.
class NameTable {
public:
    NameTable() = default;
    explicit NameTable(const QByteArrayList& names);  // sorts them

    qsizetype size() const { return static_cast<qsizetype>(m_spans.size()); }
    bool isEmpty() const { return m_spans.empty(); }
    std::string_view view(qsizetype i) const;
    QByteArray name(qsizetype i) const;
    // The position of `name`, or -1.
    qsizetype indexOf(std::string_view name) const;

    // Building: room for about this many bytes of names, names in any
    // order, then sort() once.
    void reserve(qsizetype bytes);
    void append(std::string_view name);
    void sort();
    // Only the first `count` names in their final order, the rest after
    // them in any: what a first screen needs, in a fraction of the time.
    // indexOf() then searches them one by one.
    void sortFirst(qsizetype count);
    bool isSorted() const { return m_sorted; }
    // Bytes held, for the benches.
    std::size_t bytes() const;

    // Where a name lies in the buffer.
    struct Span {
        std::uint32_t start;
        std::uint32_t length;
    };

private:
    QByteArray m_blob;
    std::vector<Span> m_spans;
    bool m_sorted = true;
};
