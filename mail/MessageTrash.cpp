#include "mail/MessageTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "mail/MessageFile.h"
#include "platform/Paths.h"

namespace {

// The trash keeps each file's record as info/<its name in files/>.trashinfo.
QString trashInfoOf(const QString& inTrash) {
    const QFileInfo file(inTrash);
    return QDir::cleanPath(file.absolutePath() + QStringLiteral("/../info/") + file.fileName() +
                           QStringLiteral(".trashinfo"));
}

QString dataHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Whether `root` is one of the places a trash may be: the home trash,
// $XDG_DATA_HOME/Trash, or a file system's own at its top, .Trash/UID or
// .Trash-UID. Where none can be used, Qt 6.4 makes files/ and info/ in the
// current folder instead, which would leave the message beside the boxes.
bool isTrashFolder(const QString& root) {
    const QFileInfo info(root);
    const QString uid = QString::number(::getuid());
    const QString home =
        QFileInfo(QDir(dataHome()).filePath(QStringLiteral("Trash"))).canonicalFilePath();
    return (!home.isEmpty() && info.canonicalFilePath() == home) ||
           info.fileName() == QStringLiteral(".Trash-") + uid ||
           (info.fileName() == uid &&
            QFileInfo(info.absolutePath()).fileName() == QStringLiteral(".Trash"));
}

// Moves the file at `path` to the desktop's trash, naming where in
// `inTrash`; false, with the file where it was, when no trash can take it.
// True with `inTrash` empty when Qt put the file in no trash and it was
// deleted instead.
bool moveToTrash(const QString& path, QString* inTrash) {
    // The home trash is made in the data folder, which must be there; only
    // a file on another file system may have a trash of its own instead.
    if (!QFileInfo(dataHome()).isDir() && QStorageInfo(path) == QStorageInfo(QDir::home()))
        return false;
    if (!QFile::moveToTrash(path, inTrash)) return false;
    const QString files = QFileInfo(*inTrash).absolutePath();
    const QString root = QFileInfo(files).absolutePath();
    if (isTrashFolder(root)) return true;
    // No trash after all: what was made in its place goes, the file too,
    // as without a trash.
    QFile::remove(*inTrash);
    QFile::remove(trashInfoOf(*inTrash));
    QDir(root).rmdir(QStringLiteral("files"));
    QDir(root).rmdir(QStringLiteral("info"));
    inTrash->clear();
    return true;
}

}  // namespace

bool MessageTrash::remove(const QByteArray& folder, const QByteArray& name) {
    m_last.reset();
    const QString path = paths::native(folder + name);
    QString inTrash;
    if (moveToTrash(path, &inTrash)) {
        if (!inTrash.isEmpty()) m_last = Trashed{folder, name, inTrash};
        return true;
    }
    return QFile::remove(path);
}

std::optional<MessageTrash::Restored> MessageTrash::undo() {
    if (!m_last) return std::nullopt;
    const Trashed last = *std::exchange(m_last, std::nullopt);
    const QFileInfo trashed(last.inTrash);
    // Only the plain file that went there: what a file manager put back or
    // the user emptied is no longer this one to bring back.
    if (!trashed.isFile() || trashed.isSymLink()) return std::nullopt;
    try {
        QByteArray taken = message_file::moveUnderFreeName(QFile::encodeName(last.inTrash),
                                                           last.folder, last.name);
        QFile::remove(trashInfoOf(last.inTrash));
        return Restored{last.folder, std::move(taken)};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}
