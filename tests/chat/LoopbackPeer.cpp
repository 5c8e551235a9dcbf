/*
 * Each accepted socket gets its own buffer and answered flag, kept alive by the read handler, so a
 * pair that arrives in pieces is recorded once it is whole and later bytes on that connection are
 * read but bring no second reply.
 */
#include "tests/chat/LoopbackPeer.h"

#include <QTcpSocket>
#include <memory>

LoopbackPeer::LoopbackPeer(const QHostAddress& address, quint16 port, QObject* parent)
    : QObject(parent) {
    m_server.listen(address, port);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::accept);
}

void LoopbackPeer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++connections;
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered] {
            *buffer += socket->readAll();
            if (*answered) return;
            // Two fields, each four decimal digits and that many bytes.
            if (buffer->size() < 4) return;
            const int fromSize = buffer->left(4).toInt();
            // The second length can be read only after the first field: for "0003Ana0004hola" it
            // ends at byte 8 + 3 = 11, and the pair is whole at 8 + 3 + 4 = 15.
            if (buffer->size() < 8 + fromSize) return;
            const int textSize = buffer->mid(4 + fromSize, 4).toInt();
            if (buffer->size() < 8 + fromSize + textSize) return;
            *answered = true;
            Pair pair{buffer->mid(4, fromSize), buffer->mid(8 + fromSize, textSize)};
            pairs.push_back(pair);
            if (beforeReply) beforeReply(pair);
            socket->write(QByteArray("OK").leftJustified(16, ' '));
        });
    }
}
