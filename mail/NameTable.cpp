#include "mail/NameTable.h"

#include <string.h>

#include <algorithm>

namespace {

std::uint64_t bigEndianAt(std::string_view bytes, std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        value = (value << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U);
    return value;
}

}  // namespace

NameTable::NameTable(const QByteArrayList& names) {
    for (const QByteArray& name : names) append(std::string_view(name.constData(), name.size()));
    sort();
}

std::uint32_t NameTable::start(std::size_t i) const {
    std::uint32_t at = m_groupStarts[i / kGroup];
    for (std::size_t j = i - i % kGroup; j < i; ++j) at += m_lengths[j];
    return at;
}

std::string_view NameTable::view(qsizetype i) const {
    const auto at = static_cast<std::size_t>(i);
    return {m_blob.constData() + start(at), m_lengths[at]};
}

QByteArray NameTable::name(qsizetype i) const {
    const std::string_view bytes = view(i);
    return {bytes.data(), static_cast<qsizetype>(bytes.size())};
}

qsizetype NameTable::indexOf(std::string_view name) const {
    if (!m_sorted) {
        // In the order of arrival, or a first screen: the buffer is searched
        // for the bytes, and a hit counts where a name of that length starts
        // there. That costs a pass over some 26 MB at a million names, a few
        // milliseconds, and no memory.
        if (name.empty()) {
            for (qsizetype i = 0; i < size(); ++i)
                if (view(i).empty()) return i;
            return -1;
        }
        const char* base = m_blob.constData();
        const auto total = static_cast<std::size_t>(m_blob.size());
        std::size_t from = 0;
        while (from + name.size() <= total) {
            const void* hit = ::memmem(base + from, total - from, name.data(), name.size());
            if (hit == nullptr) return -1;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            const auto group = static_cast<std::size_t>(
                std::upper_bound(m_groupStarts.begin(), m_groupStarts.end(), at) -
                m_groupStarts.begin() - 1);
            std::size_t i = group * kGroup;
            std::size_t start = m_groupStarts[group];
            while (i < m_lengths.size() && start < at) start += m_lengths[i++];
            while (i < m_lengths.size() && start == at && m_lengths[i] == 0) ++i;
            if (i < m_lengths.size() && start == at && m_lengths[i] == name.size())
                return static_cast<qsizetype>(i);
            from = at + 1;
        }
        return -1;
    }
    qsizetype low = 0;
    qsizetype high = size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (view(middle) < name)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == size() || view(low) != name) return -1;
    return low;
}

void NameTable::reserve(qsizetype bytes) {
    // A message name is some 26 bytes: a length per 26 bytes of names.
    m_blob.reserve(bytes);
    m_lengths.reserve(static_cast<std::size_t>(bytes / 26));
    m_groupStarts.reserve(static_cast<std::size_t>(bytes / 26 / kGroup) + 1);
}

void NameTable::append(std::string_view name) {
    append(name, 0, false);
}

void NameTable::append(std::string_view name, std::int64_t time) {
    append(name, time, true);
}

void NameTable::append(std::string_view name, std::int64_t time, bool timed) {
    m_sorted = isEmpty();
    if (timed) m_times.push_back(time);
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
    if (m_lengths.size() % kGroup == 0)
        m_groupStarts.push_back(static_cast<std::uint32_t>(m_blob.size()));
    const Placed placed{static_cast<std::uint32_t>(m_blob.size()),
                        static_cast<std::uint16_t>(length), time};
    m_lengths.push_back(placed.length);
    m_blob.append(name.data(), static_cast<qsizetype>(length));
    if (m_tracked == 0) return;
    const auto before = [this](const Placed& a, const Placed& b) { return placedBefore(a, b); };
    if (m_least.size() < m_tracked) {
        m_least.push_back(placed);
        std::push_heap(m_least.begin(), m_least.end(), before);
    } else {
        // Most names are past the top by their time, or by their first 8
        // bytes alone.
        if (time > m_least.front().time) return;
        if (time == m_least.front().time && bigEndianAt(name.substr(0, length), 0) > m_topKey)
            return;
        if (!placedBefore(placed, m_least.front())) return;
        std::pop_heap(m_least.begin(), m_least.end(), before);
        m_least.back() = placed;
        std::push_heap(m_least.begin(), m_least.end(), before);
    }
    const Placed& top = m_least.front();
    m_topKey = bigEndianAt(std::string_view(m_blob.constData() + top.start, top.length), 0);
}

bool NameTable::placedBefore(const Placed& a, const Placed& b) const {
    if (a.time != b.time) return a.time < b.time;
    return std::string_view(m_blob.constData() + a.start, a.length) <
           std::string_view(m_blob.constData() + b.start, b.length);
}

void NameTable::trackFirst(qsizetype count) {
    // Only from the first name on: the heap must have seen them all.
    m_tracked = isEmpty() ? static_cast<std::size_t>(std::max<qsizetype>(count, 0)) : 0;
    m_least.clear();
    m_least.reserve(m_tracked);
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

// A time as a key that sorts as the time does.
std::uint64_t timeKey(std::int64_t time) {
    return static_cast<std::uint64_t>(time) ^ (std::uint64_t{1} << 63);
}

}  // namespace

void NameTable::sortByTime() {
    if (m_times.size() != m_lengths.size()) {
        sort();  // not built with times: the byte order is all there is
        return;
    }
    m_tracked = 0;
    m_least = {};
    std::vector<Keyed> keyed;
    keyed.reserve(m_lengths.size());
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < m_lengths.size(); ++i) {
        const std::string_view name(m_blob.constData() + at, m_lengths[i]);
        keyed.push_back(
            {{timeKey(m_times[i]), bigEndianAt(name, 0), bigEndianAt(name, 8)}, at, m_lengths[i]});
        at += m_lengths[i];
    }
    // Swapped with an empty one: "= {}" would keep the capacity.
    std::vector<std::int64_t>().swap(m_times);
    const auto before = [](const QByteArray& blob) {
        return [&blob](const Keyed& a, const Keyed& b) {
            for (int i = 0; i < 3; ++i)
                if (a.key[i] != b.key[i]) return a.key[i] < b.key[i];
            return std::string_view(blob.constData() + a.start, a.length) <
                   std::string_view(blob.constData() + b.start, b.length);
        };
    };
    std::sort(keyed.begin(), keyed.end(), before(m_blob));
    NameTable table;
    table.m_blob.reserve(m_blob.size());
    table.m_lengths.reserve(keyed.size());
    table.m_groupStarts.reserve(keyed.size() / kGroup + 1);
    for (const Keyed& name : keyed)
        table.append(std::string_view(m_blob.constData() + name.start, name.length));
    m_blob = std::move(table.m_blob);
    m_lengths = std::move(table.m_lengths);
    m_groupStarts = std::move(table.m_groupStarts);
    m_sorted = m_lengths.size() <= 1;
}

void NameTable::sort() {
    sortFirst(size());
}

void NameTable::sortFirst(qsizetype count) {
    // The buffer is laid out anew: the least names' places change.
    m_tracked = 0;
    m_least = {};
    std::vector<std::int64_t>().swap(m_times);
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(size()));
    std::uint32_t at = 0;
    for (const std::uint16_t length : m_lengths) {
        const std::string_view name(m_blob.constData() + at, length);
        keyed.push_back(
            {{bigEndianAt(name, 0), bigEndianAt(name, 8), bigEndianAt(name, 16)}, at, length});
        at += length;
    }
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
    m_sorted = middle == keyed.end();
    // The buffer anew in the table's order.
    NameTable table;
    table.m_blob.reserve(m_blob.size());
    table.m_lengths.reserve(keyed.size());
    table.m_groupStarts.reserve(keyed.size() / kGroup + 1);
    for (const Keyed& name : keyed)
        table.append(std::string_view(m_blob.constData() + name.start, name.length));
    m_blob = std::move(table.m_blob);
    m_lengths = std::move(table.m_lengths);
    m_groupStarts = std::move(table.m_groupStarts);
}

NameTable NameTable::first(qsizetype count) const {
    if (m_tracked > 0 && static_cast<qsizetype>(m_tracked) == count &&
        m_least.size() == std::min<std::size_t>(m_tracked, m_lengths.size())) {
        std::vector<Placed> least = m_least;
        std::sort_heap(least.begin(), least.end(),
                       [this](const Placed& a, const Placed& b) { return placedBefore(a, b); });
        NameTable table;
        const bool timed = !m_times.empty();
        for (const Placed& name : least)
            table.append(std::string_view(m_blob.constData() + name.start, name.length), name.time,
                         timed);
        if (timed)
            table.sortByTime();  // already in order: this finds them by name
        else
            table.m_sorted = true;
        return table;
    }
    if (!m_times.empty()) {
        // Built with times but not tracked: the whole table sorted, cut.
        NameTable all = *this;
        all.sortByTime();
        NameTable table;
        for (qsizetype i = 0; i < std::min<qsizetype>(count, all.size()); ++i)
            table.append(all.view(i), i);  // the order they are in
        table.sortByTime();
        return table;
    }
    // The `count` least names so far in a heap whose top is the greatest
    // of them: most names are past it and cost one comparison.
    std::vector<std::string_view> least;
    const auto wanted = static_cast<std::size_t>(std::max<qsizetype>(count, 0));
    least.reserve(wanted);
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < m_lengths.size() && wanted > 0; ++i) {
        const std::string_view name(m_blob.constData() + at, m_lengths[i]);
        at += m_lengths[i];
        if (least.size() < wanted) {
            least.push_back(name);
            std::push_heap(least.begin(), least.end());
        } else if (name < least.front()) {
            std::pop_heap(least.begin(), least.end());
            least.back() = name;
            std::push_heap(least.begin(), least.end());
        }
    }
    std::sort_heap(least.begin(), least.end());
    NameTable table;
    for (const std::string_view name : least) table.append(name);
    table.m_sorted = true;
    return table;
}

std::size_t NameTable::bytes() const {
    return static_cast<std::size_t>(m_blob.capacity()) +
           m_lengths.capacity() * sizeof(std::uint16_t) +
           m_groupStarts.capacity() * sizeof(std::uint32_t) +
           m_times.capacity() * sizeof(std::int64_t);
}
