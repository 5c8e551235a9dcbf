#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTextStream;

// The per-user local socket between a running instance and the command
// line: one request, one reply, each a JSON object on one line (UTF-8,
// ended by "\n"); the instance closes the connection after its reply.
// Requests are bounded and only the instance's own user is served.

namespace local_channel {

inline constexpr qsizetype kMaxRequest = 1024 * 1024;  // bytes, the "\n" included
// A request may be followed by a payload of "payloadBytes" bytes (a mail's
// body), which the request's own bound would not let through.
inline constexpr qsizetype kMaxPayload = qsizetype(64) << 20;
inline constexpr int kRequestTimeOutMs = 10000;  // for the whole request
inline constexpr int kMaxConnections = 16;

// The folder of this user's sockets: $XDG_RUNTIME_DIR when it is a folder
// of this user's that nobody else may enter, else "zaravu-<uid>" in the
// temporary folder, made with mode 0700 when missing. Empty with `error`
// set (Spanish) when that folder is not this user's own with mode 0700 (a
// link, or made first by someone else): no socket is used there then,
// since whoever made it could listen in this user's place.
QString socketFolder(QString* error);

// The socket of this user's instance on `canonicalFolder`: in
// socketFolder(), named from the uid and a hash of the folder's path, so
// each folder has its own. Empty with `error` set when there is no folder
// to trust.
QString socketName(const QString& canonicalFolder, QString* error = nullptr);

struct CallResult {
    enum Kind {
        NoInstance,  // nobody listens there
        Answered,    // `reply` holds the instance's answer
        Failed,      // `error` says why (Spanish)
    };
    Kind kind = NoInstance;
    QJsonObject reply;
    QString error;
    // Set with NoInstance when a socket was there but not this user's (its
    // file or the process listening on it): it was left alone, unused.
    QString warning;
};

// Sends one request, and `payload` after it when there is one (its size
// goes into the request as "payloadBytes"), and waits at most `timeoutMs`
// for its reply. Blocks;
// needs no event loop. Nothing is written to a socket whose file or whose
// listening process is not this user's.
CallResult call(const QString& socketName, const QJsonObject& request,
                const std::optional<QByteArray>& payload = std::nullopt, int timeoutMs = 10000);

// call() to the instance that runs in `canonicalFolder`. Why no socket
// could be used (one not this user's, a folder with no safe name) goes to
// `warnings` as a "zaravu: " line, as every command tells it.
CallResult callFolder(const QString& canonicalFolder, const QJsonObject& request,
                      QTextStream& warnings,
                      const std::optional<QByteArray>& payload = std::nullopt);

// The instance's side. Each request reaches the handler on the thread of
// the event loop; its result is the reply.
class Server : public QObject {
    Q_OBJECT
public:
    // Gets each request with the payload that followed it (empty without).
    using Handler =
        std::function<QJsonObject(const QJsonObject& request, const QByteArray& payload)>;
    explicit Server(Handler handler, QObject* parent = nullptr);
    ~Server() override;

    // Listens on `socketName`, readable and writable by this user only
    // (mode 0600); a socket file of this user's left by an instance that
    // ended without removing it is replaced, anything else there is left
    // alone. False with `error` set when it cannot listen.
    bool listen(const QString& socketName, QString* error);
    QString fullServerName() const;

    // A refusal reply.
    static QJsonObject refusal(const QString& error, int code = 1);

private:
    void acceptAll();
    void serve(QLocalSocket* socket);
    struct Incoming;
    void readFrom(QLocalSocket* socket, Incoming& incoming);
    static void answer(QLocalSocket* socket, const QJsonObject& reply);

    Handler m_handler;
    QLocalServer* m_server = nullptr;
    int m_open = 0;
};

}  // namespace local_channel
