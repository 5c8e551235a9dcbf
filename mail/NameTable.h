#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <cstdint>
#include <string_view>
#include <vector>

// The bare names of a folder's messages in ascending byte order, or in the
// order their files arrived (sortByTime), held in one buffer in that order and found by offsets
// into it: some 28 bytes a name (26 of them the name), where a list of byte arrays takes three
// times that and an allocation each.
class NameTable {
public:
    NameTable() = default;
    explicit NameTable(const QByteArrayList& names);  // sorts them

    qsizetype size() const { return static_cast<qsizetype>(m_lengths.size()); }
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
    // The same in the order the files arrived: each name with its file's
    // modification time (nanoseconds since the epoch), then sortByTime()
    // once, which puts them in ascending order of their times, ties by the
    // name's bytes. The times are dropped then, so the table costs what a
    // sorted one does; indexOf() then searches the buffer.
    void append(std::string_view name, std::int64_t time);
    void sortByTime();
    // Only the first `count` names in their final order, the rest after
    // them in any: what a first screen needs, in a fraction of the time.
    // indexOf() then searches them one by one.
    void sortFirst(qsizetype count);
    bool isSorted() const { return m_sorted; }
    // A table of only the `count` first names of the whole order, sorted,
    // without sorting the rest: a first screen of a folder. After
    // trackFirst(count) the names are picked as they are appended, while
    // each is at hand (call it on an empty table); otherwise in one pass
    // over them.
    NameTable first(qsizetype count) const;
    void trackFirst(qsizetype count);
    // Bytes held, for the benches.
    std::size_t bytes() const;

private:
    QByteArray m_blob;
    // Where name i starts: the offset of the 16 names it is one of, and the
    // lengths of those before it in them.
    std::uint32_t start(std::size_t i) const;

    // The buffer holds the names one after the other in the table's order:
    // a length each (a file name is at most 255 bytes; longer ones are
    // cut at 65,535) and an offset for every 16 of them.
    static constexpr std::size_t kGroup = 16;
    // While tracked: the least names so far, a heap with the greatest on top.
    struct Placed {
        std::uint32_t start;
        std::uint16_t length;
        std::int64_t time;
    };
    bool placedBefore(const Placed& a, const Placed& b) const;
    void append(std::string_view name, std::int64_t time, bool timed);
    std::size_t m_tracked = 0;
    std::vector<Placed> m_least;
    std::uint64_t m_topKey = 0;  // the top's first 8 bytes, big-endian
    std::vector<std::uint16_t> m_lengths;
    std::vector<std::uint32_t> m_groupStarts;
    bool m_sorted = true;
    // While built in the order of arrival: each name's time.
    std::vector<std::int64_t> m_times;
};
