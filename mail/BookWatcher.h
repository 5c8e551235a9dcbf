#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Tells when one of the address book's files may have changed on disk.
// Editors often save by writing a new file and renaming it over the old
// one, and a file can be deleted and made again: a watch on the file alone
// ends with the file it watched, so the folder that holds each file is
// watched too (or, while that folder is missing, the nearest one that
// exists), and each file is watched again whenever it is there.
class BookWatcher : public QObject {
    Q_OBJECT
public:
    // quietMs: changed() comes this long after the last event, so that an
    // editor's write, rename and delete come as one change.
    explicit BookWatcher(const QStringList& paths, int quietMs = kQuietMs,
                         QObject* parent = nullptr);

    static constexpr int kQuietMs = 300;

signals:
    void changed();

private:
    void watch();
    void noted();

    QStringList m_paths;  // absolute
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
};
