#include "mail/FolderAdvice.h"

#include <QDir>
#include <QFileInfo>
#include <string>

namespace folder_advice {
namespace {

QString inFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

}  // namespace

QString outboxAdvice(const QString& folder) {
    const QString outbox = inFolder(folder, QStringLiteral("outbox"));
    return QStringLiteral(
               "Falta la carpeta %1: sin ella no se puede guardar ni enviar ningún "
               "correo. Créela (mkdir %1) o arranque con --user-folder.")
        .arg(outbox);
}

QString emptyAddressBookAdvice(const QString& folder) {
    const QString users = inFolder(folder, QStringLiteral("users.cfg"));
    const QString state = QFileInfo(users).isFile()
                              ? QStringLiteral(
                                    "La libreta de direcciones %1 no nombra ningún "
                                    "equipo.")
                              : QStringLiteral("No hay libreta de direcciones: falta %1.");
    return state.arg(users) +
           QStringLiteral(
               " Escriba en ella una línea por equipo: su dirección IPv4, un espacio "
               "y su nombre (por ejemplo «192.168.1.10 Sala Norte»), y guárdela: "
               "Zaravu la vuelve a leer en menos de un segundo.");
}

std::runtime_error notSaved(const std::runtime_error& error, const QString& checks) {
    const QString folder = QDir::currentPath();
    const QString advice = QFileInfo(QDir(folder).filePath(QStringLiteral("outbox"))).isDir()
                               ? checks.arg(folder)
                               : outboxAdvice(folder);
    return std::runtime_error(std::string(error.what()) + "\n\n" + advice.toStdString());
}

}  // namespace folder_advice
