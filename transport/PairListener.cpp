#include "transport/PairListener.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>

namespace transport {

namespace {
// A failed accept (out of descriptors) pauses the server; try again soon.
constexpr int kAcceptRetryMs = 100;
// Room for a burst of connection attempts while the worker is busy.
constexpr int kListenBacklog = 256;
// Bytes past the pair are read and thrown away; this bounds what Qt buffers.
constexpr qint64 kSocketReadBuffer = 16 * 1024;
}  // namespace

QByteArray paddedReply(const QByteArray& text) {
    return text.left(kReplySize).leftJustified(kReplySize, ' ');
}

QByteArray dottedIPv4(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ip = address.toIPv4Address(&isIPv4);  // also unmaps ::ffff:a.b.c.d
    if (!isIPv4) return {};
    return QByteArray::number(ip >> 24) + '.' + QByteArray::number((ip >> 16) & 0xff) + '.' +
           QByteArray::number((ip >> 8) & 0xff) + '.' + QByteArray::number(ip & 0xff);
}

// --- PairQueue -----------------------------------------------------------

PairQueue::Push PairQueue::push(ReceivedPair pair) {
    const qsizetype size = pair.from.size() + pair.msg.size();
    std::lock_guard lock(m_mutex);
    if (m_bytes + size > kQueueByteLimit) return Push::Refused;
    m_bytes += size;
    m_pairs.push_back(std::move(pair));
    if (m_wakePending) return Push::Queued;
    m_wakePending = true;
    return Push::Woken;
}

std::optional<ReceivedPair> PairQueue::pop() {
    std::lock_guard lock(m_mutex);
    if (m_pairs.empty()) {
        m_wakePending = false;
        return std::nullopt;
    }
    ReceivedPair pair = std::move(m_pairs.front());
    m_pairs.pop_front();
    m_bytes -= pair.from.size() + pair.msg.size();
    return pair;
}

void PairQueue::decideReplyFor(const QByteArray& fromName) {
    std::lock_guard lock(m_mutex);
    m_decided.insert(fromName);
}

bool PairQueue::isDecided(const QByteArray& fromName) const {
    std::lock_guard lock(m_mutex);
    return m_decided.contains(fromName);
}

// --- PairListener --------------------------------------------------------

PairListener::PairListener(std::shared_ptr<PairQueue> queue, int timeOutMs)
    : m_queue(std::move(queue)), m_timeOutMs(timeOutMs) {}

PairListener::~PairListener() {
    // Connections report to this object as they go, so they go first.
    qDeleteAll(findChildren<PairConnection*>(Qt::FindDirectChildrenOnly));
}

quint16 PairListener::listen(quint16 port) {
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(kMaxConnections);
    m_server->setListenBacklogSize(kListenBacklog);
    if (!m_server->listen(QHostAddress::AnyIPv4, port)) return 0;
    connect(m_server, &QTcpServer::newConnection, this, &PairListener::acceptPending);
    connect(m_server, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(kAcceptRetryMs, m_server,
                           [server = m_server] { server->resumeAccepting(); });
    });
    return m_server->serverPort();
}

void PairListener::acceptPending() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (m_connections >= kMaxConnections) {
            socket->abort();
            delete socket;
            continue;
        }
        ++m_connections;
        new PairConnection(socket, this, m_timeOutMs);
    }
}

void PairListener::completed(PairConnection* connection, ReceivedPair pair) {
    const bool deferred = m_queue->isDecided(pair.from);
    if (deferred) {
        pair.replyTicket = ++m_lastTicket;
        m_waitingForReply.insert(pair.replyTicket, connection);
        connection->awaitDecision(pair.replyTicket);
    } else {
        // Answered before the owner sees the pair, so a busy owner never
        // delays a peer.
        connection->reply(paddedReply("OK"));
    }
    const quint64 ticket = pair.replyTicket;
    switch (m_queue->push(std::move(pair))) {
        case PairQueue::Push::Woken:
            emit pairsWaiting();
            break;
        case PairQueue::Push::Queued:
            break;
        case PairQueue::Push::Refused:
            // The owner is far behind; a deferred pair is refused outright, an
            // answered one is lost like a pair whose connection broke.
            if (deferred) {
                m_waitingForReply.remove(ticket);
                connection->reply(paddedReply("ERROR"));
            }
            break;
    }
}

void PairListener::answer(quint64 ticket, const QByteArray& reply16) {
    PairConnection* connection = m_waitingForReply.take(ticket);
    if (connection) connection->reply(reply16);
}

void PairListener::forget(PairConnection* connection) {
    --m_connections;
    if (connection->ticket() != 0) m_waitingForReply.remove(connection->ticket());
}

// --- PairConnection ------------------------------------------------------

PairConnection::PairConnection(QTcpSocket* socket, PairListener* listener, int timeOutMs)
    : QObject(listener), m_socket(socket), m_listener(listener), m_timeOutMs(timeOutMs) {
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    m_pair.peer = dottedIPv4(m_socket->peerAddress());
    m_started.start();
    connect(m_socket, &QTcpSocket::readyRead, this, &PairConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &PairConnection::drop);
    armSilenceTimer();
    // Bytes that came with the connection are already waiting.
    if (m_socket->bytesAvailable() > 0) readAvailable();
}

PairConnection::~PairConnection() {
    m_listener->forget(this);
}

void PairConnection::armSilenceTimer() {
    const qint64 leftOfExchange = kExchangeLimitMs - m_started.elapsed();
    const qint64 wait = std::max<qint64>(0, std::min<qint64>(m_timeOutMs, leftOfExchange));
    m_timer.start(static_cast<int>(wait), Qt::PreciseTimer, this);
}

bool PairConnection::takeLength(const QByteArray& digits) {
    int length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + (c - '0');
    }
    m_need = length;
    return true;
}

void PairConnection::readAvailable() {
    if (m_dropped) return;
    if (m_stage == Stage::Deciding || m_stage == Stage::Replied) {
        m_socket->readAll();  // nothing more belongs to the exchange
        return;
    }
    bool progressed = false;
    while (m_stage != Stage::Deciding && m_stage != Stage::Replied) {
        if (m_field.size() < m_need) {
            const QByteArray chunk = m_socket->read(m_need - m_field.size());
            if (chunk.isEmpty()) break;
            m_field += chunk;
            progressed = true;
            if (m_field.size() < m_need) break;
        }
        switch (m_stage) {
            case Stage::FromLength:
            case Stage::MsgLength:
                if (!takeLength(m_field)) {
                    drop();
                    return;
                }
                m_stage = m_stage == Stage::FromLength ? Stage::From : Stage::Msg;
                break;
            case Stage::From:
                m_pair.from = m_field;
                m_need = 4;
                m_stage = Stage::MsgLength;
                break;
            case Stage::Msg:
                m_pair.msg = m_field;
                m_stage = Stage::Deciding;  // until the listener replies or defers
                m_field.clear();
                m_timer.stop();
                m_listener->completed(this, std::move(m_pair));
                return;
            default:
                break;
        }
        m_field.clear();
    }
    if (progressed) armSilenceTimer();
}

void PairConnection::awaitDecision(quint64 ticket) {
    m_ticket = ticket;
    m_timer.start(kDecisionLimitMs, Qt::CoarseTimer, this);
}

void PairConnection::reply(const QByteArray& reply16) {
    if (m_dropped || m_stage == Stage::Replied) return;
    m_stage = Stage::Replied;
    m_ticket = 0;
    m_socket->write(reply16);
    m_socket->flush();  // before the owner is woken, not on the next turn of the loop
    m_timer.start(kLingerMs, Qt::CoarseTimer, this);
    if (m_socket->bytesAvailable() > 0) m_socket->readAll();
}

void PairConnection::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QObject::timerEvent(event);
    m_timer.stop();
    if (m_stage == Stage::Deciding && m_ticket != 0) {
        const quint64 ticket = m_ticket;
        m_listener->m_waitingForReply.remove(ticket);
        reply(paddedReply("ERROR"));
        return;
    }
    drop();  // silence, the exchange limit, or the linger after the reply
}

void PairConnection::drop() {
    if (m_dropped) return;
    m_dropped = true;
    m_timer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    deleteLater();
}

}  // namespace transport
