#include "platform/BookFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/Win1252.h"

namespace book_file {
namespace {

// Says it once for each file: a running window reads its book again at
// every change, and the tip goes on saying it meanwhile.
void sayTooLarge(const QString& path) {
    static std::mutex mutex;
    static std::set<QString> said;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    {
        const std::lock_guard lock(mutex);
        if (!said.insert(absolute).second) return;
    }
    QTextStream(stderr) << "zaravu: " << win1252::toUnicode(tooLargeText(path)) << Qt::endl;
}

}  // namespace

QByteArray tooLargeText(const QString& path) {
    return "La libreta de direcciones " + win1252::fromUnicode(QFileInfo(path).absoluteFilePath()) +
           " pasa de 1 MiB: solo se lee su primer MiB.";
}

Content read(const QString& path) {
    Content content;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return content;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return content;
    }
    content.found = true;
    // One byte past the bound tells a file that has more.
    content.bytes.resize(kMaxBytes + 1);
    qint64 filled = 0;
    while (filled < kMaxBytes + 1) {
        const ssize_t got = ::read(fd, content.bytes.data() + filled,
                                   static_cast<std::size_t>(kMaxBytes + 1 - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += got;
    }
    ::close(fd);
    content.bytes.truncate(filled);
    if (filled > kMaxBytes) {
        content.tooLarge = true;
        content.bytes.truncate(kMaxBytes);
        content.bytes.truncate(content.bytes.lastIndexOf('\n') + 1);
        sayTooLarge(path);
    }
    return content;
}

}  // namespace book_file
