#include "cli/LocalChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace local_channel {
namespace {

// The code of what --send refuses.
constexpr int kRefusedPayload = 2;

QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The uid of the process at the other end, -1 when it cannot be told.
long long peerUid(const QLocalSocket* socket) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                   &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

// Whether the peer runs as this process's user. The socket file is this
// user's only, but root passes file permissions: the peer's own
// credentials are what count.
bool sameUser(const QLocalSocket* socket) {
    return peerUid(socket) == geteuid();
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// What stands at `path` when it is not a socket of this user's; empty when
// nothing is there or it is one. A link is not followed.
QString foreignFile(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) return {};
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("%1 no es un enchufe local: no se usa ni se borra.").arg(path);
    if (info.st_uid != geteuid())
        return QStringLiteral(
                   "El enchufe local %1 es de otro usuario (uid %2): no se usa ni se "
                   "borra.")
            .arg(path)
            .arg(info.st_uid);
    return {};
}

// A folder only this user may enter: a real folder (not a link), this
// user's, with no rights for the group or others.
bool isPrivateFolder(const QString& path, struct stat* info) {
    return ::lstat(native(path).constData(), info) == 0 && S_ISDIR(info->st_mode) &&
           info->st_uid == geteuid() && (info->st_mode & 077) == 0;
}

}  // namespace

QString socketFolder(QString* error) {
    struct stat info {};
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime, &info)) return runtime;
    // The temporary folder is everyone's: the name is predictable, so it
    // is trusted only as a folder this user made, with mode 0700.
    QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("zaravu-%1").arg(geteuid()));
    if (::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("No se puede crear la carpeta del enchufe local %1: %2.")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (isPrivateFolder(folder, &info) && (info.st_mode & 0777) == 0700) return folder;
    if (error)
        *error = QStringLiteral(
                     "La carpeta del enchufe local %1 no es de este usuario con permisos 0700 "
                     "(otro usuario pudo crearla antes): no se usa, así que no se habla con un "
                     "Zaravu en marcha. Bórrela como administrador o defina XDG_RUNTIME_DIR.")
                     .arg(folder);
    return {};
}

QString socketName(const QString& canonicalFolder, QString* error) {
    const QString base = socketFolder(error);
    if (base.isEmpty()) return {};
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(base).filePath(
        QStringLiteral("zaravu-%1-%2").arg(geteuid()).arg(QString::fromLatin1(hash.left(16))));
}

CallResult call(const QString& socketName, const QJsonObject& request,
                const std::optional<QByteArray>& payload, int timeoutMs) {
    CallResult result;
    if (socketName.isEmpty()) return result;
    result.warning = foreignFile(socketName);
    if (!result.warning.isEmpty()) return result;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        const QLocalSocket::LocalSocketError error = socket.error();
        // No file, or a file nobody listens on (an instance that ended
        // without removing it): nobody is running.
        if (error == QLocalSocket::ServerNotFoundError ||
            error == QLocalSocket::ConnectionRefusedError)
            return result;
        result.kind = CallResult::Failed;
        result.error = QStringLiteral("No se puede hablar con el Zaravu en marcha (%1): %2")
                           .arg(socketName, socket.errorString());
        return result;
    }
    // Whoever listens must be this user: the request may hold a message.
    if (!sameUser(&socket)) {
        const long long uid = peerUid(&socket);
        socket.abort();
        result.warning = QStringLiteral(
                             "El enchufe local %1 lo atiende otro usuario (uid %2): no se le envía "
                             "nada.")
                             .arg(socketName)
                             .arg(uid);
        return result;
    }
    QJsonObject sent = request;
    if (payload) sent.insert(QStringLiteral("payloadBytes"), payload->size());
    socket.write(line(sent));
    if (payload) socket.write(*payload);
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    result.kind = CallResult::Failed;
    if (!reply.contains('\n')) {
        result.error = deadline.hasExpired()
                           ? QStringLiteral("El Zaravu en marcha no respondió a tiempo.")
                           : QStringLiteral("El Zaravu en marcha cerró la conexión sin responder.");
        return result;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply.left(reply.indexOf('\n')));
    if (!document.isObject()) {
        result.error = QStringLiteral("El Zaravu en marcha respondió algo ilegible.");
        return result;
    }
    result.kind = CallResult::Answered;
    result.reply = document.object();
    return result;
}

Server::Server(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &Server::acceptAll);
}

Server::~Server() {
    // The socket file goes with the instance.
    m_server->close();
}

CallResult callFolder(const QString& canonicalFolder, const QJsonObject& request,
                      QTextStream& warnings, const std::optional<QByteArray>& payload) {
    QString refusal;
    const QString name = socketName(canonicalFolder, &refusal);
    CallResult result;
    if (name.isEmpty())
        result.warning = refusal;
    else
        result = call(name, request, payload);
    if (!result.warning.isEmpty()) warnings << "zaravu: " << result.warning << Qt::endl;
    return result;
}

bool Server::listen(const QString& socketName, QString* error) {
    // Only called once this instance holds the ports, so a socket of this
    // user's found there is left over from an instance that is gone.
    const QString foreign = foreignFile(socketName);
    if (!foreign.isEmpty()) {
        *error = foreign + QStringLiteral(
                               " Un segundo arranque no mostrará esta ventana, ni llegarán "
                               "órdenes de zaravu --send.");
        return false;
    }
    QLocalServer::removeServer(socketName);
    if (m_server->listen(socketName)) {
        // Qt makes it 0700; a socket needs no execute right.
        ::chmod(native(m_server->fullServerName()).constData(), 0600);
        return true;
    }
    *error = QStringLiteral(
                 "No se puede abrir el enchufe local %1: %2. Un segundo arranque no "
                 "mostrará esta ventana, ni llegarán órdenes de zaravu --send.")
                 .arg(socketName, m_server->errorString());
    return false;
}

QString Server::fullServerName() const {
    return m_server->fullServerName();
}

QJsonObject Server::refusal(const QString& error, int code) {
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("error"), error}};
}

void Server::acceptAll() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) serve(socket);
}

void Server::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (m_open >= kMaxConnections) {
        answer(socket, refusal(QStringLiteral("Demasiadas conexiones a la vez: rechazada.")));
        return;
    }
    if (!sameUser(socket)) {
        answer(socket, refusal(QStringLiteral("Este Zaravu solo atiende a su propio usuario: "
                                              "conexión rechazada.")));
        return;
    }
    ++m_open;
    // What waits in the socket is bounded too, not only what a request holds.
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    auto incoming = std::make_shared<Incoming>();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        answer(socket, refusal(QStringLiteral("La petición no llegó completa en 10 segundos: "
                                              "rechazada.")));
    });
    deadline->start(kRequestTimeOutMs);
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, incoming] { readFrom(socket, *incoming); });
    if (socket->bytesAvailable() > 0) readFrom(socket, *incoming);
}

// What has come of one connection's request.
struct Server::Incoming {
    QByteArray line;
    std::optional<QJsonObject> request;  // once its line is in
    QByteArray payload;
    qsizetype payloadBytes = 0;
};

void Server::readFrom(QLocalSocket* socket, Incoming& incoming) {
    if (!incoming.request) {
        // Never more than the bound (and one byte to see it passed) is held.
        incoming.line += socket->read(kMaxRequest + 1 - incoming.line.size());
        const qsizetype end = incoming.line.indexOf('\n');
        if (end < 0 ? incoming.line.size() > kMaxRequest : end + 1 > kMaxRequest) {
            answer(socket, refusal(QStringLiteral("La petición pasa de 1 MiB: rechazada.")));
            return;
        }
        if (end < 0) return;
        const QJsonDocument document = QJsonDocument::fromJson(incoming.line.left(end));
        const QByteArray rest = incoming.line.mid(end + 1);
        incoming.line.clear();
        const QJsonValue op = document.object().value(QStringLiteral("op"));
        const QJsonValue size = document.object().value(QStringLiteral("payloadBytes"));
        const double bytes = size.toDouble(-1);
        if (!document.isObject() || !op.isString() ||
            (!size.isUndefined() &&
             (!size.isDouble() || bytes < 0 || bytes != std::floor(bytes)))) {
            answer(socket, refusal(QStringLiteral("Petición mal formada: se espera un objeto JSON "
                                                  "con «op» en una línea: rechazada.")));
            return;
        }
        if (bytes > static_cast<double>(kMaxPayload)) {
            answer(socket, refusal(QStringLiteral("El cuerpo pasa de 64 MiB: rechazado."),
                                   kRefusedPayload));
            return;
        }
        incoming.request = document.object();
        incoming.payloadBytes = size.isUndefined() ? 0 : static_cast<qsizetype>(bytes);
        // Grown as the bytes come, not reserved on the word of the request.
        incoming.payload = rest.left(incoming.payloadBytes);
    }
    incoming.payload += socket->read(incoming.payloadBytes - incoming.payload.size());
    if (incoming.payload.size() < incoming.payloadBytes) return;
    QJsonObject reply;
    try {
        reply = m_handler(*incoming.request, incoming.payload);
    } catch (const std::exception& error) {
        reply = refusal(QString::fromUtf8(error.what()));
    }
    incoming.payload = QByteArray();
    answer(socket, reply);
}

void Server::answer(QLocalSocket* socket, const QJsonObject& reply) {
    // One reply per connection: nothing more is read from it.
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    if (auto* deadline = socket->findChild<QTimer*>()) deadline->stop();
    socket->write(line(reply));
    socket->disconnectFromServer();  // after what is written has gone
}

}  // namespace local_channel
