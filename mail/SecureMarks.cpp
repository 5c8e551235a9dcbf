/*
 * Keeps, for each inbox file name, the sender's fingerprint or the plain mark, in a text file that
 * is only appended to and a hash filled from it at the first lookup. From then on record updates
 * both, so lookups need no further reading.
 */
#include "mail/SecureMarks.h"

#include <QFile>

#include "transport/SecureIdentity.h"

namespace secure_marks {

namespace {
constexpr char kPlain[] = "sin cifrar";
}  // namespace

Record::Record(const QString& claveFolder)
    : m_path(claveFolder + QLatin1Char('/') + QLatin1String(kFile)) {}

void Record::record(const QByteArray& name, const QByteArray& fingerprint) {
    const QByteArray mark = fingerprint.isEmpty() ? QByteArray(kPlain) : fingerprint;
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    if (file.write(name + '\t' + mark + "\r\n") < 0) return;
    // Before the first lookup the line in the file is enough, since marks() will read it.
    if (m_read) m_marks.insert(name, mark);
}

const QHash<QByteArray, QByteArray>& Record::marks() const {
    if (m_read) return m_marks;
    // Set before the open, so a missing file counts as an empty record and is not tried again.
    m_read = true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return m_marks;
    // The last line of a name counts: a retried delivery replaces the file.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0) m_marks.insert(line.left(tab), line.mid(tab + 1));
    }
    return m_marks;
}

QByteArray Record::describe(const QByteArray& name) const {
    const QByteArray mark = marks().value(name);
    if (mark.isEmpty()) return {};
    if (mark == kPlain) return kUnverified;
    return "cifrado, huella " + secure_identity::grouped(mark);
}

}  // namespace secure_marks
