#include "transport/NMMsg.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <optional>

#include "transport/PairListener.h"

namespace {

constexpr int kMaxField = 9999;
// A TimeOut of zero or less would mean no bound at all; use the mail value.
constexpr int kDefaultTimeOutMs = 20000;

QByteArray lengthPrefixed(const QByteArray& field) {
    return QByteArray::number(field.size()).rightJustified(4, '0') + field;
}

// One exchange, driven entirely by socket and timer events so that it goes on
// while the caller's event loop (or any loop nested inside it) runs.
class PostExchange {
public:
    enum class Outcome { Running, Replied, Failed };

    PostExchange(const QByteArray& host, quint16 port, QByteArray request, int timeOutMs,
                 int replyTimeOutMs, std::function<void()> onEnd)
        : m_request(std::move(request)),
          m_timeOutMs(timeOutMs),
          m_replyTimeOutMs(replyTimeOutMs),
          m_onEnd(std::move(onEnd)) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { timedOut(); });
        QObject::connect(&m_socket, &QTcpSocket::hostFound, [this] {
            m_stage = Stage::Connecting;
            m_timer.start(m_timeOutMs);
        });
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] { connected(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { readReply(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { closedByPeer(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) { failed(error); });
        m_timer.start(m_timeOutMs);
        // A dotted address goes straight to the connection, with no lookup.
        m_socket.connectToHost(QString::fromLatin1(host), port);
    }

    // The socket may still signal while it is torn down; nothing is left to do then.
    ~PostExchange() {
        m_tearingDown = true;
        m_timer.stop();
        m_socket.abort();
    }
    PostExchange(const PostExchange&) = delete;
    PostExchange& operator=(const PostExchange&) = delete;

    Outcome outcome() const { return m_outcome; }
    const QByteArray& reply() const { return m_reply; }
    const std::string& error() const { return m_error; }

private:
    enum class Stage { LookingUp, Connecting, Exchanging };

    void connected() {
        if (m_outcome != Outcome::Running || m_tearingDown) return;
        m_stage = Stage::Exchanging;
        m_timer.start(m_replyTimeOutMs);  // the wait for the reply has a bound of its own
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket.write(m_request);
        m_socket.flush();  // now, not on the next turn of the event loop
    }

    void readReply() {
        if (m_outcome != Outcome::Running || m_tearingDown) return;
        m_reply += m_socket.read(transport::kReplySize - m_reply.size());
        if (m_reply.size() == transport::kReplySize) end(Outcome::Replied);
    }

    void closedByPeer() {
        if (m_outcome != Outcome::Running || m_tearingDown) return;
        if (m_stage != Stage::Exchanging) return end(Outcome::Failed, "connection closed");
        readReply();
        if (m_outcome == Outcome::Running) end(Outcome::Replied);  // shorter or empty reply
    }

    void failed(QAbstractSocket::SocketError error) {
        if (m_outcome != Outcome::Running || m_tearingDown) return;
        // A server that closes before replying gives a short or empty reply.
        if (error == QAbstractSocket::RemoteHostClosedError && m_stage == Stage::Exchanging)
            return closedByPeer();
        end(Outcome::Failed, m_socket.errorString().toStdString());
    }

    void timedOut() {
        if (m_outcome != Outcome::Running || m_tearingDown) return;
        static constexpr const char* kWhat[] = {"the name did not resolve in time",
                                                "no connection in time", "no reply in time"};
        end(Outcome::Failed, kWhat[static_cast<int>(m_stage)]);
    }

    void end(Outcome outcome, std::string error = {}) {
        m_outcome = outcome;
        m_error = std::move(error);
        m_timer.stop();
        if (outcome == Outcome::Replied)
            m_socket.disconnectFromHost();  // the client closes first
        else
            m_socket.abort();
        m_onEnd();
    }

    QByteArray m_request;
    int m_timeOutMs;
    int m_replyTimeOutMs;
    std::function<void()> m_onEnd;
    QTcpSocket m_socket;
    QTimer m_timer;
    Stage m_stage = Stage::LookingUp;
    Outcome m_outcome = Outcome::Running;
    bool m_tearingDown = false;
    QByteArray m_reply;
    std::string m_error;
};

std::optional<QHostAddress> firstIPv4(const QList<QHostAddress>& addresses, bool skipLoopback) {
    for (const QHostAddress& address : addresses) {
        if (transport::dottedIPv4(address).isEmpty()) continue;
        if (skipLoopback && address.isLoopback()) continue;
        return address;
    }
    return std::nullopt;
}

}  // namespace

TNMMsg::TNMMsg(QObject* owner) : QObject(owner) {}

TNMMsg::~TNMMsg() = default;

QByteArray TNMMsg::PostIt(const QByteArray& text) {
    if (FromName.size() > kMaxField || text.size() > kMaxField)
        throw ESockError("a field is longer than 9999 bytes", SockErrorKind::FieldTooLong);
    if (Port <= 0 || Port > 65535) throw ESockError("no such port");
    const int timeOutMs = TimeOut > 0 ? TimeOut : kDefaultTimeOutMs;
    const int replyTimeOutMs = ReplyTimeOut > 0 ? ReplyTimeOut : timeOutMs;

    QEventLoop loop;
    bool ended = false;
    PostExchange exchange(Host, static_cast<quint16>(Port),
                          lengthPrefixed(FromName) + lengthPrefixed(text), timeOutMs,
                          replyTimeOutMs, [&] {
                              ended = true;
                              loop.exit();
                          });
    // The owner may be destroyed by a handler running inside the wait.
    const QPointer<TNMMsg> self(this);
    connect(this, &QObject::destroyed, &loop, [&loop] { loop.exit(); });
    // Returns at once, or early, when the program has been told to end.
    if (!ended) loop.exec();
    if (!self) throw EPostAborted("the message client was destroyed during the post");
    if (!ended) throw EPostAborted("the program is ending");
    if (exchange.outcome() == PostExchange::Outcome::Failed) throw ESockError(exchange.error());
    return exchange.reply();
}

namespace {

QByteArray lookUpLocalIP() {
    const QHostInfo own = QHostInfo::fromName(QHostInfo::localHostName());
    const std::optional<QHostAddress> named = firstIPv4(own.addresses(), false);
    if (named && !named->isLoopback()) return transport::dottedIPv4(*named);
    // The name gives loopback, or nothing: prefer an address others can reach.
    const std::optional<QHostAddress> other = firstIPv4(QNetworkInterface::allAddresses(), true);
    if (other) return transport::dottedIPv4(*other);
    if (named) return transport::dottedIPv4(*named);
    return "127.0.0.1";
}

// Mail asks for the own address once per message and the chat once per post;
// the lookup behind it may wait on the name service, on the user-interface
// thread. An answer is therefore kept for a few seconds.
constexpr qint64 kLocalIPMaxAgeMs = 10000;

}  // namespace

QByteArray TNMMsg::GetLocalIP() {
    static QMutex mutex;
    static QByteArray answer;
    static QElapsedTimer age;
    const QMutexLocker lock(&mutex);
    if (!age.isValid() || age.elapsed() >= kLocalIPMaxAgeMs) {
        answer = lookUpLocalIP();
        age.start();
    }
    return answer;
}
