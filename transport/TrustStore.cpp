#include "transport/TrustStore.h"

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <utility>

#include <sys/stat.h>

#include "platform/BookFile.h"
#include "transport/SecureIdentity.h"

namespace {

constexpr char kKnown[] = "conocidos.txt";
constexpr char kChanged[] = "cambios.txt";

using Pin = std::pair<QByteArray, QByteArray>;  // address, fingerprint

// Lines "ADDRESS SHA256:HEX", after `prefix` (empty, or "#clave" in an
// address book); lines of any other shape are left alone.
QList<Pin> readPins(const QString& path, const QByteArray& prefix) {
    QList<Pin> pins;
    QByteArray bytes;
    if (!prefix.isEmpty()) {
        // A book is read as every reader of a book reads it.
        bytes = book_file::read(path).bytes;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return pins;
        bytes = file.readAll();
    }
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (!prefix.isEmpty()) {
            if (!line.startsWith(prefix + ' ')) continue;
            line = line.mid(prefix.size() + 1).trimmed();
        }
        const QList<QByteArray> words = line.simplified().split(' ');
        QByteArray fingerprint;
        if (words.size() == 2 && secure_identity::parseFingerprint(words[1], &fingerprint))
            pins.append({words[0], fingerprint});
    }
    return pins;
}

std::optional<QByteArray> lastFor(const QList<Pin>& pins, const QByteArray& address) {
    for (auto it = pins.crbegin(); it != pins.crend(); ++it)
        if (it->first == address) return it->second;
    return std::nullopt;
}

// The file again without `address`, with `add` appended when given.
bool rewrite(const QString& path, const QByteArray& address, const std::optional<Pin>& add) {
    QList<Pin> pins = readPins(path, {});
    pins.removeIf([&](const Pin& pin) { return pin.first == address; });
    if (add) pins.append(*add);
    QByteArray bytes;
    for (const Pin& pin : pins) bytes += pin.first + ' ' + pin.second + "\r\n";
    // Written beside, synced, then renamed over the old one in one step: a
    // crash leaves the old pins or the new ones, never none.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

TrustStore::TrustStore(QString claveFolder, QString addressBook)
    : TrustStore(std::move(claveFolder), QStringList{std::move(addressBook)}) {}

TrustStore::TrustStore(QString claveFolder, QStringList addressBooks)
    : m_folder(std::move(claveFolder)), m_addressBooks(std::move(addressBooks)) {}

QString TrustStore::file(const char* name) const {
    return m_folder + QLatin1Char('/') + QLatin1String(name);
}

QList<TrustStore::Pin> TrustStore::pinsOf(const QString& path, const QByteArray& prefix) const {
    Read& read = m_read[path];
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        read = Read{};  // none: no pins
        return read.pins;
    }
    const qint64 modifiedNs =
        static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (read.device != status.st_dev || read.inode != status.st_ino ||
        read.size != status.st_size || read.modifiedNs != modifiedNs) {
        read.device = status.st_dev;
        read.inode = status.st_ino;
        read.size = status.st_size;
        read.modifiedNs = modifiedNs;
        read.pins = readPins(path, prefix);
    }
    return read.pins;
}

std::optional<QByteArray> TrustStore::pinnedLocked(const QByteArray& address) const {
    if (auto known = lastFor(pinsOf(file(kKnown), {}), address)) return known;
    // The books in order: the last "#clave" line of the address counts.
    for (auto book = m_addressBooks.crbegin(); book != m_addressBooks.crend(); ++book)
        if (auto ahead = lastFor(pinsOf(*book, "#clave"), address)) return ahead;
    return std::nullopt;
}

std::optional<QByteArray> TrustStore::pinned(const QByteArray& address) const {
    std::lock_guard lock(m_mutex);
    return pinnedLocked(address);
}

bool TrustStore::pinFirstUse(const QByteArray& address, const QByteArray& fingerprint) {
    // One lock for the question and the pin: the listener's thread and the
    // window's may meet a new address at the same moment.
    std::lock_guard lock(m_mutex);
    if (pinnedLocked(address)) return false;
    QFile known(file(kKnown));
    if (!known.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const QByteArray line = address + ' ' + fingerprint + "\r\n";
    return known.write(line) == line.size() && known.flush();
}

void TrustStore::notePresented(const QByteArray& address, const QByteArray& fingerprint) {
    std::lock_guard lock(m_mutex);
    rewrite(file(kChanged), address, Pin{address, fingerprint});
}

std::optional<QByteArray> TrustStore::presented(const QByteArray& address) const {
    std::lock_guard lock(m_mutex);
    return lastFor(pinsOf(file(kChanged), {}), address);
}

bool TrustStore::acceptPresented(const QByteArray& address) {
    const std::optional<QByteArray> fingerprint = presented(address);
    if (!fingerprint) return false;
    std::lock_guard lock(m_mutex);
    if (!rewrite(file(kKnown), address, Pin{address, *fingerprint})) return false;
    rewrite(file(kChanged), address, std::nullopt);
    return true;
}
