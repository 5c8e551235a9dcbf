#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Which inbox files came over the private channel, and which came plain
// from an address whose key is pinned: clave/recibidos.txt, one line per
// file, "NAME<TAB>SHA256:hex" or "NAME<TAB>sin cifrar". The message files
// themselves keep their format; this is the only record of how they came.
namespace secure_marks {

inline constexpr char kFile[] = "recibidos.txt";
inline constexpr char kUnverified[] = "sin cifrar, no verificado";

// The record of one working folder. Only its own instance writes it, so the
// file is read once, at the first question, and kept as it grows: the
// listing asks for every row it draws.
class Record {
public:
    explicit Record(const QString& claveFolder);

    // Records how the inbox file `name` arrived: with the sender's key, or
    // (empty fingerprint) plain from a pinned address.
    void record(const QByteArray& name, const QByteArray& fingerprint);

    // What the reading view and the listing's tooltip say of an inbox file:
    // "cifrado, huella 3f2a 9c01 …", "sin cifrar, no verificado", or "" for
    // a file of which nothing is recorded. Windows-1252.
    QByteArray describe(const QByteArray& name) const;

private:
    const QHash<QByteArray, QByteArray>& marks() const;

    QString m_path;
    mutable bool m_read = false;
    mutable QHash<QByteArray, QByteArray> m_marks;  // name → fingerprint or "sin cifrar"
};

}  // namespace secure_marks
