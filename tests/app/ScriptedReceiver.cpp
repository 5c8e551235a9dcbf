/*
 * Two loopback listeners for tests of sending: one answers by script, the other leaves its callers
 * waiting. The first works through Qt signals, so a pair is read and answered only while its
 * thread's event loop turns. Each connection gathers bytes until a whole pair is in, records it,
 * then asks the script what to answer. The second needs no event loop, since the kernel alone
 * holds callers off once the constructor has filled the queue.
 */
#include "tests/app/ScriptedReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <memory>
#include <stdexcept>

ScriptedReceiver::ScriptedReceiver(Script script, const QHostAddress& address)
    : m_script(std::move(script)) {
    if (!m_server.listen(address, 0)) throw std::runtime_error("cannot listen on loopback");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) take(socket);
    });
}

void ScriptedReceiver::take(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Each field follows its length in four decimal digits. For "0009127.0.0.1" and
        // "0004hola", fromLength is 9, the second length starts at offset 13 and the pair is whole
        // at 8 + 9 + 4 = 21 bytes. The check for 17 bytes comes first, so that the second length
        // is never read half arrived.
        const int fromLength = buffer->left(4).toInt();
        if (buffer->size() < 8 + fromLength) return;
        const int textLength = buffer->mid(4 + fromLength, 4).toInt();
        if (buffer->size() < 8 + fromLength + textLength) return;
        const Pair pair{buffer->mid(4, fromLength), buffer->mid(8 + fromLength, textLength)};
        buffer->clear();
        pairs.push_back(pair);
        const Answer answer = m_script(static_cast<int>(pairs.size()) - 1, pair);
        if (answer.reset) {
            // A zero linger makes the close a reset.
            const linger abrupt{1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &abrupt, sizeof abrupt);
            socket->abort();
        } else {
            // Cut or padded to exactly 16 bytes; disconnectFromHost() closes only after the
            // pending bytes are written.
            socket->write(answer.reply.leftJustified(16, ' ', true));
            socket->disconnectFromHost();
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

namespace {

sockaddr_in addressOf(const char* address, quint16 port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    return where;
}

}  // namespace

SilentListener::SilentListener(const char* address, quint16 wantedPort) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = addressOf(address, wantedPort);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(m_listener, 0) != 0)
        throw std::runtime_error("cannot listen");
    // With wantedPort 0 the kernel picks the port; reading it back also gives the fillers below
    // their target.
    socklen_t length = sizeof where;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&where), &length);
    port = ntohs(where.sin_port);
    // A backlog of 0 holds one connection; with the queue full the kernel
    // drops every further connection request without an answer.
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        // Non-blocking: it stays queued, unaccepted.
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&where), sizeof where);
        m_fillers.push_back(filler);
    }
}

SilentListener::~SilentListener() {
    for (const int filler : m_fillers) ::close(filler);
    ::close(m_listener);
}
