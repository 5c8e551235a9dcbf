#include "mail/MessageFile.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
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

std::string fileError(const char* what, const QByteArray& systemPath, const QFile& file) {
    return std::string(what) + " \"" + systemPath.toStdString() +
           "\": " + file.errorString().toStdString();
}

QByteArray twoDigits(int value) {
    return QByteArray::number(value).rightJustified(2, '0');
}

bool holdsBytes(const QString& nativePath, const QByteArray& bytes) {
    QFile file(nativePath);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly)) return false;
    return file.readAll() == bytes;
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
    QFile file(paths::native(systemPath));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(fileError("No se puede abrir el archivo", systemPath, file));
    return splitLines(file.readAll());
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

QByteArray storedName(const QByteArray& received, const QDateTime& now) {
    const qsizetype cut = std::max(received.lastIndexOf('\\'), received.lastIndexOf('/'));
    QByteArray name = received.mid(cut + 1);
    if (name.isEmpty() || name == "." || name == "..") return messageName(now);
    if (!isMessageName(name)) name += ".txt";
    // A name too long for the disk would be refused on every retry.
    return fitted(name.left(name.size() - 4), name.right(4), 0);
}

QByteArray freeName(const QByteArray& folder, const QByteArray& name, const QByteArray& bytes,
                    bool replaceSame) {
    auto usable = [&](const QByteArray& candidate) {
        const QString path = paths::native(folder + candidate);
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return true;
        return replaceSame && QFileInfo(path).isFile() && holdsBytes(path, bytes);
    };
    if (usable(name)) return name;
    const QByteArray ending = name.right(4);
    const QByteArray stem = name.left(name.size() - 4);
    for (int n = 2;; ++n) {
        const QByteArray candidate =
            fitted(stem, '-' + QByteArray::number(n) + ending, kKeptByVariant);
        if (usable(candidate)) return candidate;
    }
}

void writeAtomically(const QByteArray& systemPath, const QByteArray& bytes) {
    const QString target = paths::native(systemPath);
    const QString part = target + QLatin1String(kPartSuffix);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(fileError("No se puede crear el archivo", systemPath, file));
    const bool written =
        file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        const std::string message = fileError("No se puede escribir el archivo", systemPath, file);
        QFile::remove(part);
        throw std::runtime_error(message);
    }
    // rename() replaces the target in one step, so a reader sees the old file
    // or the whole new one, never a part.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(part);
        throw std::runtime_error("No se puede escribir el archivo \"" + systemPath.toStdString() +
                                 "\"");
    }
}

}  // namespace message_file
