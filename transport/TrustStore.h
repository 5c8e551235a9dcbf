#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <utility>

// Which key each peer address has, kept in clave/conocidos.txt: one line
// "ADDRESS SHA256:HEX" per address, pinned on first use or accepted by the
// user. An administrator may pin ahead in users.cfg with a comment line
// "#clave ADDRESS SHA256:HEX"; a line of conocidos.txt takes precedence, as
// it is what the user accepted last. A key presented that differs from the
// pin waits in clave/cambios.txt until the user accepts it. Each question
// looks whether a file changed since it was last read, so a `--trust` from
// the command line is seen by the running instance at once, and a chat line
// to many users does not read every file once per user.
class TrustStore {
public:
    // `claveFolder` holds conocidos.txt and cambios.txt; `addressBook` is
    // the users.cfg whose "#clave" lines count.
    TrustStore(QString claveFolder, QString addressBook);
    // Several books, read in order (the office's, then the user's): the last
    // "#clave" line of an address counts.
    TrustStore(QString claveFolder, QStringList addressBooks);

    // The pinned fingerprint of an address, "SHA256:hex".
    std::optional<QByteArray> pinned(const QByteArray& address) const;
    // Pins an address that has no pin yet; false when it has one (the pin
    // stays) or the file cannot be written.
    bool pinFirstUse(const QByteArray& address, const QByteArray& fingerprint);
    // Notes a key that an address presented against its pin.
    void notePresented(const QByteArray& address, const QByteArray& fingerprint);
    // The key noted for an address, waiting to be accepted.
    std::optional<QByteArray> presented(const QByteArray& address) const;
    // Makes the noted key the pin of an address. False when none is noted.
    bool acceptPresented(const QByteArray& address);

private:
    using Pin = std::pair<QByteArray, QByteArray>;
    // A file's pins as last read, and what its status was then.
    struct Read {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        QList<Pin> pins;
    };
    QString file(const char* name) const;
    std::optional<QByteArray> pinnedLocked(const QByteArray& address) const;
    // The pins of `path` (lines after `prefix`), read again only when the
    // file is another one, or has another size or time, than when last read.
    QList<Pin> pinsOf(const QString& path, const QByteArray& prefix) const;

    QString m_folder;
    QStringList m_addressBooks;
    mutable std::mutex m_mutex;           // one writer at a time within the program
    mutable QHash<QString, Read> m_read;  // under m_mutex
};
