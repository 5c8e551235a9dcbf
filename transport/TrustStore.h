#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// Which key each peer address has, kept in clave/conocidos.txt: one line
// "ADDRESS SHA256:HEX" per address, pinned on first use or accepted by the
// user. An administrator may pin ahead in users.cfg with a comment line
// "#clave ADDRESS SHA256:HEX"; a line of conocidos.txt takes precedence, as
// it is what the user accepted last. A key presented that differs from the
// pin waits in clave/cambios.txt until the user accepts it. The files are
// read at each question, so a `--trust` from the command line is seen by the
// running instance at once.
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
    QString file(const char* name) const;
    std::optional<QByteArray> pinnedLocked(const QByteArray& address) const;

    QString m_folder;
    QStringList m_addressBooks;
    mutable std::mutex m_mutex;  // one writer at a time within the program
};
