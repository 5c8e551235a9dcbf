#include "chat/ChatHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chat_history {

QString fileName(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
}

QByteArray record(const QTime& time, const QByteArray& line) {
    return time.toString(QStringLiteral("HH.mm.ss ")).toLatin1() + line + "\r\n";
}

QByteArray ownLine(const QByteArray& text) {
    return "yo> " + text;
}

QByteArray unsentOwnLine(const QByteArray& text) {
    return kUnsentOwnPrefix + text;
}

bool isUnsentOwnRecord(const QByteArray& record) {
    // "HH.MM.SS " as record() writes it, then the mark; the mark is looked
    // for first, since a day shown may hold many thousands of lines.
    constexpr qsizetype kTime = 9;
    if (record.size() < kTime || !QByteArrayView(record).sliced(kTime).startsWith(kUnsentOwnPrefix))
        return false;
    const auto digit = [&](qsizetype at) { return record[at] >= '0' && record[at] <= '9'; };
    return digit(0) && digit(1) && record[2] == '.' && digit(3) && digit(4) && record[5] == '.' &&
           digit(6) && digit(7) && record[8] == ' ';
}

std::vector<QDate> days(const QString& folder) {
    std::vector<QDate> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.txt")},
                                                     QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (name.size() != 14) continue;  // "AAAA-MM-DD.txt" only
        const QDate day = QDate::fromString(name.left(10), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid()) found.push_back(day);
    }
    std::sort(found.begin(), found.end());
    return found;
}

QByteArrayList lastLines(const QString& path, int count) {
    if (count <= 0) return {};
    // Never a link, whose target may be anywhere; never a pipe or a device,
    // which would block or never end: opened without waiting, then looked at.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    QByteArray tail;
    qint64 start = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        start = std::max<qint64>(0, info.st_size - kTailBytes);
        tail.resize(info.st_size - start);
        qint64 filled = 0;
        while (filled < tail.size()) {
            const ssize_t got =
                ::pread(fd, tail.data() + filled, static_cast<std::size_t>(tail.size() - filled),
                        static_cast<off_t>(start + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += got;
        }
        tail.truncate(filled);
    }
    ::close(fd);
    // A tail cut in the middle of a line starts at the next whole one.
    if (start > 0) tail = tail.mid(tail.indexOf('\n') + 1);
    if (tail.endsWith("\r\n")) tail.chop(2);
    if (tail.isEmpty()) return {};
    QByteArrayList lines = tail.split('\n');
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - count));
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > kLineBytes) {
            line.truncate(kLineBytes);
            line += kCutMark;
        }
    }
    return lines;
}

}  // namespace chat_history

std::unique_ptr<ChatHistory> ChatHistory::open(const QString& folder) {
    const QFileInfo info(folder);
    // A dangling link does not "exist" but is still a link, so it goes on to the warning below.
    if (!info.exists() && !info.isSymLink()) return nullptr;
    const QByteArray native = QFile::encodeName(folder);
    if (!info.isDir() || ::access(native.constData(), W_OK | X_OK) != 0) {
        std::fprintf(stderr,
                     "zaravu: %s no es una carpeta en la que se pueda escribir: el chat no "
                     "guarda historial.\n",
                     native.constData());
        return nullptr;
    }
    return std::make_unique<ChatHistory>(folder);
}

ChatHistory::ChatHistory(QString folder) : m_folder(std::move(folder)) {
    m_thread.start([this](const std::stop_token& token) { run(token); });
}

ChatHistory::~ChatHistory() {
    m_thread.stop();  // the writer writes what is queued first
    if (m_fd >= 0) ::close(m_fd);
}

void ChatHistory::append(const QDateTime& when, const QByteArray& line) {
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({when.date(), chat_history::record(when.time(), line)});
    }
    m_thread.wake();
}

void ChatHistory::settle() {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: run() empties it before it writes, and m_writing covers that
    // interval.
    m_settled.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void ChatHistory::run(const std::stop_token& token) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_thread.wait(lock, token, [this] { return !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopped, with everything written
        // Whatever came meanwhile goes in one write per day.
        std::deque<Entry> taken;
        taken.swap(m_queue);
        m_writing = true;
        lock.unlock();
        QByteArray bytes;
        QDate day = taken.front().day;
        for (const Entry& entry : taken) {
            if (entry.day != day) {
                write(day, bytes);
                bytes.clear();
                day = entry.day;
            }
            bytes += entry.bytes;
        }
        write(day, bytes);
        lock.lock();
        m_writing = false;
        if (m_queue.empty()) m_settled.notify_all();
    }
}

void ChatHistory::write(const QDate& day, const QByteArray& bytes) {
    const auto fail = [this](const QByteArray& path, int error) {
        if (m_failureReported) return;
        m_failureReported = true;
        std::fprintf(stderr, "zaravu: no se puede escribir el historial del chat en %s: %s\n",
                     path.constData(),
                     error == ELOOP ? "es un enlace, y el historial no sigue enlaces"
                                    : std::strerror(error));
    };
    const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(chat_history::fileName(day)));
    if (m_fd < 0 || day != m_openDay) {
        if (m_fd >= 0) ::close(m_fd);
        m_openDay = day;
        // Appended to only; never a pipe or a device, whose open or write may
        // block, and never a link, which would take the lines where it points.
        m_fd = ::open(path.constData(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
        struct stat status {};
        if (m_fd >= 0 && (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
            errno = EINVAL;
        }
        if (m_fd < 0) return fail(path, errno);
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + written,
                                  static_cast<std::size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(path, n < 0 ? errno : ENOSPC);
            // Open again at the next line: the disk may have room by then.
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        written += n;
    }
}
