#include "mail/MessageFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/Paths.h"

namespace message_file {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr qsizetype kKeptByVariant = 18;  // date, hour and minute of the name
// What the file system takes (255 bytes) less the ".part" ending that the
// name carries while it is written.
constexpr qsizetype kMaxNameBytes = 250;

qsizetype nativeSize(const QByteArray& name) {
    return QFile::encodeName(paths::native(name)).size();
}

// Cuts the stem until stem and ending fit on disk, keeping at least `keep` bytes.
QByteArray fitted(QByteArray stem, const QByteArray& ending, qsizetype keep) {
    // Every byte takes at least one byte on disk.
    if (stem.size() + ending.size() > kMaxNameBytes)
        stem.truncate(std::max(keep, kMaxNameBytes - ending.size()));
    while (stem.size() > keep && nativeSize(stem + ending) > kMaxNameBytes) stem.chop(1);
    return stem + ending;
}

std::string fileError(const char* what, const QByteArray& systemPath, int error) {
    return std::string(what) + " \"" + systemPath.toStdString() + "\": " + std::strerror(error);
}

// Tries to write a part file at most this often before giving up: others
// are names someone else made in the folder.
constexpr int kPartTries = 100;

// A new part file for `target`, made by this call: never a file, link or
// pipe that someone left under the name (O_EXCL, O_NOFOLLOW). The first
// choice is "<target>.part"; when that exists, ".2.txt.part", ".3.txt.part",
// ... beside it, which no listing takes and the start-up sweep removes.
int createPart(const QString& target, QString* part, int* error) {
    const QString folder = QFileInfo(target).path() + QLatin1Char('/');
    for (int n = 1; n <= kPartTries; ++n) {
        *part = n == 1 ? target + QLatin1String(kPartSuffix)
                       : folder + QStringLiteral(".%1.txt").arg(n) + QLatin1String(kPartSuffix);
        const int fd = ::open(QFile::encodeName(*part).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        *error = errno;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The new name of `systemPath` lives in its folder (`nativeFolder`): until
// the folder itself is on disk, a power loss may take the name away.
void syncFolderOf(const QByteArray& nativeFolder, const QByteArray& systemPath) {
    const int dir = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!synced)
        throw std::runtime_error("No se puede asegurar la carpeta de \"" +
                                 systemPath.toStdString() + "\"");
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, next, static_cast<size_t>(left));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        next += wrote;
        left -= wrote;
    }
    return true;
}

// The whole of a plain file, opened so that a pipe or a device under the name
// can neither block nor be read.
QByteArray readRegularFile(const QByteArray& nativePath, bool* ok, int* error = nullptr) {
    *ok = false;
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return {};
    }
    QByteArray bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error != nullptr) *error = EINVAL;
        ::close(fd);
        return {};
    }
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (error != nullptr) *error = errno;
            ::close(fd);
            return {};
        }
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    ::close(fd);
    *ok = true;
    return bytes;
}

QByteArray twoDigits(int value) {
    return QByteArray::number(value).rightJustified(2, '0');
}

bool holdsBytes(const QByteArray& nativePath, const struct stat& info, const QByteArray& bytes) {
    if (info.st_size != bytes.size()) return false;
    bool ok = false;
    const QByteArray held = readRegularFile(nativePath, &ok);
    return ok && held == bytes;
}

}  // namespace

QByteArray composedBytes(const QByteArray& address, const QByteArray& subject,
                         const QByteArray& body) {
    QByteArray bytes = address + kCrLf + subject + kCrLf;
    QByteArray lines = body;
    lines.replace('\n', kCrLf);
    return bytes + lines;
}

QByteArray receivedBytes(const QByteArrayList& lines) {
    QByteArray bytes;
    qsizetype size = 0;
    for (const QByteArray& line : lines) size += line.size() + 2;
    bytes.reserve(size);
    for (const QByteArray& line : lines) bytes.append(line).append(kCrLf);
    return bytes;
}

QByteArrayList splitLines(const QByteArray& bytes) {
    QByteArrayList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        lines.append(bytes.mid(start, i - start));
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) lines.append(bytes.mid(start));
    return lines;
}

QByteArrayList readLines(const QByteArray& systemPath) {
    return splitLines(readBytes(systemPath));
}

QByteArray readBytes(const QByteArray& systemPath) {
    bool ok = false;
    int error = 0;
    QByteArray bytes = readRegularFile(QFile::encodeName(paths::native(systemPath)), &ok, &error);
    if (!ok)
        throw std::runtime_error("No se puede abrir el archivo \"" + systemPath.toStdString() +
                                 "\": " + std::strerror(error));
    return bytes;
}

QByteArray messageName(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return twoDigits(date.year()) + '-' + twoDigits(date.month()) + '-' + twoDigits(date.day()) +
           " @ " + twoDigits(time.hour()) + '.' + twoDigits(time.minute()) + '\'' +
           twoDigits(time.msec()) + ".txt";
}

bool isMessageName(const QByteArray& name) {
    return name.size() >= 4 && qstrnicmp(name.constData() + name.size() - 4, ".txt", 4) == 0;
}

QByteArray safeBytes(const QByteArray& name) {
    QByteArray safe = name;
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        // NUL would cut the name short at the file layer; the other control
        // bytes, and the code page's five bytes without a character (which
        // become control characters on disk), make names no one can type
        // or read. '/' cannot be part of a name on disk.
        const bool control = byte < 0x20 || byte == 0x7F;
        const bool unassigned =
            byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (control || unassigned || c == '/') c = '_';
    }
    return safe;
}

QByteArray storedName(const QByteArray& received, const QDateTime& now) {
    const qsizetype cut = std::max(received.lastIndexOf('\\'), received.lastIndexOf('/'));
    QByteArray name = safeBytes(received.mid(cut + 1));
    if (name.isEmpty() || name == "." || name == "..") return messageName(now);
    if (!isMessageName(name)) name += ".txt";
    // A name too long for the disk would be refused on every retry.
    return fitted(name.left(name.size() - 4), name.right(4), 0);
}

QByteArray freeName(const QByteArray& folder, const QByteArray& name, const QByteArray& bytes,
                    bool replaceSame) {
    return freeName(folder, name,
                    replaceSame ? SameFile([&](const QByteArray& path, const struct stat& info) {
                        return holdsBytes(path, info, bytes);
                    })
                                : SameFile());
}

QByteArray freeName(const QByteArray& folder, const QByteArray& name, const SameFile& same) {
    if (name.contains('\0')) throw std::runtime_error("Nombre de archivo no permitido");
    auto usable = [&](const QByteArray& candidate) {
        const QByteArray path = QFile::encodeName(paths::native(folder + candidate));
        struct stat info {};
        // Nothing there, or a folder that cannot be looked into: the write
        // itself then fails and says why.
        if (::lstat(path.constData(), &info) != 0) return true;
        // Only a plain file of these very bytes is a copy to replace: never
        // a link, a folder or a pipe.
        return same && S_ISREG(info.st_mode) && same(path, info);
    };
    if (usable(name)) return name;
    const QByteArray ending = name.right(4);
    const QByteArray stem = name.left(name.size() - 4);
    for (int n = 2;; ++n) {
        QByteArray candidate = fitted(stem, '-' + QByteArray::number(n) + ending, kKeptByVariant);
        if (usable(candidate)) return candidate;
    }
}

void writeAtomically(const QByteArray& systemPath, const QByteArray& bytes) {
    // A NUL would end the name early at the file layer, past every rule.
    if (systemPath.contains('\0'))
        throw std::runtime_error("Nombre de archivo no permitido: \"" +
                                 QByteArray(systemPath).replace('\0', '_').toStdString() + "\"");
    const QString target = paths::native(systemPath);
    QString part;
    int error = 0;
    const int fd = createPart(target, &part, &error);
    if (fd < 0)
        throw std::runtime_error(fileError("No se puede crear el archivo", systemPath, error));
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        QFile::remove(part);
        throw std::runtime_error(fileError("No se puede escribir el archivo", systemPath, error));
    }
    // rename() replaces the target in one step, so a reader sees the old file
    // or the whole new one, never a part.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(part);
        throw std::runtime_error("No se puede escribir el archivo \"" + systemPath.toStdString() +
                                 "\"");
    }
    syncFolderOf(QFile::encodeName(QFileInfo(target).absolutePath()), systemPath);
}

void placePart(int fd, const QByteArray& partNativePath, const QByteArray& systemPath) {
    if (systemPath.contains('\0')) {
        ::close(fd);
        ::unlink(partNativePath.constData());
        throw std::runtime_error("Nombre de archivo no permitido");
    }
    bool written = ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    const QByteArray target = QFile::encodeName(paths::native(systemPath));
    if (!written || std::rename(partNativePath.constData(), target.constData()) != 0) {
        if (written) error = errno;
        ::unlink(partNativePath.constData());
        throw std::runtime_error(fileError("No se puede escribir el archivo", systemPath, error));
    }
    syncFolderOf(QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath()),
                 systemPath);
}

QByteArray writeUnderFreeName(const QByteArray& folder, const QByteArray& name,
                              const std::function<void(QIODevice& part)>& fill) {
    if (folder.contains('\0') || name.contains('\0'))
        throw std::runtime_error("Nombre de archivo no permitido");
    // Ends as every part file of the program does, so that a start clears
    // what an interrupted save left; the process and a count make it ours.
    static std::atomic<quint64> saves = 0;
    const QByteArray own = QByteArray::number(::getpid()) + '-' + QByteArray::number(++saves);
    const QByteArray partPath = QFile::encodeName(
        paths::native(folder + name.left(name.size() - 4) + '~' + own + ".txt" + kPartSuffix));
    const int fd =
        ::open(partPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error(fileError("No se puede crear el archivo", folder + name, errno));
    QFile part;
    if (!part.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        ::unlink(partPath.constData());
        throw std::runtime_error(
            fileError("No se puede escribir el archivo", folder + name, error));
    }
    try {
        fill(part);
        if (!part.flush() || ::fsync(fd) != 0)
            throw std::runtime_error(
                fileError("No se puede escribir el archivo", folder + name, errno));
    } catch (...) {
        part.close();
        ::unlink(partPath.constData());
        throw;
    }
    part.close();
    QByteArray taken = freeName(folder, name, {}, false);
    for (;;) {
        const QByteArray target = QFile::encodeName(paths::native(folder + taken));
        if (::renameat2(AT_FDCWD, partPath.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0)
            break;
        const int error = errno;
        if (error != EEXIST) {
            ::unlink(partPath.constData());
            throw std::runtime_error(
                fileError("No se puede escribir el archivo", folder + taken, error));
        }
        taken = freeName(folder, name, {}, false);
    }
    const QByteArray nativeFolder = QFile::encodeName(paths::native(folder));
    syncFolderOf(nativeFolder.isEmpty() ? QByteArray(".") : nativeFolder, folder + taken);
    return taken;
}

QByteArray writeUnderFreeName(const QByteArray& folder, const QByteArray& name,
                              const QByteArray& bytes) {
    return writeUnderFreeName(folder, name, [&](QIODevice& part) {
        if (part.write(bytes) != bytes.size())
            throw std::runtime_error("No se puede escribir el archivo \"" +
                                     (folder + name).toStdString() +
                                     "\": " + part.errorString().toStdString());
    });
}

QByteArray moveUnderFreeName(const QByteArray& nativeSource, const QByteArray& folder,
                             const QByteArray& name) {
    if (nativeSource.contains('\0') || folder.contains('\0') || name.contains('\0'))
        throw std::runtime_error("Nombre de archivo no permitido");
    // Another program may take the free name between the look and the
    // rename: RENAME_NOREPLACE refuses then, and the next free one is taken.
    for (;;) {
        QByteArray taken = freeName(folder, name, {}, false);
        const QByteArray target = QFile::encodeName(paths::native(folder + taken));
        if (::renameat2(AT_FDCWD, nativeSource.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0) {
            // The file is in place; a folder that cannot be synced only
            // risks the name's durability, not the file.
            const QByteArray nativeFolder = QFile::encodeName(paths::native(folder));
            const int dir = ::open(nativeFolder.isEmpty() ? "." : nativeFolder.constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return taken;
        }
        const int error = errno;
        if (error != EEXIST)
            throw std::runtime_error(
                fileError("No se puede mover el archivo", folder + taken, error));
    }
}

int removeStaleParts(const QByteArray& folder) {
    const QByteArray native = QFile::encodeName(paths::native(folder));
    DIR* dir = ::opendir(native.isEmpty() ? "." : native.constData());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Only what this program writes: a message name with ".part" after it.
        const size_t length = std::strlen(entry->d_name);
        const size_t suffix = sizeof kPartSuffix - 1;
        if (length < 4 + suffix || std::strcmp(entry->d_name + length - suffix, kPartSuffix) != 0 ||
            ::strncasecmp(entry->d_name + length - suffix - 4, ".txt", 4) != 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace message_file
