#include "cli/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "mail/AddressBook.h"
#include "mail/FolderAdvice.h"
#include "mail/OfficeBook.h"

namespace work_folder {
namespace {

// Where each sound goes: the program plays "inbox\newmsg.wav",
// "outbox\msgout.wav" and "outbox\msgfail.wav".
struct Sound {
    const char* name;
    const char* folder;
};
constexpr Sound kSounds[] = {
    {"newmsg.wav", "inbox"}, {"msgout.wav", "outbox"}, {"msgfail.wav", "outbox"}};

QString inFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

bool copyIfMissing(const QString& source, const QString& target, QString* error) {
    // Whatever stands at the target counts as done, before `source` is looked at, so missing
    // installed data matters just for a file the user lacks.
    if (QFileInfo::exists(target)) return true;
    // dataFile() returns an empty path when it finds no copy.
    if (source.isEmpty()) {
        *error = QStringLiteral("No se encuentra %1 entre los datos instalados de Zaravu.")
                     .arg(QFileInfo(target).fileName());
        return false;
    }
    QFile file(source);
    if (!file.copy(target)) {
        *error = QStringLiteral(
                     "No se puede crear %1: %2. Compruebe que puede escribir en esa "
                     "carpeta.")
                     .arg(target, file.errorString());
        return false;
    }
    // A copy of a resource is read-only; the user's copy is the user's.
    QFile::setPermissions(
        target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

}  // namespace

QString userFolderPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("zaravu"));
}

QString resolve(const QString& dir, QString* error) {
    const QFileInfo folder(dir.isEmpty() ? QDir::currentPath() : dir);
    if (!folder.isDir()) {
        *error = QStringLiteral(
                     "No existe la carpeta %1. Créela (mkdir -p %1) o indique otra "
                     "con --dir.")
                     .arg(folder.absoluteFilePath());
        return {};
    }
    // Links and ".." are resolved, so two spellings of one folder give one path; the socket name
    // is made from that path and must match between the instance and the command line.
    return folder.canonicalFilePath();
}

QString dataFile(const QString& name) {
    QStringList candidates;
    // applicationDirPath() needs the application object. A binary in /usr/bin gives
    // /usr/bin/../share/zaravu/newmsg.wav, which cleanPath() turns into
    // /usr/share/zaravu/newmsg.wav.
    if (QCoreApplication::instance() != nullptr) {
        candidates << QDir(QCoreApplication::applicationDirPath())
                          .filePath(QStringLiteral("../share/zaravu/") + name);
    }
    // The user's own data folder is where --user-folder works, not where
    // the program's data is installed.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& location :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // standardLocations() lists the writable location too, so it has to be left out by
        // comparison.
        if (location != own)
            candidates << QDir(location).filePath(QStringLiteral("zaravu/") + name);
    }
    candidates << QStringLiteral(":/cli/") + name;
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
    return {};
}

bool prepareUserFolder(const QString& folder, QString* error) {
    for (const QString& path :
         {folder, inFolder(folder, QStringLiteral("inbox")),
          inFolder(folder, QStringLiteral("outbox")), inFolder(folder, QStringLiteral("enviados")),
          inFolder(folder, QStringLiteral("chat"))}) {
        if (!QDir().mkpath(path)) {
            *error = QStringLiteral(
                         "No se puede crear la carpeta %1. Compruebe que puede "
                         "escribir en %2.")
                         .arg(path, QFileInfo(path).absolutePath());
            return false;
        }
    }
    // Which inbox messages are unread: kept only where the folder exists.
    const QString estado = inFolder(folder, QStringLiteral("estado"));
    if (!QDir().mkpath(estado)) {
        *error = QStringLiteral("No se puede crear la carpeta %1.").arg(estado);
        return false;
    }
    // The private channel's keys: the folder is the user's alone.
    const QString clave = inFolder(folder, QStringLiteral("clave"));
    if (!QFileInfo(clave).isDir()) {
        if (!QDir().mkpath(clave)) {
            *error = QStringLiteral("No se puede crear la carpeta %1.").arg(clave);
            return false;
        }
        QFile::setPermissions(clave, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    for (const Sound& sound : kSounds) {
        const QString name = QString::fromLatin1(sound.name);
        if (!copyIfMissing(dataFile(name),
                           inFolder(inFolder(folder, QString::fromLatin1(sound.folder)), name),
                           error))
            return false;
    }
    const QString users = inFolder(folder, QStringLiteral("users.cfg"));
    const std::vector<address_book::Entry> office =
        address_book::LoadUsers(office_book::systemPath());
    if (office.empty() || QFileInfo::exists(users))
        return copyIfMissing(dataFile(QStringLiteral("users.cfg.example")), users, error);
    QFile file(users);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(office_book::userCopy(office)) < 0 || !file.flush()) {
        *error = QStringLiteral(
                     "No se puede crear %1: %2. Compruebe que puede escribir en esa "
                     "carpeta.")
                     .arg(users, file.errorString());
        return false;
    }
    return true;
}

// The working directory belongs to the whole process, so a relative --dir must go through
// resolve() before this call.
bool enter(const QString& folder, QString* error) {
    if (QDir::setCurrent(folder)) return true;
    *error = QStringLiteral("No se puede trabajar en la carpeta %1: compruebe sus permisos.")
                 .arg(folder);
    return false;
}

QStringList startupNotes(const QString& folder, bool userFolder) {
    QStringList notes;
    const QString inbox = inFolder(folder, QStringLiteral("inbox"));
    const QString outbox = inFolder(folder, QStringLiteral("outbox"));
    if (!QFileInfo(inbox).isDir()) {
        notes << QStringLiteral(
                     "Falta la carpeta %1: sin ella no se guarda el correo que llega. "
                     "Créela (mkdir %1) o arranque con --user-folder.")
                     .arg(inbox);
    }
    if (!QFileInfo(outbox).isDir()) notes << folder_advice::outboxAdvice(folder);
    const QString users = inFolder(folder, QStringLiteral("users.cfg"));
    if (userFolder) {
        if (office_book::load({office_book::systemPath(), users}).empty())
            notes << folder_advice::emptyAddressBookAdvice(folder);
    } else if (!QFileInfo(users).isFile() || address_book::LoadUsers(users).empty()) {
        notes << folder_advice::emptyAddressBookAdvice(folder);
    }
    return notes;
}

}  // namespace work_folder
