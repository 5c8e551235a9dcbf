#include "mail/OfficeBook.h"

#include <utility>

namespace office_book {

QString systemPath() {
    const QString injected = qEnvironmentVariable(kPathVariable);
    return injected.isEmpty() ? QString::fromLatin1(kSystemPath) : injected;
}

QStringList sources(bool userFolder) {
    QStringList paths;
    if (userFolder) paths << systemPath();
    paths << QStringLiteral("users.cfg");
    return paths;
}

Reading read(const QStringList& paths) {
    Reading reading;
    for (const QString& path : paths) {
        address_book::FileBook file = address_book::readUsers(path);
        reading.sources.push_back({path, std::move(file.entries), file.tooLarge});
        reading.book = address_book::merge(reading.book, reading.sources.back().entries);
    }
    return reading;
}

QString tooLargeSource(const Reading& reading) {
    for (const Source& source : reading.sources)
        if (source.tooLarge) return source.path;
    return {};
}

std::vector<address_book::Entry> load(const QStringList& paths) {
    return read(paths).book;
}

QString lostSource(const Reading& previous, const Reading& now) {
    for (const Source& before : previous.sources) {
        if (before.entries.empty()) continue;
        for (const Source& after : now.sources)
            if (after.path == before.path && after.entries.empty()) return after.path;
    }
    return {};
}

QByteArray userCopy(const std::vector<address_book::Entry>& office) {
    // Spanish without accents, as the example of a new folder is, so that
    // it reads the same in any editor.
    QByteArray text =
        "# Libreta de direcciones propia de Zaravu. Zaravu lee primero la de la\n"
        "# oficina, /etc/zaravu/users.cfg, y despues esta: sus equipos van detras\n"
        "# de los de la oficina, como mucho 45 en total. Una linea de aqui con la\n"
        "# direccion de un equipo de la oficina da a ese equipo el nombre de aqui.\n"
        "# Cada linea: la direccion IPv4 del equipo (o su nombre en la red), un\n"
        "# espacio y el nombre con el que se muestra. Las lineas que empiezan por\n"
        "# \"#\" no cuentan. Zaravu la vuelve a leer unos segundos despues de\n"
        "# guardarla.\n"
        "# Los equipos de la oficina cuando se hizo este archivo (para dar otro\n"
        "# nombre a uno, quite el \"# \" del principio de su linea y cambie el\n"
        "# nombre):\n";
    for (const address_book::Entry& entry : office)
        text += "# " + entry.address + ' ' + entry.name + '\n';
    return text;
}

}  // namespace office_book
