#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

// The per-user local socket between a running instance and the command
// line: one request, one reply, each a JSON object on one line (UTF-8,
// ended by "\n"); the instance closes the connection after its reply.
// Requests are bounded and only the instance's own user is served.
namespace local_channel {

inline constexpr qsizetype kMaxRequest = 1024 * 1024;  // bytes, the "\n" included
inline constexpr int kRequestTimeOutMs = 10000;        // for the whole request
inline constexpr int kMaxConnections = 16;

// The socket of this user's instance on `canonicalFolder`: in
// $XDG_RUNTIME_DIR (else the temporary folder), named from the uid and a
// hash of the folder's path, so each folder has its own.
QString socketName(const QString& canonicalFolder);

struct CallResult {
    enum Kind {
        NoInstance,  // nobody listens there
        Answered,    // `reply` holds the instance's answer
        Failed,      // `error` says why (Spanish)
    };
    Kind kind = NoInstance;
    QJsonObject reply;
    QString error;
};

// Sends one request and waits at most `timeoutMs` for its reply. Blocks;
// needs no event loop.
CallResult call(const QString& socketName, const QJsonObject& request, int timeoutMs = 10000);

// The instance's side. Each request reaches the handler on the thread of
// the event loop; its result is the reply.
class Server : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QJsonObject(const QJsonObject& request)>;
    explicit Server(Handler handler, QObject* parent = nullptr);
    ~Server() override;

    // Listens on `socketName`, readable and writable by this user only;
    // a socket file left by an instance that ended without removing it is
    // replaced. False with `error` set when it cannot listen.
    bool listen(const QString& socketName, QString* error);
    QString fullServerName() const;

    // A refusal reply.
    static QJsonObject refusal(const QString& error, int code = 1);

private:
    void acceptAll();
    void serve(QLocalSocket* socket);
    void readFrom(QLocalSocket* socket, QByteArray& buffer);
    static void answer(QLocalSocket* socket, const QJsonObject& reply);

    Handler m_handler;
    QLocalServer* m_server = nullptr;
    int m_open = 0;
};

}  // namespace local_channel
