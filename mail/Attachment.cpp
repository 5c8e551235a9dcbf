#include "mail/Attachment.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/Paths.h"
#include "platform/Win1252.h"
#include "platform/WorkerThread.h"

namespace attachment {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr qsizetype kHexDigits = 64;
constexpr qsizetype kMaxSavedUtf8 = kMaxNameBytes - kPartSuffixBytes;
constexpr qsizetype kMaxExtension = 20;
// The lines of a file read and written at a time.
constexpr qint64 kChunkLines = 32;
// Room for line 0, which the receiver writes with the sender's address in
// place of the recipient's.
constexpr qint64 kAddressMargin = 256;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = kKiB * 1024;

// SHA-256 through OpenSSL, fed in pieces.
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) {
        if (m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 no disponible");
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    // A copy would hold the same context and free it a second time.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qsizetype size) {
        EVP_DigestUpdate(m_context, data, static_cast<std::size_t>(size));
    }
    // The digest in lower-case hexadecimal.
    QByteArray hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // This finalises the context, so hex() is called once, after the last add().
        EVP_DigestFinal_ex(m_context, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), length).toHex();
    }

private:
    EVP_MD_CTX* m_context;
};

// The alphabet of RFC 4648, with "=" only as the padding of a line's end.
bool isBase64Line(const QByteArray& line) {
    static const auto alphabet = [] {
        std::array<bool, 256> table{};
        for (const char c :
             QByteArrayView("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    const qsizetype size = line.size();
    // Checked first: a line that passes has at least four characters, so the look at line[size -
    // 2] below stays inside it.
    if (size == 0 || size % 4 != 0) return false;
    qsizetype padding = 0;
    if (line[size - 1] == '=') padding = line[size - 2] == '=' ? 2 : 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.constData());
    // A "=" anywhere before the padding fails here, since the table does not hold it. The index is
    // unsigned because a plain char above 0x7F may be negative.
    for (qsizetype i = 0; i < size - padding; ++i)
        if (!alphabet[bytes[i]]) return false;
    return true;
}

// Decodes a line that isBase64Line() accepted; the padding gives no bytes.
void decodeLine(const QByteArray& line, QByteArray* out) {
    out->resize(line.size() / 4 * 3);
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out->data()),
                                       reinterpret_cast<const unsigned char*>(line.constData()),
                                       static_cast<int>(line.size()));
    // OpenSSL counts padding as zero bytes: "TQ==" decodes to 3 bytes, of which 1 is real. The
    // max() below turns its -1 for a failure into an empty result.
    const qsizetype padding = line.endsWith("==") ? 2 : line.endsWith('=') ? 1 : 0;
    out->resize(std::max<qsizetype>(0, length - padding));
}

QByteArray withThousands(qint64 value) {
    QByteArray digits = QByteArray::number(value);
    // Goes from the right, so an inserted dot does not shift the positions still to come: 1234567
    // becomes "1234.567", then "1.234.567". Three digits or fewer stay as they are.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, '.');
    return digits;
}

QByteArray oneDecimal(qint64 value, qint64 unit) {
    // Half a unit is added so that the division rounds: 12,800 bytes in KiB give (128000 + 512) /
    // 1024 = 125 tenths, shown as "12,5".
    const qint64 tenths = (value * 10 + unit / 2) / unit;
    return withThousands(tenths / 10) + ',' + QByteArray::number(tenths % 10);
}

bool isControl(unsigned char byte) {
    // Besides the ASCII controls, these are the five byte values to which Windows-1252 assigns no
    // character.
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

bool isReservedStem(QByteArray stem) {
    stem = stem.toUpper();
    for (const char* name : {"CON", "PRN", "AUX", "NUL"})
        if (stem == name) return true;
    // COM1 to COM9 and LPT1 to LPT9 match, in either case; "COM0" and "COM10" do not.
    if (stem.size() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) && stem[3] >= '1' &&
        stem[3] <= '9')
        return true;
    return false;
}

std::runtime_error fileError(const char* what, const QString& path, const QFileDevice& file) {
    return std::runtime_error(std::string(what) + " \"" + path.toStdString() +
                              "\": " + file.errorString().toStdString());
}

void put(QIODevice& out, const QByteArray& bytes) {
    if (out.write(bytes) != bytes.size())
        throw std::runtime_error("No se puede escribir: " + out.errorString().toStdString());
}

// A plain file opened for reading; never a pipe or a device, which could
// block or never end: opened without blocking, then looked at. Returns its
// size.
qint64 openPlain(QFile& file, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("No se puede leer \"" + path.toStdString() +
                                 "\": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error("\"" + path.toStdString() + "\" no es un archivo normal");
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw fileError("No se puede leer", path, file);
    }
    return info.st_size;
}

// Fills `chunk` from `file` up to its end: every chunk but the last must
// be whole, since it is cut into whole base64 lines.
qint64 readChunk(QFile& file, const QString& path, QByteArray& chunk) {
    qint64 filled = 0;
    while (filled < chunk.size()) {
        const qint64 got = file.read(chunk.data() + filled, chunk.size() - filled);
        if (got < 0) throw fileError("No se puede leer", path, file);
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

std::runtime_error changedError(const QString& path) {
    return std::runtime_error("\"" + path.toStdString() + "\" ha cambiado mientras se adjuntaba");
}

// A thread of the save that runs the jobs handed to it in order, so that
// reading, encoding, hashing, writing and the disk's work overlap. Jobs
// never throw. Its owner ends it: the destructor runs what is left and
// joins.
class Stage {
public:
    Stage() {
        m_worker.start([this](const std::stop_token& token) { run(token); });
    }
    // What is queued still runs: the stop only ends the wait for more.
    ~Stage() { m_worker.stop(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(m_mutex);
            // The save's jobs take its locals by reference; it waits for
            // every job (waitFor, idle) before they go.
            // cppcheck-suppress danglingLifetime
            m_jobs.push_back(std::move(job));
        }
        m_worker.wake();
    }
    // Returns once at most `left` jobs wait or run.
    void waitFor(std::size_t left) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_jobs.size() + (m_running ? 1 : 0) <= left; });
    }
    bool idle() {
        const std::lock_guard lock(m_mutex);
        return m_jobs.empty() && !m_running;
    }

private:
    void run(const std::stop_token& token) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_worker.wait(lock, token, [&] { return !m_jobs.empty(); })) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
            lock.unlock();
            job();
            lock.lock();
            m_running = false;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_done;  // a job has ended
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    WorkerThread m_worker;  // last: ends before the rest goes
};

// What a background sync waits for: enough new bytes that a sync of its
// own is worth a journal commit, so a small message is synced once, at the
// end of the save.
constexpr qint64 kSyncEvery = 2 * kMiB;

// The message file as the save writes it: each write on a thread of its
// own, in order, the kernel asked to start writing it back at once, and a
// sync of what the file holds so far running behind whenever enough is
// new, so that the disk (a virtual disk's host too) stores the file while
// the rest is encoded and the sync that ends the save finds little left.
// The first error of a write or a sync is kept for the save to throw: the
// kernel reports a failed write-back only once, so one seen here would not
// come again at the final sync.
class PartWriter {
public:
    explicit PartWriter(QIODevice& out)
        : m_out(out),
          m_file(qobject_cast<QFileDevice*>(&out)),
          m_at(out.pos()),
          m_written(m_at),
          m_synced(m_at) {}
    ~PartWriter() {
        // What is still queued after a failure is of no use: the save
        // removes the file.
        m_abandoned = true;
    }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Where the next write lands.
    qint64 at() const { return m_at; }
    // Queues `size` bytes at `data`, which stay untouched until waitFor()
    // says the write is done.
    void write(const char* data, qint64 size) {
        m_at += size;
        m_writes.post([this, data, size] { run(data, size); });
    }
    void put(const QByteArray& bytes) {
        m_at += bytes.size();
        m_writes.post([this, bytes] { run(bytes.constData(), bytes.size()); });
    }
    // Writes `bytes` over what the file holds at `offset`, in turn.
    void patch(qint64 offset, const QByteArray& bytes) {
        m_writes.post([this, offset, bytes] {
            if (failed()) return;
            const qint64 end = m_out.pos();
            if (!m_out.seek(offset) || m_out.write(bytes) != bytes.size() || !m_out.seek(end))
                fail("No se puede escribir: " + m_out.errorString().toStdString());
        });
    }
    // Returns once at most `left` writes wait or run.
    void waitFor(std::size_t left) { m_writes.waitFor(left); }
    // Throws the first error so far.
    void check() {
        const std::lock_guard lock(m_mutex);
        if (!m_error.empty()) throw std::runtime_error(m_error);
    }
    // Syncs the whole file behind the writes queued so far, its times
    // too, so that the sync that ends the save finds nothing left.
    void syncBehind() {
        m_writes.post([this] {
            if (m_file == nullptr || failed()) return;
            const int fd = m_file->handle();
            m_syncs.post([this, fd] {
                if (!failed() && ::fsync(fd) != 0)
                    fail(std::string("No se puede escribir: ") + std::strerror(errno));
            });
        });
    }
    // Waits for every write and sync, then throws the first error.
    void finish() {
        m_writes.waitFor(0);
        m_syncs.waitFor(0);
        check();
    }

private:
    bool failed() {
        const std::lock_guard lock(m_mutex);
        return m_abandoned || !m_error.empty();
    }
    void fail(const std::string& error) {
        const std::lock_guard lock(m_mutex);
        if (m_error.empty()) m_error = error;
    }
    void run(const char* data, qint64 size) {
        if (failed()) return;
        if (m_out.write(data, size) != size) {
            fail("No se puede escribir: " + m_out.errorString().toStdString());
            return;
        }
        if (m_file == nullptr) return;
        if (!m_file->flush()) {
            fail("No se puede escribir: " + m_file->errorString().toStdString());
            return;
        }
        const int fd = m_file->handle();
        // Only a hint: the syncs are what make the file safe.
        ::sync_file_range(fd, m_written, size, SYNC_FILE_RANGE_WRITE);
        m_written += size;
        if (m_written - m_synced < kSyncEvery || !m_syncs.idle()) return;
        m_synced = m_written;
        m_syncs.post([this, fd] {
            if (failed()) return;
            if (::fdatasync(fd) != 0)
                fail(std::string("No se puede escribir: ") + std::strerror(errno));
        });
    }

    QIODevice& m_out;
    QFileDevice* m_file;
    qint64 m_at;       // where the caller's next write lands
    qint64 m_written;  // where the writing thread's next write lands
    qint64 m_synced;   // where the last sync began
    std::mutex m_mutex;
    std::string m_error;
    std::atomic<bool> m_abandoned = false;
    // The writes post syncs: they end first.
    Stage m_syncs;
    Stage m_writes;
};

// The value of a header line "Name: value"; false when `line` is not that header.
bool headerValue(const QByteArray& line, const char* header, QByteArray* value) {
    // The header constants include the blank after the colon, so what remains is the bare value.
    // `value` is left alone when the header does not match.
    if (!line.startsWith(header)) return false;
    *value = line.mid(qsizetype(std::strlen(header)));
    return true;
}

bool isHex(const QByteArray& text) {
    if (text.size() != kHexDigits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

qint64 sizeOf(const QByteArray& text) {
    // Twelve digits at most keep toLongLong() from overflowing. A sign or a blank also gives -1;
    // whether the number is acceptable is for parseBlock() to say.
    if (text.isEmpty() || text.size() > 12) return -1;
    for (const char c : text)
        if (c < '0' || c > '9') return -1;
    return text.toLongLong();
}

// Decodes the block's base64 lines, handing each line's bytes to `sink`, and
// says why they do not match the header, or "" when they do.
QByteArray checkData(const QByteArrayList& lines, const Found& block,
                     const std::function<bool(const QByteArray&)>& sink) {
    Sha256 hash;
    qint64 total = 0;
    QByteArray decoded;
    // An empty file has no data lines: the loop is skipped, and the total of 0 and the digest of
    // no bytes are compared as usual.
    for (qsizetype i = block.firstData; i < block.endData; ++i) {
        const QByteArray& line = lines[i];
        if (!isBase64Line(line)) return "base64 no v\xE1lido";
        decodeLine(line, &decoded);
        total += decoded.size();
        // Tested before the bytes are passed on, so `sink` does not receive more than the header
        // announced.
        if (total > block.size) return "el tama\xF1o no coincide";
        hash.add(decoded.constData(), decoded.size());
        if (sink && !sink(decoded)) return "no se puede escribir";
    }
    if (total != block.size) return "el tama\xF1o no coincide";
    // The header's digest may be in upper case, while hex() gives lower case.
    if (hash.hex() != block.sha256.toLower()) return "el SHA-256 no coincide";
    return {};
}

// Parses the block that opens at `begin` and closes at `end`; fills the
// header fields and the data lines, and says why it is damaged, or "".
QByteArray parseBlock(const QByteArrayList& lines, qsizetype begin, qsizetype end, Found* block) {
    bool hasName = false;
    bool hasSize = false;
    bool hasSha = false;
    qsizetype i = begin + 1;
    // The first empty line ends the headers, which may come in any order.
    for (; i < end && !lines[i].isEmpty(); ++i) {
        QByteArray value;
        bool* seen = nullptr;
        if (headerValue(lines[i], kNameHeader, &value)) {
            seen = &hasName;
            block->name = value;
        } else if (headerValue(lines[i], kSizeHeader, &value)) {
            seen = &hasSize;
            block->size = sizeOf(value);
        } else if (headerValue(lines[i], kShaHeader, &value)) {
            seen = &hasSha;
            block->sha256 = value;
        } else {
            continue;  // a header of a later kind: not ours to judge
        }
        // Two values for one header would leave it open which one counts. The later one is already
        // in `block` here, so the returned text is what marks the block as damaged.
        if (*seen) return "cabecera repetida";
        *seen = true;
    }
    // Reaching `end` means that no blank line separates headers from data.
    if (i >= end || !hasName || !hasSize || !hasSha) return "cabecera incompleta";
    // A size that sizeOf() could not read arrives here as -1.
    if (block->size < 0 || block->size > kMaxMessageBytes) return "tama\xF1o no v\xE1lido";
    if (!isHex(block->sha256)) return "SHA-256 no v\xE1lido";
    block->firstData = i + 1;
    block->endData = end;
    // With an empty sink the data is decoded and verified but not kept, so an intact block needs
    // no memory for its decoded file.
    return checkData(lines, *block, {});
}

}  // namespace

QString boundText() {
    return QStringLiteral("%1 MiB").arg(kMaxFileBytes / kMiB);
}

QByteArray headerName(const QString& fileName) {
    QByteArray name;
    // Goes by code points, so a character outside the basic plane becomes one "_" rather than one
    // for each half of its surrogate pair.
    for (const char32_t point : fileName.toUcs4()) {
        const QString character = QString::fromUcs4(&point, 1);
        const QByteArray byte = win1252::fromUnicode(character);
        // The converter gives "?" for a character the code page lacks, so a "?" counts as carried
        // just when the name really has one.
        const bool carried = byte.size() == 1 && (byte != "?" || point == U'?');
        name += carried && !isControl(static_cast<unsigned char>(byte[0])) ? byte : "_";
    }
    return name;
}

QByteArray safeFileName(const QByteArray& name) {
    const qsizetype cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    QByteArray safe = name.mid(cut + 1);
    for (char& c : safe) {
        if (isControl(static_cast<unsigned char>(c)) || std::strchr("<>:\"|?*", c) != nullptr)
            c = '_';
    }
    // Windows drops blanks and dots at the end; a dot in front hides the file.
    while (!safe.isEmpty() && (safe.front() == ' ' || safe.front() == '.')) safe.remove(0, 1);
    while (!safe.isEmpty() && (safe.back() == ' ' || safe.back() == '.')) safe.chop(1);
    if (safe.isEmpty()) return "adjunto";
    const qsizetype dot = safe.indexOf('.');
    if (isReservedStem(dot < 0 ? safe : safe.left(dot))) safe.prepend('_');
    // Bytes on disk: a Windows-1252 byte takes one to three in UTF-8 ("é"
    // two, "€" three).
    const auto diskBytes = [](const QByteArray& bytes) {
        return win1252::toUnicode(bytes).toUtf8().size();
    };
    if (diskBytes(safe) > kMaxSavedUtf8) {
        const qsizetype extension = safe.lastIndexOf('.');
        const QByteArray ending = extension > 0 && safe.size() - extension <= kMaxExtension
                                      ? safe.mid(extension)
                                      : QByteArray();
        QByteArray stem = safe.left(safe.size() - ending.size());
        qsizetype room = kMaxSavedUtf8 - diskBytes(ending);
        qsizetype keep = 0;
        for (; keep < stem.size(); ++keep) {
            room -= diskBytes(stem.mid(keep, 1));
            if (room < 0) break;
        }
        stem.truncate(keep);
        while (!stem.isEmpty() && (stem.back() == ' ' || stem.back() == '.')) stem.chop(1);
        safe = (stem.isEmpty() ? QByteArray("adjunto") : stem) + ending;
    }
    return safe;
}

QByteArray sizeText(qint64 bytes) {
    if (bytes < kKiB) return withThousands(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < kMiB) return oneDecimal(bytes, kKiB) + " KiB";
    return oneDecimal(bytes, kMiB) + " MiB";
}

qint64 blockBytes(const QByteArray& name, qint64 size) {
    // Rounded up: 10,000 bytes take two lines, of 9,996 and 3,340 characters. Their sum equals the
    // base64 length of the whole file, 13,336, because full lines carry no padding.
    const qint64 lines = (size + kBytesPerLine - 1) / kBytesPerLine;
    const qint64 base64 = (size + 2) / 3 * 4;
    // Follows the layout of writeBlock() term by term and has to change with it. Each sizeof
    // counts a terminating zero, hence the -1; each 2 is a line end, the lone one being the blank
    // line.
    return qint64(sizeof kBeginLine - 1) + 2 + qint64(sizeof kNameHeader - 1) + name.size() + 2 +
           qint64(sizeof kSizeHeader - 1) + QByteArray::number(size).size() + 2 +
           qint64(sizeof kShaHeader - 1) + kHexDigits + 2 + 2 + base64 + 2 * lines +
           qint64(sizeof kEndLine - 1) + 2;
}

qint64 messageBytes(qint64 headBytes, const std::vector<Source>& files) {
    qint64 total = headBytes + 2;  // the line end the body may lack
    for (const Source& file : files) total += blockBytes(file.name, file.size);
    return total;
}

QByteArray refusal(qint64 headBytes, const std::vector<Source>& files) {
    qint64 fileBytes = 0;
    std::vector<Source> now = files;
    for (Source& file : now) {
        const QFileInfo info(file.path);
        if (!info.isFile() || !info.isReadable())
            return "No se puede leer el adjunto \xAB" + headerName(info.fileName()) + "\xBB.";
        file.size = info.size();
        fileBytes += file.size;
    }
    if (static_cast<qsizetype>(files.size()) > kMaxBlocks)
        return "Son " + withThousands(static_cast<qint64>(files.size())) +
               " adjuntos: un mensaje lleva hasta " + withThousands(kMaxBlocks) +
               ". No se ha guardado nada.";
    const QByteArray bound = win1252::fromUnicode(boundText());
    if (fileBytes > kMaxFileBytes)
        return "Los adjuntos suman " + sizeText(fileBytes) + ": un mensaje lleva hasta " + bound +
               " de archivos. No se ha guardado nada.";
    if (messageBytes(headBytes, now) > kMaxMessageBytes - kAddressMargin)
        return "El mensaje con sus adjuntos pasa de los 64 MiB que guarda un receptor: acorte el "
               "texto o quite un adjunto. No se ha guardado nada.";
    return {};
}

std::vector<Source> sourcesOf(const QStringList& paths) {
    std::vector<Source> sources;
    QSet<QByteArray> taken;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        QByteArray name = headerName(info.fileName());
        const QByteArray saved = safeFileName(name).toLower();
        if (taken.contains(saved)) {
            const qsizetype dot = name.lastIndexOf('.');
            const QByteArray stem = dot > 0 ? name.left(dot) : name;
            const QByteArray ending = dot > 0 ? name.mid(dot) : QByteArray();
            for (int n = 2;; ++n) {
                name = stem + '-' + QByteArray::number(n) + ending;
                if (!taken.contains(safeFileName(name).toLower())) break;
            }
        }
        taken.insert(safeFileName(name).toLower());
        sources.push_back({path, name, info.size()});
    }
    return sources;
}

namespace {

// Encodes `size` bytes at `from` in base64 lines, each with its CR LF, at
// `to`; returns where they end.
unsigned char* encodeLines(const unsigned char* from, qint64 size, unsigned char* to) {
    for (qint64 at = 0; at < size; at += kBytesPerLine) {
        const qint64 length = std::min<qint64>(kBytesPerLine, size - at);
        to += EVP_EncodeBlock(to, from + at, static_cast<int>(length));
        *to++ = '\r';
        *to++ = '\n';
    }
    return to;
}

// Writes the blocks of one message. Each file is read twice: once to
// encode it, its SHA-256 taken on another thread from the same bytes and
// written into the header's place once they are all read, and once more
// to see that it did not change meanwhile (the part file is then on its
// way to the disk). Each chunk is hashed while the next one is read, and
// encoded in two halves at once, so that the file is read at the speed of
// its SHA-256. Memory stays at two chunks of the file and two of its
// lines, whatever the files weigh.
class BlockWriter {
public:
    explicit BlockWriter(QIODevice& out) : m_part(out) {}

    // Writes the block of `source`; the `last` of the message lets the
    // file go to the disk while it is read again.
    void write(const Source& source, bool last) {
        QFile file;
        const qint64 size = openPlain(file, source.path);
        if (size > kMaxFileBytes)
            throw std::runtime_error("\"" + source.path.toStdString() + "\" pasa de " +
                                     boundText().toStdString());
        m_part.put(QByteArray(kBeginLine) + kCrLf + kNameHeader + source.name + kCrLf +
                   kSizeHeader + QByteArray::number(size) + kCrLf + kShaHeader);
        const qint64 digestAt = m_part.at();
        m_part.put(QByteArray(kHexDigits, '0') + kCrLf + kCrLf);
        Sha256 hash;
        const Drained drained{*this};
        qint64 total = 0;
        qint64 got = readChunk(file, source.path, m_chunks[0]);
        for (int turn = 0; got > 0; turn ^= 1) {
            total += got;
            if (total > size) break;
            const auto* bytes = reinterpret_cast<const unsigned char*>(m_chunks[turn].constData());
            m_hasher.post(
                [&hash, bytes, got] { hash.add(reinterpret_cast<const char*>(bytes), got); });
            // The write that used these lines last, two chunks ago, is
            // done once at most the last chunk's is left.
            m_part.waitFor(1);
            auto* lines = reinterpret_cast<unsigned char*>(m_lines[turn].data());
            const qint64 firstHalf = (got / kBytesPerLine + 1) / 2 * kBytesPerLine;
            unsigned char* end = lines;
            if (got > firstHalf) {
                m_encoder.post([bytes, got, firstHalf, lines, &end] {
                    end = encodeLines(bytes + firstHalf, got - firstHalf,
                                      lines + firstHalf / kBytesPerLine * (kBase64Line + 2));
                });
                encodeLines(bytes, firstHalf, lines);
            } else {
                end = encodeLines(bytes, got, lines);
            }
            // The other chunk is free once its hash, posted before this
            // one's, is taken.
            m_hasher.waitFor(1);
            got = readChunk(file, source.path, m_chunks[turn ^ 1]);
            m_encoder.waitFor(0);
            m_part.write(m_lines[turn].constData(),
                         reinterpret_cast<char*>(end) - m_lines[turn].constData());
            m_part.check();
        }
        m_hasher.waitFor(0);
        if (total != size) throw changedError(source.path);
        const QByteArray digest = hash.hex();
        m_part.patch(digestAt, digest);
        m_part.put(QByteArray(kEndLine) + kCrLf);
        if (last) m_part.syncBehind();
        checkUnchanged(source.path, size, digest);
    }

    void finish() { m_part.finish(); }

private:
    // Whatever ends a block's read, the threads are done with the buffers
    // and the digest before they go.
    struct Drained {
        BlockWriter& writer;
        ~Drained() {
            writer.m_encoder.waitFor(0);
            writer.m_hasher.waitFor(0);
        }
    };

    // The second read: the file must give the bytes the block carries.
    void checkUnchanged(const QString& path, qint64 size, const QByteArray& digest) {
        QFile file;
        openPlain(file, path);
        Sha256 hash;
        const Drained drained{*this};
        qint64 total = 0;
        for (int turn = 0;; turn ^= 1) {
            QByteArray& chunk = m_chunks[turn];
            // This chunk's last hash was posted two chunks ago.
            m_hasher.waitFor(1);
            const qint64 got = readChunk(file, path, chunk);
            if (got == 0) break;
            total += got;
            if (total > size) break;
            m_hasher.post([&hash, &chunk, got] { hash.add(chunk.constData(), got); });
        }
        m_hasher.waitFor(0);
        if (total != size || hash.hex() != digest) throw changedError(path);
    }

    // Read in whole lines' worth, so each chunk splits into full base64
    // lines; its lines encoded in place, each with its CR LF, and written
    // in one call, one buffer encoded while the other is written.
    static constexpr qint64 kChunkBytes = kBytesPerLine * kChunkLines;
    static constexpr qint64 kLinesBytes = (kBase64Line + 2) * kChunkLines;
    QByteArray m_chunks[2] = {QByteArray(kChunkBytes, Qt::Uninitialized),
                              QByteArray(kChunkBytes, Qt::Uninitialized)};
    QByteArray m_lines[2] = {QByteArray(kLinesBytes, Qt::Uninitialized),
                             QByteArray(kLinesBytes, Qt::Uninitialized)};
    // Declared after the buffers their jobs use, so they end first.
    PartWriter m_part;
    Stage m_hasher;
    Stage m_encoder;
};

}  // namespace

void writeMessage(QIODevice& out, const QByteArray& headBytes, const std::vector<Source>& files) {
    put(out, headBytes);
    if (!headBytes.isEmpty() && !headBytes.endsWith('\n') && !headBytes.endsWith('\r'))
        put(out, kCrLf);
    if (files.empty()) return;
    BlockWriter blocks(out);
    for (const Source& source : files) blocks.write(source, &source == &files.back());
    blocks.finish();
}

bool Reading::anyDamaged() const {
    for (const Found& block : blocks)
        if (!block.intact) return true;
    return false;
}

QByteArray beyondBoundText(qsizetype blocks) {
    return withThousands(blocks) +
           (blocks == 1 ? " bloque m\xE1s queda" : " bloques m\xE1s quedan") +
           " como texto: un mensaje lleva hasta " + withThousands(kMaxBlocks) + " adjuntos.";
}

Reading read(const QByteArrayList& lines) {
    Reading reading;
    // Saved names in lower case, looked up in constant time: a list here
    // made a message of many blocks take time quadratic in their number.
    QSet<QByteArray> savedNames;
    const qsizetype count = lines.size();
    qsizetype i = 0;
    while (i < count) {
        if (lines[i] != kBeginLine) {
            reading.text.append(lines[i]);
            ++i;
            continue;
        }
        if (static_cast<qsizetype>(reading.blocks.size()) >= kMaxBlocks) {
            ++reading.beyondBound;
            reading.text.append(lines[i]);
            ++i;
            continue;
        }
        // Up to its end line; another opening line first means this one
        // never closed.
        qsizetype end = i + 1;
        while (end < count && lines[end] != kEndLine && lines[end] != kBeginLine) ++end;
        Found block;
        block.firstLine = i;
        if (end >= count || lines[end] == kBeginLine) {
            block.problem = "sin cierre";
            parseBlock(lines, i, end, &block);
            block.firstData = block.endData = 0;
            block.endLine = end;
        } else {
            block.endLine = end + 1;
            block.problem = parseBlock(lines, i, end, &block);
            if (block.problem.isEmpty()) {
                const QByteArray saved = safeFileName(block.name).toLower();
                if (savedNames.contains(saved))
                    block.problem = "nombre repetido";
                else
                    savedNames.insert(saved);
            }
        }
        block.intact = block.problem.isEmpty();
        if (!block.intact)
            for (qsizetype k = block.firstLine; k < block.endLine; ++k)
                reading.text.append(lines[k]);
        reading.blocks.push_back(block);
        i = block.endLine;
    }
    return reading;
}

bool endsWithBlock(int fd, qint64 size) {
    // Blocks follow the body, so a message with attachments ends with a
    // closing line: only the file's last bytes are read, whatever its size.
    const qint64 tail = std::min<qint64>(size, qint64(sizeof kEndLine) + 8);
    QByteArray last(tail, Qt::Uninitialized);
    ssize_t got = -1;
    // pread() leaves the descriptor's read position where the caller had it.
    do got = ::pread(fd, last.data(), static_cast<std::size_t>(tail), size - tail);
    while (got < 0 && errno == EINTR);
    if (got != tail) return false;
    while (last.endsWith('\n') || last.endsWith('\r')) last.chop(1);
    if (!last.endsWith(kEndLine)) return false;
    // The byte in front of the marker; -1 when the marker fills all that was read, which counts
    // only if that is the whole file.
    const qsizetype before = last.size() - qsizetype(sizeof kEndLine - 1) - 1;
    // Alone on its line: the file's start or a line end before it.
    return before < 0 ? tail == size : last[before] == '\n' || last[before] == '\r';
}

bool carriesAttachments(const QByteArray& systemPath) {
    const QByteArray native = QFile::encodeName(paths::native(systemPath));
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Any failure to open, examine or read the file just means no mark in the listing.
    const bool carries =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && endsWithBlock(fd, info.st_size);
    ::close(fd);
    return carries;
}

bool decodeTo(const QByteArrayList& lines, const Found& block, QIODevice& out, QString* error) {
    if (!block.intact) {
        *error = QStringLiteral("El adjunto está dañado.");
        return false;
    }
    // The bytes reach `out` before the digest is known, so the verdict comes after the writing.
    const QByteArray problem = checkData(
        lines, block, [&out](const QByteArray& bytes) { return out.write(bytes) == bytes.size(); });
    if (problem.isEmpty()) return true;
    *error = win1252::toUnicode("El adjunto no se puede guardar: " + problem + ".");
    return false;
}

bool saveTo(const QByteArrayList& lines, const Found& block, const QString& target, bool replace,
            QString* error) {
    const QByteArray targetName = QFile::encodeName(target);
    // An early answer that saves the decoding; the link() below decides for good.
    if (!replace && QFileInfo::exists(target)) {
        *error = QStringLiteral("«%1» ya existe: no se sobrescribe.").arg(target);
        return false;
    }
    // A name of its own beside the target, made with the usual permissions.
    QByteArray partName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // In the target's folder, because rename() and link() do not work across file systems.
        partName = targetName + ".zaravu-" +
                   QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
        fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; other errors would repeat.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = QStringLiteral("No se puede escribir en la carpeta de «%1»: %2.")
                     .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QFile part;
    if (!part.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(partName.constData());
        *error = part.errorString();
        return false;
    }
    bool ok = decodeTo(lines, block, part, error);
    // The bytes go to disk before the file gets its final name, so a crash in between does not
    // leave a half-written target.
    if (ok && (!part.flush() || ::fsync(part.handle()) != 0)) {
        *error = QStringLiteral("No se puede escribir «%1»: %2.").arg(target, part.errorString());
        ok = false;
    }
    part.close();
    if (ok) {
        if (replace) {
            ok = std::rename(partName.constData(), targetName.constData()) == 0;
        } else {
            // link() never replaces: a file that appeared meanwhile stays.
            ok = ::link(partName.constData(), targetName.constData()) == 0;
        }
        // errno is read before the unlink() below can change it. That unlink() removes the second
        // name after a link(), or the leftover after a failure; after a rename() it finds nothing.
        if (!ok)
            *error = errno == EEXIST
                         ? QStringLiteral("«%1» ya existe: no se sobrescribe.").arg(target)
                         : QStringLiteral("No se puede escribir «%1»: %2.")
                               .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::unlink(partName.constData());
    return ok;
}

}  // namespace attachment
