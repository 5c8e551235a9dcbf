#include "mail/FolderListing.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "mail/MessageFile.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"

namespace folder_listing {

QByteArrayList messageNames(const QByteArray& folder) {
    QDir dir(paths::native(folder));
    // Directories are not messages; everything else is, whatever its attributes.
    const QStringList entries = dir.entryList(
        {QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QByteArrayList names;
    names.reserve(entries.size());
    for (const QString& entry : entries) {
        const QByteArray name = win1252::fromUnicode(entry);
        if (message_file::isMessageName(name)) names.append(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray timeOfName(const QByteArray& name) {
    return name.mid(13, 5);
}

Head readHead(const QByteArray& systemPath) {
    Head head;
    QFile file(paths::native(systemPath));
    if (!file.open(QIODevice::ReadOnly)) return head;
    head.opened = true;
    // Reads in small chunks until two line ends are seen, so that a long
    // body costs nothing; a line longer than the cut is skipped to its end.
    QByteArray* line[2] = {&head.address, &head.subject};
    int current = 0;
    bool afterCr = false;
    char chunk[512];
    while (current < 2) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got <= 0) break;
        for (qint64 i = 0; i < got && current < 2; ++i) {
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
    return head;
}

}  // namespace folder_listing
