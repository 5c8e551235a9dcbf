#include "mail/SpillFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// Written out in steps of this much.
constexpr qsizetype kWriteStep = 1 << 20;

int openUnnamed() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    // An O_TMPFILE file never has a name; elsewhere a named one loses it at once.
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    QByteArray pattern = folder + "/zaravu-spill-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.constData());
    return fd;
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SpillFile::SpillFile() : m_fd(openUnnamed()) {}

SpillFile::~SpillFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool SpillFile::append(const char* bytes, std::size_t count) {
    if (m_failed) return false;
    m_pending.append(bytes, static_cast<qsizetype>(count));
    m_size += static_cast<qint64>(count);
    if (m_fd >= 0 && m_pending.size() >= kWriteStep) return finish();
    return true;
}

bool SpillFile::finish() {
    if (m_fd < 0 || m_pending.isEmpty() || m_failed) return !m_failed;
    m_failed = !writeAll(m_fd, m_pending.constData(), static_cast<std::size_t>(m_pending.size()));
    m_pending.clear();
    if (m_failed) m_size = 0;
    return !m_failed;
}

qint64 SpillFile::read(qint64 offset, char* to, std::size_t count) const {
    if (m_failed || offset < 0 || offset >= m_size) return offset == m_size ? 0 : -1;
    count = std::min<std::size_t>(count, static_cast<std::size_t>(m_size - offset));
    if (m_fd < 0) {
        std::memcpy(to, m_pending.constData() + offset, count);
        return static_cast<qint64>(count);
    }
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(m_fd, to + got, count - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<qint64>(got);
}

std::size_t SpillFile::bytes() const {
    return static_cast<std::size_t>(m_pending.capacity());
}
