#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>

// Bytes too many to keep in memory at every size of a folder (the find's
// folded text, the sorted runs of --find's matches): an unnamed file in the
// temporary folder, readable only by this process and gone with it. Where
// no such file can be made the bytes stay in memory, so that the find works
// all the same. Written once, then read from any thread.
class SpillFile {
public:
    SpillFile();
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends; false once a write has failed (the disk full).
    bool append(const char* bytes, std::size_t count);
    bool append(const QByteArray& bytes) {
        return append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // Writes out what append() keeps back; call before reading.
    bool finish();
    qint64 size() const { return m_size; }
    bool failed() const { return m_failed; }
    // Up to `count` bytes from `offset` into `to`; how many, -1 on an error.
    qint64 read(qint64 offset, char* to, std::size_t count) const;
    // Memory held, for the benches.
    std::size_t bytes() const;

private:
    int m_fd = -1;
    QByteArray m_pending;  // appended, not yet written; everything without a file
    qint64 m_size = 0;
    bool m_failed = false;
};
