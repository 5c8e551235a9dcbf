#include "mail/BookWatcher.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The folder of `path` if it exists, else the nearest folder above it that does.
QString nearestFolder(const QString& path) {
    QDir folder = QFileInfo(path).absoluteDir();
    while (!folder.exists() && !folder.isRoot())
        if (!folder.cdUp()) break;
    return folder.absolutePath();
}

}  // namespace

BookWatcher::BookWatcher(const QStringList& paths, int quietMs, QObject* parent) : QObject(parent) {
    for (const QString& path : paths) m_paths << QFileInfo(path).absoluteFilePath();
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMs);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &BookWatcher::noted);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &BookWatcher::noted);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        watch();
        emit changed();
    });
    watch();
}

void BookWatcher::watch() {
    const QStringList files = m_watcher.files();
    const QStringList folders = m_watcher.directories();
    QStringList wanted;
    for (const QString& path : m_paths) {
        const QString folder = nearestFolder(path);
        if (!folders.contains(folder) && !wanted.contains(folder)) wanted << folder;
        if (QFileInfo::exists(path) && !files.contains(path)) wanted << path;
    }
    // A folder watched while a missing one was made stays watched: a few
    // events more, each only a reading of the book.
    if (!wanted.isEmpty()) m_watcher.addPaths(wanted);
}

void BookWatcher::noted() {
    // Watch a file made again at once, so that its next write is seen too.
    watch();
    m_quiet.start();
}
