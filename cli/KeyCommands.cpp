#include "cli/KeyCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "mail/SecureMailSender.h"
#include "transport/SecureIdentity.h"
#include "transport/TrustStore.h"

namespace key_commands {

namespace {

constexpr int kNothing = 1;
constexpr int kRefused = 2;

QString clavePath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(secure_identity::kFolder);
}

QString shown(const QByteArray& fingerprint) {
    return QString::fromLatin1(secure_identity::grouped(fingerprint));
}

// The books as the folder reads them: relative ones inside it.
QStringList inFolder(const QString& folder, const QStringList& books) {
    QStringList paths;
    for (const QString& book : books)
        paths << (QFileInfo(book).isAbsolute() ? book : folder + QLatin1Char('/') + book);
    return paths;
}

int administrators(const QString& address, const TrustStore::Pin& pin, QTextStream& err) {
    err << QStringLiteral(
               "La clave de %1 la fija el administrador en %2 (línea «#clave %1 %3»): "
               "solo se cambia allí.")
               .arg(address, pin.file, QString::fromLatin1(pin.fingerprint))
        << Qt::endl;
    return kRefused;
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

int keygen(const QString& folder, QTextStream& out, QTextStream& err) {
    // Only its owner may look into the folder of the key, as --user-folder makes it.
    const bool made = !QFileInfo(clavePath(folder)).isDir() && QDir().mkpath(clavePath(folder));
    if (made)
        QFile::setPermissions(clavePath(folder),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString error;
    if (!secure_identity::ensure(clavePath(folder), &error)) {
        err << error << Qt::endl;
        return 1;
    }
    out << fingerprintLine(folder) << Qt::endl;
    return 0;
}

int trust(const QString& folder, const QStringList& books, const QString& address,
          const QString& fingerprint, QTextStream& out, QTextStream& err) {
    const auto store = secure_mail::trustStore(clavePath(folder), inFolder(folder, books));
    const QByteArray peer = address.toLatin1();
    const std::optional<TrustStore::Pin> old = store->pin(peer);
    if (old && old->administrator) return administrators(address, *old, err);
    const std::optional<QByteArray> presented = store->presented(peer);
    if (!presented) {
        err << QStringLiteral("%1 no ha presentado ninguna clave nueva.").arg(address) << Qt::endl;
        return kNothing;
    }
    if (fingerprint.isEmpty()) {
        // Shown only: the user compares it, then gives it back.
        out << QStringLiteral("%1 presentó una clave nueva: %2").arg(address, shown(*presented))
            << Qt::endl;
        if (old)
            out << QStringLiteral("Huella anterior: %1").arg(shown(old->fingerprint)) << Qt::endl;
        out << QStringLiteral(
                   "Compárela con la que le den por teléfono y, si es la misma, "
                   "acéptela con: zaravu --trust %1 %2")
                   .arg(address, QString::fromLatin1(*presented))
            << Qt::endl;
        return kNothing;
    }
    QByteArray compared;
    if (!secure_identity::parseFingerprint(fingerprint.toLatin1(), &compared)) {
        err << QStringLiteral(
                   "«%1» no es una huella: se escribe SHA256: y 64 cifras hexadecimales.")
                   .arg(fingerprint)
            << Qt::endl;
        return kRefused;
    }
    if (compared != *presented) {
        err << QStringLiteral(
                   "La huella dada no es la de la clave que presentó %1 (%2): no se "
                   "acepta.")
                   .arg(address, shown(*presented))
            << Qt::endl;
        return kRefused;
    }
    switch (store->accept(peer, compared)) {
        case TrustStore::Change::Done:
            break;
        case TrustStore::Change::Administrator:
            if (const auto now = store->pin(peer)) return administrators(address, *now, err);
            return kRefused;
        case TrustStore::Change::NotPinned:
        case TrustStore::Change::Unwritable:
            err << QStringLiteral("No se puede escribir en %1.").arg(clavePath(folder)) << Qt::endl;
            return 1;
    }
    if (old) out << QStringLiteral("Huella anterior: %1").arg(shown(old->fingerprint)) << Qt::endl;
    out << QStringLiteral("Huella aceptada para %1: %2").arg(address, shown(compared)) << Qt::endl;
    return 0;
}

int forget(const QString& folder, const QStringList& books, const QString& address,
           QTextStream& out, QTextStream& err) {
    const auto store = secure_mail::trustStore(clavePath(folder), inFolder(folder, books));
    const QByteArray peer = address.toLatin1();
    const std::optional<TrustStore::Pin> old = store->pin(peer);
    switch (store->forget(peer)) {
        case TrustStore::Change::Done:
            out << QStringLiteral(
                       "Olvidada la clave de %1: %2. El próximo envío prueba el canal "
                       "cifrado y, si no lo hay, el correo sin cifrar.")
                       .arg(address, old ? shown(old->fingerprint) : QString())
                << Qt::endl;
            return 0;
        case TrustStore::Change::Administrator:
            if (old) return administrators(address, *old, err);
            return kRefused;
        case TrustStore::Change::NotPinned:
            err << QStringLiteral("%1 no tiene ninguna clave fijada en %2.")
                       .arg(address, store->knownFile())
                << Qt::endl;
            return kNothing;
        case TrustStore::Change::Unwritable:
            break;
    }
    err << QStringLiteral("No se puede escribir en %1.").arg(clavePath(folder)) << Qt::endl;
    return 1;
}

QString pinNote(const QString& folder, const QStringList& books, const QByteArray& address) {
    const auto store = secure_mail::trustStore(clavePath(folder), inFolder(folder, books));
    const std::optional<TrustStore::Pin> pin = store->pin(address);
    if (!pin) return {};
    const QString peer = QString::fromLatin1(address);
    if (!pin->administrator)
        return QStringLiteral(
                   "clave fijada: solo sale cifrado; si %1 ya no tiene el canal "
                   "cifrado, zaravu --forget %1")
            .arg(peer);
    if (!QFileInfo(clavePath(folder)).isDir())
        return QStringLiteral("canal cifrado no disponible: esta carpeta no tiene clave/");
    return QStringLiteral("clave del administrador en %1: solo sale cifrado").arg(pin->file);
}

}  // namespace key_commands
