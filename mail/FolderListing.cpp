#include "mail/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "mail/Attachment.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"

namespace folder_listing {
namespace {

// Without a branch a byte, so that the compiler takes the name in words.
bool isAscii(std::string_view bytes) {
    unsigned char any = 0;
    for (const char c : bytes) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The one pass over a folder's entries behind both forms below; with
// `timed`, each message's modification time is asked of the directory as
// its entry is read (statx on the folder's descriptor, which also tells
// the entry's kind).
bool eachEntry(const QByteArray& folder, bool timed,
               const std::function<void(std::string_view, std::int64_t)>& take,
               const std::function<void(qsizetype bytes)>& sizeHint) {
    // The directory is read directly, in large steps: untimed, no per-entry
    // stat unless the entry's kind is unknown, since a listing of thousands
    // of messages is common, and a step of 256 kB takes some 6000 entries
    // where the C library's takes 800.
    const QByteArray native = QFile::encodeName(paths::native(folder));
    const int dir =
        ::open(native.isEmpty() ? "." : native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // A folder's size tells roughly how much its names take where the file
    // system keeps its entries in blocks (some 40 bytes each, 26 of them
    // the name), so the table grows once rather than step by step.
    struct stat folderInfo {};
    if (sizeHint && ::fstat(dir, &folderInfo) == 0 && folderInfo.st_size > 0)
        sizeHint(std::min<qsizetype>(folderInfo.st_size, qsizetype{1} << 28) * 2 / 3);
    std::vector<char> step(std::size_t{256} << 10);
    // A step's messages: where each name lies in the step, and, timed, its
    // time and whether it is a plain file.
    struct Candidate {
        const dirent64* entry;
        std::size_t length;
        std::int64_t time;
        bool isFile;
    };
    std::vector<Candidate> candidates;
    const auto statRange = [dir, &candidates](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            Candidate& c = candidates[i];
            if (c.entry->d_type != DT_REG && c.entry->d_type != DT_UNKNOWN) continue;
            struct statx info {};
            c.isFile = ::statx(dir, c.entry->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                               STATX_TYPE | STATX_MTIME, &info) == 0 &&
                       S_ISREG(info.stx_mode);
            c.time = std::int64_t{info.stx_mtime.tv_sec} * 1000000000 + info.stx_mtime.tv_nsec;
        }
    };
    for (;;) {
        const ssize_t got = ::getdents64(dir, step.data(), step.size());
        if (got <= 0) break;
        candidates.clear();
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(step.data() + at);
            at += entry->d_reclen;
            // ".txt" is ASCII in every encoding: test it before converting the name.
            const size_t length = std::strlen(entry->d_name);
            if (length < 4 || ::strcasecmp(entry->d_name + length - 4, ".txt") != 0) continue;
            bool isFile = entry->d_type == DT_REG;
            if (!timed && entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isFile = ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(info.st_mode);
            }
            candidates.push_back({entry, length, 0, !timed && isFile});
        }
        if (timed) {
            // One statx a message is most of a timed listing's cost, and the
            // kernel answers them side by side: a large step is shared with
            // three helpers, which end with the step.
            constexpr std::size_t kHelpers = 3;
            const std::size_t count = candidates.size();
            if (count < 512) {
                statRange(0, count);
            } else {
                std::vector<std::jthread> helpers;
                for (std::size_t h = 1; h <= kHelpers; ++h)
                    helpers.emplace_back(statRange, h * count / (kHelpers + 1),
                                         (h + 1) * count / (kHelpers + 1));
                statRange(0, count / (kHelpers + 1));
            }  // joined here
        }
        for (const Candidate& c : candidates) {
            // Only plain files are messages, hidden ones too: a folder, a pipe or
            // a device named "*.txt" is none, and opening a pipe would block; a
            // link is none either, since whoever could plant it in the folder
            // would have the program read, show or send the file it points to.
            if (!c.isFile) continue;
            // An ASCII name reads the same in the file system's encoding and in
            // the code page, and most names are: only others are converted.
            const std::string_view bytes(c.entry->d_name, c.length);
            if (isAscii(bytes)) {
                take(bytes, c.time);
            } else {
                const QByteArray name = win1252::fromUnicode(QFile::decodeName(c.entry->d_name));
                take(std::string_view(name.constData(), static_cast<size_t>(name.size())), c.time);
            }
        }
    }
    ::close(dir);
    return true;
}

}  // namespace

bool forEachName(const QByteArray& folder, const std::function<void(std::string_view)>& take,
                 const std::function<void(qsizetype bytes)>& sizeHint) {
    return eachEntry(
        folder, false, [&take](std::string_view name, std::int64_t) { take(name); }, sizeHint);
}

bool forEachNameAndTime(const QByteArray& folder,
                        const std::function<void(std::string_view name, std::int64_t time)>& take,
                        const std::function<void(qsizetype bytes)>& sizeHint) {
    return eachEntry(folder, true, take, sizeHint);
}

NameTable scanArrivals(const QByteArray& folder) {
    NameTable names;
    forEachNameAndTime(
        folder, [&names](std::string_view name, std::int64_t time) { names.append(name, time); },
        [&names](qsizetype bytes) { names.reserve(bytes); });
    names.sortByTime();
    return names;
}

NameTable scanNames(const QByteArray& folder, qsizetype firstSorted) {
    NameTable names;
    forEachName(
        folder, [&names](std::string_view name) { names.append(name); },
        [&names](qsizetype bytes) { names.reserve(bytes); });
    if (firstSorted < 0)
        names.sort();
    else if (firstSorted > 0)
        names.sortFirst(firstSorted);
    return names;
}

QByteArrayList messageNames(const QByteArray& folder) {
    const NameTable table = scanNames(folder);
    QByteArrayList names;
    names.reserve(table.size());
    for (qsizetype i = 0; i < table.size(); ++i) names.append(table.name(i));
    return names;
}

QByteArray columnTitle(int column) {
    static const char* const kTitles[] = {"Hora", "Equipo", "Asunto", "Archivo", "Entrega"};
    if (column < 0 || column >= static_cast<int>(std::size(kTitles))) return {};
    return kTitles[column];
}

QByteArray dateOfName(const QByteArray& name) {
    // "%02d-%02d-%02d @ %02d.%02d'%02d.txt": year, month, day, hour, minute,
    // milliseconds; a free variant ("-2") may follow the milliseconds.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4,})-(\\d{2})-(\\d{2}) @ (\\d{2})\\.(\\d{2})'\\d{2,3}"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(name));
    if (!match.hasMatch()) return {};
    return (match.captured(3) + u'/' + match.captured(2) + u'/' + match.captured(1) + u' ' +
            match.captured(4) + u'.' + match.captured(5))
        .toLatin1();
}

QByteArray timeOfName(const QByteArray& name) {
    return name.mid(13, 5);
}

Head readHead(const QByteArray& systemPath) {
    Head head;
    // Without blocking or following a link, whatever the name holds by now;
    // then only a plain file.
    const int fd = ::open(QFile::encodeName(paths::native(systemPath)).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return head;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return head;
    }
    head.opened = true;
    head.attachments = attachment::endsWithBlock(fd, info.st_size);
    // Reads in small chunks until two line ends are seen, so that a long
    // body costs nothing; a line longer than the cut is skipped to its end.
    QByteArray* line[2] = {&head.address, &head.subject};
    int current = 0;
    bool afterCr = false;
    char chunk[512];
    while (current < 2) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && current < 2; ++i) {
            const char c = chunk[i];
            if (afterCr) {
                afterCr = false;
                if (c == '\n') continue;  // the LF of a CR LF
            }
            if (c == '\r' || c == '\n') {
                afterCr = c == '\r';
                ++current;
                continue;
            }
            if (line[current]->size() < kCellCut) line[current]->append(c);
        }
    }
    ::close(fd);
    return head;
}

}  // namespace folder_listing
