#include "cli/LocalChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <exception>
#include <memory>

namespace local_channel {
namespace {

QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Whether the peer runs as this process's user. The socket file is this
// user's only, but root passes file permissions: the peer's own
// credentials are what count.
bool sameUser(const QLocalSocket* socket) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                   &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
}

}  // namespace

QString socketName(const QString& canonicalFolder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base =
        !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(base).filePath(
        QStringLiteral("zaravu-%1-%2").arg(geteuid()).arg(QString::fromLatin1(hash.left(16))));
}

CallResult call(const QString& socketName, const QJsonObject& request, int timeoutMs) {
    CallResult result;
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
    socket.write(line(request));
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

bool Server::listen(const QString& socketName, QString* error) {
    // Only called once this instance holds the ports, so a file found there
    // is left over from an instance that is gone.
    QLocalServer::removeServer(socketName);
    if (m_server->listen(socketName)) return true;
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
    auto buffer = std::make_shared<QByteArray>();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        answer(socket, refusal(QStringLiteral("La petición no llegó completa en 10 segundos: "
                                              "rechazada.")));
    });
    deadline->start(kRequestTimeOutMs);
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, buffer] { readFrom(socket, *buffer); });
    if (socket->bytesAvailable() > 0) readFrom(socket, *buffer);
}

void Server::readFrom(QLocalSocket* socket, QByteArray& buffer) {
    // Never more than the bound (and one byte to see it passed) is held.
    buffer += socket->read(kMaxRequest + 1 - buffer.size());
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (buffer.size() > kMaxRequest)
            answer(socket, refusal(QStringLiteral("La petición pasa de 1 MiB: rechazada.")));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(buffer.left(end));
    buffer.clear();
    if (!document.isObject() || !document.object().value(QStringLiteral("op")).isString()) {
        answer(socket, refusal(QStringLiteral("Petición mal formada: se espera un objeto JSON "
                                              "con «op» en una línea: rechazada.")));
        return;
    }
    QJsonObject reply;
    try {
        reply = m_handler(document.object());
    } catch (const std::exception& error) {
        reply = refusal(QString::fromUtf8(error.what()));
    }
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
