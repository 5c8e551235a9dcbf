#include "mail/SecureMarks.h"

#include <QFile>

#include "transport/SecureIdentity.h"

namespace secure_marks {

namespace {
constexpr char kPlain[] = "sin cifrar";

QString path(const QString& claveFolder) {
    return claveFolder + QLatin1Char('/') + QLatin1String(kFile);
}
}  // namespace

void record(const QString& claveFolder, const QByteArray& name, const QByteArray& fingerprint) {
    QFile file(path(claveFolder));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(name + '\t' + (fingerprint.isEmpty() ? QByteArray(kPlain) : fingerprint) + "\r\n");
}

QByteArray describe(const QString& claveFolder, const QByteArray& name) {
    QFile file(path(claveFolder));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray mark;
    // The last line of a name counts: a retried delivery replaces the file.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0 && line.left(tab) == name) mark = line.mid(tab + 1);
    }
    if (mark.isEmpty()) return {};
    if (mark == kPlain) return kUnverified;
    return "cifrado, huella " + secure_identity::grouped(mark);
}

}  // namespace secure_marks
