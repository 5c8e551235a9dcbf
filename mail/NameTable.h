#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <cstdint>
#include <string_view>
#include <vector>

// The bare names of a folder's messages in ascending byte order, held in
// one buffer in that order and found by a sorted array of offsets into it:
// some 30 bytes a name (26 of them the name), where a list of byte arrays
// takes three times that and an allocation each.
class NameTable {
public:
    NameTable() = default;
    explicit NameTable(const QByteArrayList& names);  // sorts them

    qsizetype size() const { return static_cast<qsizetype>(m_starts.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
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
    // A table of only the `count` first names of the whole order, sorted,
    // in one pass without sorting the rest: a first screen of a folder.
    NameTable first(qsizetype count) const;
    // Bytes held, for the benches.
    std::size_t bytes() const;

private:
    QByteArray m_blob;
    // Name i spans [m_starts[i], m_starts[i + 1]); the buffer holds the
    // names one after the other in the table's order.
    std::vector<std::uint32_t> m_starts{0};
    bool m_sorted = true;
};
