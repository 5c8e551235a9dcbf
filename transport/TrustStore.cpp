#include "transport/TrustStore.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <limits>
#include <utility>

#include <sys/stat.h>

#include "platform/BookFile.h"
#include "transport/SecureIdentity.h"

namespace {

constexpr char kKnown[] = "conocidos.txt";
constexpr char kChanged[] = "cambios.txt";
constexpr char kAhead[] = "#clave";
// A pin is never dropped to make room: the bound of conocidos.txt is on
// making new ones.
constexpr int kKeepAll = std::numeric_limits<int>::max();

using Line = std::pair<QByteArray, QByteArray>;  // address, fingerprint

// Lines "ADDRESS SHA256:HEX", after `prefix` (empty, or "#clave"); lines of
// any other shape are left alone.
QList<Line> pinsIn(const QByteArray& content, const QByteArray& prefix) {
    QList<Line> pins;
    for (QByteArray line : content.split('\n')) {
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

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QByteArray> lastFor(const QList<Line>& pins, const QByteArray& address) {
    for (auto it = pins.crbegin(); it != pins.crend(); ++it)
        if (it->first == address) return it->second;
    return std::nullopt;
}

// The file again without `address`, with `add` appended when given, and
// then at most `bound` lines, the latest.
bool rewrite(const QString& path, const QByteArray& address, const std::optional<Line>& add,
             int bound) {
    QList<Line> pins = pinsIn(contentOf(path), {});
    pins.removeIf([&](const Line& pin) { return pin.first == address; });
    if (add) pins.append(*add);
    if (pins.size() > bound) pins.remove(0, pins.size() - bound);
    QByteArray bytes;
    for (const Line& pin : pins) bytes += pin.first + ' ' + pin.second + "\r\n";
    // Written beside, synced, then renamed over the old one in one step: a
    // crash leaves the old pins or the new ones, never none.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

TrustStore::TrustStore(QString claveFolder, QString addressBook, BookAddresses bookAddresses)
    : TrustStore(std::move(claveFolder), QStringList{std::move(addressBook)},
                 std::move(bookAddresses)) {}

TrustStore::TrustStore(QString claveFolder, QStringList addressBooks, BookAddresses bookAddresses,
                       Limits limits)
    : m_folder(std::move(claveFolder)),
      m_addressBooks(std::move(addressBooks)),
      m_bookAddresses(std::move(bookAddresses)),
      m_limits(limits) {}

QString TrustStore::file(const char* name) const {
    return m_folder + QLatin1Char('/') + QLatin1String(name);
}

QString TrustStore::knownFile() const {
    return file(kKnown);
}

const TrustStore::Read& TrustStore::readOf(const QString& path, const QByteArray& prefix) const {
    Read& read = m_read[path];
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        read = Read{};  // none: no pins
        return read;
    }
    const qint64 modifiedNs =
        static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (read.device != status.st_dev || read.inode != status.st_ino ||
        read.size != status.st_size || read.modifiedNs != modifiedNs) {
        read.device = status.st_dev;
        read.inode = status.st_ino;
        read.size = status.st_size;
        read.modifiedNs = modifiedNs;
        // A book is read as every reader of a book reads it: bounded, and
        // never from a pipe.
        const QByteArray content = prefix.isEmpty() ? contentOf(path) : book_file::read(path).bytes;
        read.pins = pinsIn(content, prefix);
        read.named =
            prefix.isEmpty() || !m_bookAddresses ? QList<QByteArray>() : m_bookAddresses(content);
    }
    return read;
}

std::optional<TrustStore::Pin> TrustStore::administratorPinLocked(const QByteArray& address) const {
    // The books in order: the last "#clave" line of the address counts.
    for (auto book = m_addressBooks.crbegin(); book != m_addressBooks.crend(); ++book)
        if (auto ahead = lastFor(readOf(*book, kAhead).pins, address))
            return Pin{*ahead, true, *book};
    return std::nullopt;
}

std::optional<TrustStore::Pin> TrustStore::pinLocked(const QByteArray& address) const {
    if (auto ahead = administratorPinLocked(address)) return ahead;
    if (auto known = lastFor(readOf(file(kKnown), {}).pins, address))
        return Pin{*known, false, file(kKnown)};
    return std::nullopt;
}

std::optional<TrustStore::Pin> TrustStore::pin(const QByteArray& address) const {
    std::lock_guard lock(m_mutex);
    return pinLocked(address);
}

std::optional<QByteArray> TrustStore::pinned(const QByteArray& address) const {
    std::optional<Pin> found = pin(address);
    if (!found) return std::nullopt;
    return std::move(found->fingerprint);
}

bool TrustStore::pinFirstUse(const QByteArray& address, const QByteArray& fingerprint) {
    // One lock for the questions and the pin: the listener's thread and the
    // window's may meet a new address at the same moment.
    std::lock_guard lock(m_mutex);
    if (pinLocked(address)) return false;
    // Only an address the book names: any other one, or a flood of them,
    // uses the channel unpinned and leaves no line behind.
    bool named = false;
    for (const QString& book : m_addressBooks)
        named = named || readOf(book, kAhead).named.contains(address);
    if (!named || !QFileInfo(m_folder).isDir()) return false;
    if (readOf(file(kKnown), {}).pins.size() >= m_limits.known) return false;
    QFile known(file(kKnown));
    if (!known.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const QByteArray line = address + ' ' + fingerprint + "\r\n";
    return known.write(line) == line.size() && known.flush();
}

void TrustStore::notePresented(const QByteArray& address, const QByteArray& fingerprint) {
    std::lock_guard lock(m_mutex);
    rewrite(file(kChanged), address, Line{address, fingerprint}, m_limits.changes);
}

std::optional<QByteArray> TrustStore::presented(const QByteArray& address) const {
    std::lock_guard lock(m_mutex);
    return lastFor(readOf(file(kChanged), {}).pins, address);
}

TrustStore::Change TrustStore::accept(const QByteArray& address, const QByteArray& fingerprint) {
    std::lock_guard lock(m_mutex);
    if (administratorPinLocked(address)) return Change::Administrator;
    if (!rewrite(file(kKnown), address, Line{address, fingerprint}, kKeepAll))
        return Change::Unwritable;
    if (lastFor(readOf(file(kChanged), {}).pins, address) == fingerprint)
        rewrite(file(kChanged), address, std::nullopt, m_limits.changes);
    return Change::Done;
}

TrustStore::Change TrustStore::forget(const QByteArray& address,
                                      const std::optional<QByteArray>& shown) {
    std::lock_guard lock(m_mutex);
    if (administratorPinLocked(address)) return Change::Administrator;
    const std::optional<QByteArray> known = lastFor(readOf(file(kKnown), {}).pins, address);
    if (!known || (shown && *shown != *known)) return Change::NotPinned;
    if (!rewrite(file(kKnown), address, std::nullopt, kKeepAll)) return Change::Unwritable;
    rewrite(file(kChanged), address, std::nullopt, m_limits.changes);
    return Change::Done;
}
