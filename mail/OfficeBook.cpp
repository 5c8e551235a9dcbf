#include "mail/OfficeBook.h"

#include <utility>

#include "platform/Win1252.h"

namespace office_book {

namespace {

// A name of the book (Windows-1252 bytes, with the references a UTF-8 file
// gave to characters the code page lacks) as UTF-8 that reads back to the
// very same bytes: each reference becomes its character, and every other
// byte, a reference somebody escaped ("&amp;#321;") included, its own.
QByteArray utf8Of(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        char32_t code = 0;
        const qsizetype length = bytes.at(i) == '&' ? win1252::referenceAt(bytes.constData() + i,
                                                                           bytes.size() - i, &code)
                                                    : 0;
        if (length > 0) {
            // By hand: QString::fromUcs4() would drop a U+FEFF.
            if (QChar::requiresSurrogates(code)) {
                text += QChar(QChar::highSurrogate(code));
                text += QChar(QChar::lowSurrogate(code));
            } else {
                text += QChar(static_cast<char16_t>(code));
            }
            i += length - 1;
        } else {
            text += win1252::toUnicode(bytes.mid(i, 1));
        }
    }
    return text.toUtf8();
}

}  // namespace

QString systemPath() {
    const QString injected = qEnvironmentVariable(kPathVariable);
    // A variable that is set but empty counts as unset.
    return injected.isEmpty() ? QString::fromLatin1(kSystemPath) : injected;
}

QStringList sources(bool userFolder) {
    QStringList paths;
    if (userFolder) paths << systemPath();
    // A relative path, so it is looked up in the process's working directory.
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
        // A file that was already empty has nothing to lose; without this, a missing users.cfg
        // would be reported at every reading.
        if (before.entries.empty()) continue;
        for (const Source& after : now.sources)
            if (after.path == before.path && after.entries.empty()) return after.path;
    }
    return {};
}

QByteArray userCopy(const std::vector<address_book::Entry>& office) {
    // Spanish without accents, as the example of a new folder is, so that
    // it reads the same in any editor. The names are written as UTF-8, the
    // encoding of the desktop's editors, whatever the office's file was
    // saved as: the user edits this copy in them, and a book that is UTF-8
    // is read as such.
    QByteArray text =
        "# Libreta de direcciones propia de Zaravu. Zaravu lee primero la de la\n"
        "# oficina, /etc/zaravu/users.cfg, y despues esta: sus equipos van detras\n"
        "# de los de la oficina, como mucho 45 en total. Una linea de aqui con la\n"
        "# direccion de un equipo de la oficina da a ese equipo el nombre de aqui.\n"
        "# Cada linea: la direccion IPv4 del equipo (o su nombre en la red), un\n"
        "# espacio y el nombre con el que se muestra. Las lineas que empiezan por\n"
        "# \"#\" no cuentan. Zaravu la vuelve a leer menos de un segundo despues\n"
        "# de guardarla.\n"
        "# Los equipos de la oficina cuando se hizo este archivo (para dar otro\n"
        "# nombre a uno, quite el \"# \" del principio de su linea y cambie el\n"
        "# nombre):\n";
    for (const address_book::Entry& entry : office)
        text += "# " + utf8Of(entry.address) + ' ' + utf8Of(entry.name) + '\n';
    return text;
}

}  // namespace office_book
