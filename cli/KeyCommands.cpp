/*
 * Runs the key commands directly on the files under the given folder, keeping nothing between
 * calls. Results go to `out` with exit code 0, failures to `err` with 1.
 */
#include "cli/KeyCommands.h"

#include <QDir>
#include <QFileInfo>

#include "transport/SecureIdentity.h"
#include "transport/TrustStore.h"

namespace key_commands {

namespace {

QString clavePath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(secure_identity::kFolder);
}

QString shown(const QByteArray& fingerprint) {
    return QString::fromLatin1(secure_identity::grouped(fingerprint));
}

}  // namespace

// Leaves before loadOrCreate() when clave/ is missing, so that merely asking for the fingerprint
// does not go on to make a key.
QString fingerprintLine(const QString& folder) {
    if (!QFileInfo(clavePath(folder)).isDir())
        return QStringLiteral(
            "Sin canal cifrado: no hay carpeta clave/ (zaravu --keygen la crea).");
    QString error;
    const auto identity = secure_identity::loadOrCreate(clavePath(folder), &error);
    if (!identity) return QStringLiteral("Sin canal cifrado: %1").arg(error);
    return QStringLiteral("Huella de este equipo: %1").arg(shown(identity->fingerprint));
}

// ensure() must come first, since fingerprintLine() reports no channel while the folder is absent.
int keygen(const QString& folder, QTextStream& out, QTextStream& err) {
    QString error;
    if (!secure_identity::ensure(clavePath(folder), &error)) {
        err << error << Qt::endl;
        return 1;
    }
    out << fingerprintLine(folder) << Qt::endl;
    return 0;
}

int trust(const QString& folder, const QString& address, QTextStream& out, QTextStream& err) {
    TrustStore store(clavePath(folder), folder + QStringLiteral("/users.cfg"));
    // Used as typed: a display name is not looked up here.
    const QByteArray peer = address.toLatin1();
    const std::optional<QByteArray> presented = store.presented(peer);
    if (!presented) {
        err << QStringLiteral("%1 no ha presentado ninguna clave nueva.").arg(address) << Qt::endl;
        return 1;
    }
    // Read before acceptPresented() replaces the pin, or the old fingerprint could no longer be
    // shown. An address without a pin gets no "anterior" line.
    const std::optional<QByteArray> old = store.pinned(peer);
    if (!store.acceptPresented(peer)) {
        err << QStringLiteral("No se puede escribir en %1.").arg(clavePath(folder)) << Qt::endl;
        return 1;
    }
    if (old) out << QStringLiteral("Huella anterior: %1").arg(shown(*old)) << Qt::endl;
    out << QStringLiteral("Huella aceptada para %1: %2").arg(address, shown(*presented))
        << Qt::endl;
    return 0;
}

}  // namespace key_commands
