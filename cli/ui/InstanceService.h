#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <vector>

#include "mail/AddressBook.h"

class Session;
namespace local_channel {
class Server;
}

// What the running instance does for the command line, on its local
// socket: show the window, take a message as a click on "&Enviar" does,
// send a chat line, report the address book and the outbox. Each request
// is answered at once; the transmission or the chat line follows it.
class InstanceService : public QObject {
    Q_OBJECT
public:
    explicit InstanceService(Session& session, QObject* parent = nullptr);

    bool listen(const QString& socketName, QString* error);
    QString fullServerName() const;

    // The reply to one request; public so that tests drive it without a socket.
    QJsonObject handle(const QJsonObject& request, const QByteArray& payload = {});

private:
    QJsonObject show();
    QJsonObject send(const QJsonObject& request, const QByteArray& payload);
    QJsonObject chat(const QJsonObject& request);
    QJsonObject queue(const QJsonObject& request);
    QJsonObject status() const;
    // The address book as the session holds it.
    std::vector<address_book::Entry> entries() const;

    Session& m_session;
    // Null once the session is gone: requests carried out later are bound
    // to it, so none reaches a session that has ended.
    QPointer<Session> m_alive;
    local_channel::Server* m_server = nullptr;
};
