#include "mail/UnreadMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "platform/Win1252.h"

namespace {

constexpr char kPartSuffix[] = ".part";

bool escaped(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%';
}

QByteArray encodeName(const QByteArray& name) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray line;
    line.reserve(name.size() + 2);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte)) {
            line.append('%');
            line.append(kHex[byte >> 4]);
            line.append(kHex[byte & 0xF]);
        } else {
            line.append(c);
        }
    }
    return line;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name a line holds, or empty for a line that holds none: a bad escape,
// a raw control byte, nothing, or more than a file name can be.
QByteArray decodeName(const char* line, qsizetype size) {
    QByteArray name;
    name.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte == '%') {
            if (i + 2 >= size) return {};
            const int high = hexValue(line[i + 1]);
            const int low = hexValue(line[i + 2]);
            if (high < 0 || low < 0) return {};
            const char decoded = static_cast<char>(high * 16 + low);
            if (!escaped(static_cast<unsigned char>(decoded))) return {};  // not how it is written
            name.append(decoded);
            i += 2;
        } else if (escaped(byte)) {
            return {};
        } else {
            name.append(static_cast<char>(byte));
        }
        if (name.size() > UnreadMarks::kMaxName) return {};
    }
    // "." and ".." name no message, and neither does a path.
    if (name == "." || name == ".." || name.contains('/') || name.contains('\0')) return {};
    return name;
}

// At most `limit` bytes of a plain file, without blocking on anything else
// under the name and without following a link; empty when there is none.
QByteArray readBounded(const QByteArray& path, qint64 limit) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(static_cast<qsizetype>(std::min<qint64>(limit, info.st_size)));
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got =
                ::read(fd, bytes.data() + filled, static_cast<std::size_t>(bytes.size() - filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += got;
        }
        bytes.truncate(filled);
    }
    ::close(fd);
    return bytes;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, next, static_cast<std::size_t>(left));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        next += put;
        left -= put;
    }
    return true;
}

}  // namespace

UnreadMarks::UnreadMarks(const QString& workFolder, qsizetype maxNames)
    : m_root(workFolder), m_maxNames(std::max<qsizetype>(maxNames, 1)) {
    struct stat info {};
    const QByteArray folder = QFile::encodeName(m_root + QLatin1Char('/') + QLatin1String(kFolder));
    m_kept = ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    if (m_kept) load();
}

QString UnreadMarks::path() const {
    return m_root + QLatin1Char('/') + QLatin1String(kFolder) + QLatin1Char('/') +
           QLatin1String(kFile);
}

void UnreadMarks::load() {
    // Past the bound only the start counts, cut at its last whole line.
    const QByteArray bytes = readBounded(QFile::encodeName(path()), kMaxBytes);
    qsizetype at = 0;
    bool first = true;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) break;  // a half line: what a cut left
        qsizetype size = end - at;
        if (size > 0 && bytes[end - 1] == '\r') --size;
        const char* line = bytes.constData() + at;
        at = end + 1;
        if (first) {
            // Without the header the file is not this state: none of it counts.
            if (QByteArray::fromRawData(line, size) != kHeader) return;
            first = false;
            continue;
        }
        const QByteArray name = decodeName(line, size);
        if (name.isEmpty() || m_unread.contains(name)) continue;
        m_unread.insert(name);
        m_order.append(name);
    }
    // A file filled past the bound by a hand keeps its newest marks.
    while (m_order.size() > m_maxNames) m_unread.remove(m_order.takeFirst());
}

bool UnreadMarks::save() const {
    QByteArray bytes = QByteArray(kHeader) + "\r\n";
    for (const QByteArray& name : m_order) bytes += encodeName(name) + "\r\n";
    // The whole file anew beside it, on the disk, then put in its place in
    // one step: a crash leaves the old state or the new one, never a part.
    const QByteArray target = QFile::encodeName(path());
    const QByteArray part = target + kPartSuffix;
    ::unlink(part.constData());  // what a crash left, or something planted
    const int fd =
        ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(part.constData(), target.constData()) != 0) {
        ::unlink(part.constData());
        return false;
    }
    // The new name lives in the folder: it too goes to the disk.
    const QByteArray folder = QFile::encodeName(m_root + QLatin1Char('/') + QLatin1String(kFolder));
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return synced;
}

bool UnreadMarks::markUnread(const QByteArray& name) {
    if (!m_kept || name.isEmpty() || name.size() > kMaxName || name.contains('/') ||
        name.contains('\0'))
        return false;
    if (m_unread.contains(name)) return true;
    m_unread.insert(name);
    m_order.append(name);
    // Past the bound the oldest mark goes: that message reads as read.
    while (m_order.size() > m_maxNames) m_unread.remove(m_order.takeFirst());
    return save();
}

bool UnreadMarks::drop(const QByteArray& name) {
    if (!m_unread.remove(name)) return false;
    m_order.removeOne(name);
    return true;
}

bool UnreadMarks::markRead(const QByteArray& name) {
    if (!m_kept) return false;
    return !drop(name) || save();
}

bool UnreadMarks::forget(const QByteArray& name) {
    return markRead(name);
}

bool UnreadMarks::forgetGone() {
    if (!m_kept || m_order.isEmpty()) return m_kept;
    const QByteArray inbox = QFile::encodeName(m_root + QLatin1String("/inbox"));
    const int dir = ::open(inbox.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a readable inbox nothing is known to be gone.
    if (dir < 0) return true;
    bool changed = false;
    const QByteArrayList names = m_order;
    for (const QByteArray& name : names) {
        struct stat info {};
        const QByteArray native = QFile::encodeName(win1252::toUnicode(name));
        if (::fstatat(dir, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            changed = drop(name) || changed;
    }
    ::close(dir);
    return !changed || save();
}
