#include "mail/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Win1252.h"

namespace folder_listing {

QByteArrayList messageNames(const QByteArray& folder) {
    // The directory is read directly: no per-entry stat unless the entry's
    // kind is unknown, since a listing of thousands of messages is common.
    QByteArrayList names;
    const QByteArray native = QFile::encodeName(paths::native(folder));
    DIR* dir = ::opendir(native.isEmpty() ? "." : native.constData());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        // ".txt" is ASCII in every encoding: test it before converting the name.
        const size_t length = std::strlen(entry->d_name);
        if (length < 4 || ::strcasecmp(entry->d_name + length - 4, ".txt") != 0) continue;
        const QByteArray name = win1252::fromUnicode(QFile::decodeName(entry->d_name));
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFile = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(info.st_mode);
        }
        // Only plain files are messages, hidden ones too: a folder, a pipe or
        // a device named "*.txt" is none, and opening a pipe would block; a
        // link is none either, since whoever could plant it in the folder
        // would have the program read, show or send the file it points to.
        if (isFile) names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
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
