#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// Which key each peer address has. An administrator pins ahead in users.cfg
// with a comment line "#clave ADDRESS SHA256:HEX", and such a pin always
// wins: nobody who takes a switched-off workstation's address can put a key
// of their own in its place. Beside them, clave/conocidos.txt holds one line
// "ADDRESS SHA256:HEX" per address pinned on first use (only for an address
// the address book names) or accepted by the user. A key presented that
// differs from the pin waits in clave/cambios.txt until the user accepts it.
// Both files are bounded. Each question looks whether a file changed since it
// was last read, so a `--trust` or `--forget` from the command line is seen
// by the running instance at once, and a chat line to many users does not
// read every file once per user.
// How many lines the pin files hold.
struct TrustLimits {
    // Lines of conocidos.txt: beyond it no pin is made on first use, and the
    // channel is used unpinned.
    int known = 1000;
    // Notes of cambios.txt: the oldest gives way to a new one.
    int changes = 200;
};

class TrustStore {
public:
    // The addresses that a book's content names (its entries, not its comments).
    using BookAddresses = std::function<QList<QByteArray>(const QByteArray& content)>;
    using Limits = TrustLimits;

    // `claveFolder` holds conocidos.txt and cambios.txt; `addressBook` is
    // the users.cfg whose "#clave" lines count. Without `bookAddresses` no
    // address is named, so none is pinned on first use.
    TrustStore(QString claveFolder, QString addressBook, BookAddresses bookAddresses = {});
    // Several books, read in order (the office's, then the user's): the last
    // "#clave" line of an address counts.
    TrustStore(QString claveFolder, QStringList addressBooks, BookAddresses bookAddresses = {},
               Limits limits = Limits{});

    // Where an address's pin comes from.
    struct Pin {
        QByteArray fingerprint;      // "SHA256:hex"
        bool administrator = false;  // a "#clave" line of a book
        QString file;                // the book or conocidos.txt
    };
    std::optional<Pin> pin(const QByteArray& address) const;
    // The pinned fingerprint of an address, "SHA256:hex".
    std::optional<QByteArray> pinned(const QByteArray& address) const;
    // Pins an address that has no pin yet, if a book names it and
    // conocidos.txt is below its bound; false when it is not pinned.
    bool pinFirstUse(const QByteArray& address, const QByteArray& fingerprint);
    // Notes a key that an address presented against its pin.
    void notePresented(const QByteArray& address, const QByteArray& fingerprint);
    // The key noted for an address, waiting to be accepted.
    std::optional<QByteArray> presented(const QByteArray& address) const;

    enum class Change {
        Done,
        NotPinned,      // forget: nothing in conocidos.txt for the address
        Administrator,  // the address's pin is a book's: only its file changes it
        Unwritable,
    };
    // Makes `fingerprint`, the key the user compared, the pin of an address,
    // whatever was noted since; the note goes if it is that key.
    Change accept(const QByteArray& address, const QByteArray& fingerprint);
    // Removes the pin conocidos.txt holds for an address, and its note, so
    // that the address is treated as never met. With `shown`, only when
    // that is still the pin (NotPinned otherwise).
    Change forget(const QByteArray& address, const std::optional<QByteArray>& shown = {});

    QString knownFile() const;

private:
    using Line = std::pair<QByteArray, QByteArray>;  // address, fingerprint
    // A file's pins as last read, and what its status was then.
    struct Read {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        QList<Line> pins;
        QList<QByteArray> named;  // a book's addresses
    };
    QString file(const char* name) const;
    std::optional<Pin> pinLocked(const QByteArray& address) const;
    std::optional<Pin> administratorPinLocked(const QByteArray& address) const;
    // The file `path` as last read, read again only when it is another
    // file, or has another size or time, than when last read.
    const Read& readOf(const QString& path, const QByteArray& prefix) const;

    QString m_folder;
    QStringList m_addressBooks;
    BookAddresses m_bookAddresses;
    Limits m_limits;
    mutable std::mutex m_mutex;           // one writer at a time within the program
    mutable QHash<QString, Read> m_read;  // under m_mutex
};
