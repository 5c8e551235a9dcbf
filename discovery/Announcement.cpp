#include "discovery/Announcement.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QSysInfo>

#include "platform/Win1252.h"
#include "transport/SecureIdentity.h"

#ifndef ZARAVU_VERSION
#error "ZARAVU_VERSION comes from the project's version in CMake"
#endif

namespace announcement {
namespace {

// The longest text of at most `maxBytes` of UTF-8 that ends at a character's end.
QString cutUtf8(const QString& text, int maxBytes) {
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const QString character = pair ? text.mid(i, 2) : QString(text[i]);
        const int size = static_cast<int>(character.toUtf8().size());
        if (bytes + size > maxBytes) break;
        cut += character;
        bytes += size;
        if (pair) ++i;
    }
    return cut;
}

}  // namespace

QString instanceName(const QString& fullName, const QString& login, const QString& host) {
    QString person = fullName.section(QLatin1Char(','), 0, 0).trimmed();
    if (person.isEmpty()) person = login.trimmed();
    const QString machine = host.section(QLatin1Char('.'), 0, 0).trimmed();
    QString name = person;
    if (!machine.isEmpty())
        name = person.isEmpty() ? machine : person + QStringLiteral(" en ") + machine;
    return cutUtf8(printable(name, kMaxNameBytes * 4), kMaxNameBytes);
}

QString ownInstanceName() {
    QString fullName;
    QString login;
    if (const passwd* account = getpwuid(getuid()); account != nullptr) {
        fullName = QString::fromLocal8Bit(account->pw_gecos != nullptr ? account->pw_gecos : "");
        login = QString::fromLocal8Bit(account->pw_name != nullptr ? account->pw_name : "");
    }
    if (login.isEmpty()) login = qEnvironmentVariable("USER");
    return instanceName(fullName, login, QSysInfo::machineHostName());
}

QByteArrayList txtRecords(const QByteArray& fingerprint) {
    QByteArrayList records{QByteArrayLiteral("version=" ZARAVU_VERSION)};
    if (!fingerprint.isEmpty()) records << "huella=" + fingerprint;
    return records;
}

bool optedOut(const QStringList& books) {
    for (const QString& path : books) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        // A book is small (45 entries), but a file named so may not be one.
        for (qsizetype read = 0; !file.atEnd() && read < 1024 * 1024;) {
            const QByteArray line = file.readLine(4096);
            read += line.size();
            if (line.trimmed() == kOptOutLine) return true;
        }
    }
    return false;
}

QString printable(const QString& text, int maxBytes) {
    QString kept;
    for (const QChar c : text)
        if (c.isPrint() || c.isSurrogate()) kept += c;
    return cutUtf8(kept.simplified(), maxBytes);
}

std::optional<Peer> peerOf(const QString& name, const QString& address, const QByteArrayList& txt) {
    const QHostAddress host(address);
    if (host.protocol() != QAbstractSocket::IPv4Protocol) return std::nullopt;
    Peer peer;
    peer.address = host.toString().toLatin1();
    peer.name = printable(name, kMaxNameBytes);
    // The first record of a key counts, as DNS-SD says.
    bool versionSeen = false;
    bool fingerprintSeen = false;
    for (const QByteArray& record : txt) {
        if (record.startsWith("version=") && !versionSeen) {
            versionSeen = true;
            QByteArray version = record.mid(8, kMaxVersionBytes);
            for (char& c : version)
                if (c < 0x21 || c > 0x7E) c = '?';
            peer.version = version;
        } else if (record.startsWith("huella=") && !fingerprintSeen) {
            fingerprintSeen = true;
            QByteArray normal;
            if (secure_identity::parseFingerprint(record.mid(7), &normal))
                peer.fingerprint = normal;
        }
    }
    return peer;
}

QString refusalToAdd(const std::vector<address_book::Entry>& book, const QByteArray& address) {
    for (const address_book::Entry& entry : book)
        if (entry.address == address)
            return QStringLiteral("%1 ya está en la libreta.").arg(QString::fromLatin1(address));
    if (static_cast<int>(book.size()) >= address_book::kMaxEntries)
        return QStringLiteral("La libreta ya tiene %1 equipos, los que caben.")
            .arg(address_book::kMaxEntries);
    return {};
}

QByteArray bookLine(const QByteArray& address, const QString& name) {
    QByteArray shown = win1252::fromUnicode(printable(name, kMaxNameBytes));
    if (shown.isEmpty()) shown = address;
    // Read in one piece with its line end: at most 198 bytes before it.
    QByteArray line = address + ' ' + shown;
    return line.left(address_book::kReadChunk - 1);
}

bool appendToBook(const QString& path, const QByteArray& line, QString* error) {
    QFile file(path);
    QByteArray tail;
    bool crlf = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.read(1024 * 1024);
        crlf = content.contains("\r\n");
        if (!content.isEmpty() && !content.endsWith('\n')) tail = crlf ? "\r\n" : "\n";
        file.close();
    }
    const QByteArray end = crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    const QByteArray bytes = tail + line + end;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        *error = QStringLiteral("No se puede escribir en %1: %2.").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace announcement
