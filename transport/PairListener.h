#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace transport {

// The fixed bounds of the server side of an exchange.
inline constexpr int kMaxConnections = 1024;
inline constexpr int kExchangeLimitMs = 10000;  // both fields must be in by then
inline constexpr int kLingerMs = 10000;         // after the reply, the client closes first
inline constexpr int kDecisionLimitMs = 5000;   // a deferred reply is given by then
inline constexpr qsizetype kQueueByteLimit = 64 * 1024 * 1024;  // undelivered pairs
inline constexpr int kReplySize = 16;

QByteArray paddedReply(const QByteArray& text);      // blanks to 16 bytes, or cut
QByteArray dottedIPv4(const QHostAddress& address);  // "" when not IPv4

struct ReceivedPair {
    QByteArray from;
    QByteArray msg;
    QByteArray peer;
    quint64 replyTicket = 0;  // non-zero: the worker waits for the owner's reply
};

// Hands completed pairs from the worker thread to the owner's thread, in
// completion order. The consumer is woken only when the queue was idle, so a
// flood costs one wake per batch, not one per pair.
class PairQueue {
public:
    enum class Push { Woken, Queued, Refused };
    Push push(ReceivedPair pair);
    std::optional<ReceivedPair> pop();

    void decideReplyFor(const QByteArray& fromName);
    bool isDecided(const QByteArray& fromName) const;

private:
    mutable std::mutex m_mutex;
    std::deque<ReceivedPair> m_pairs;
    qsizetype m_bytes = 0;
    bool m_wakePending = false;
    QSet<QByteArray> m_decided;
};

class PairConnection;

// Lives on the server's worker thread: the listening socket and every
// connection are created and served there, so replies never wait for the
// owner's thread.
class PairListener : public QObject {
    Q_OBJECT
public:
    PairListener(std::shared_ptr<PairQueue> queue, int timeOutMs);
    ~PairListener() override;

    // Run on the worker thread. Returns the port listened on, 0 on failure.
    quint16 listen(quint16 port);
    // Answers a deferred pair (from the owner's thread, queued).
    void answer(quint64 ticket, const QByteArray& reply16);

signals:
    void pairsWaiting();

private:
    friend class PairConnection;
    void acceptPending();
    void completed(PairConnection* connection, ReceivedPair pair);
    void forget(PairConnection* connection);

    std::shared_ptr<PairQueue> m_queue;
    int m_timeOutMs;
    QTcpServer* m_server = nullptr;
    int m_connections = 0;
    quint64 m_lastTicket = 0;
    QHash<quint64, PairConnection*> m_waitingForReply;
};

// One accepted connection: reads four digits and that many bytes, twice;
// replies; lingers until the client closes.
class PairConnection : public QObject {
    Q_OBJECT
public:
    PairConnection(QTcpSocket* socket, PairListener* listener, int timeOutMs);
    ~PairConnection() override;

    void reply(const QByteArray& reply16);
    void awaitDecision(quint64 ticket);
    quint64 ticket() const { return m_ticket; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Stage { FromLength, From, MsgLength, Msg, Deciding, Replied };
    void readAvailable();
    void drop();
    bool takeLength(const QByteArray& digits);
    void armSilenceTimer();

    QTcpSocket* m_socket;
    PairListener* m_listener;
    int m_timeOutMs;
    Stage m_stage = Stage::FromLength;
    QByteArray m_field;
    int m_need = 4;
    ReceivedPair m_pair;
    quint64 m_ticket = 0;
    QElapsedTimer m_started;
    QBasicTimer m_timer;
    bool m_dropped = false;
};

}  // namespace transport
