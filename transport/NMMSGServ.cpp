#include "transport/NMMSGServ.h"

#include <QElapsedTimer>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "transport/PairListener.h"
#include "transport/Wire.h"

using transport::PairListener;
using transport::PairQueue;

namespace {
// How long one turn of the owner's event loop may spend handing out pairs:
// with the window's painting between two slices, a burst of chat lines
// leaves timers waiting some 10 to 12 ms with slices of 2 ms, up to 21 ms
// with 4 ms and 45 ms with 20 ms.
constexpr qint64 kDeliverySliceMs = 2;
}  // namespace

namespace transport {

ListenError::ListenError(quint16 port, int error)
    : std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                         std::strerror(error)),
      m_port(port) {}

}  // namespace transport

TNMMSGServ::TNMMSGServ(quint16 port, int timeOutMs, QObject* owner,
                       const transport::ServerLimits& limits)
    : QObject(owner),
      m_timeOutMs(timeOutMs),
      m_queue(std::make_shared<PairQueue>(limits.queueByteLimit)) {
    // The worker wakes this object through its event queue: an event posted
    // to an object being destroyed is dropped with it, and the destructor
    // stops the worker before anything else goes.
    m_listener = std::make_unique<PairListener>(m_queue, timeOutMs, limits, [this] {
        QMetaObject::invokeMethod(this, &TNMMSGServ::deliverPending, Qt::QueuedConnection);
    });
    // The listen happens, or fails, before the constructor returns.
    m_port = m_listener->listen(port);
    if (m_port == 0) throw transport::ListenError(port, errno);
}

TNMMSGServ::~TNMMSGServ() {
    // Stop the worker first: from then on nothing refers to this object, and
    // the pairs still queued are dropped with the queue.
    m_listener.reset();
}

quint16 TNMMSGServ::Port() const {
    return m_port;
}

int TNMMSGServ::TimeOut() const {
    return m_timeOutMs;
}

void TNMMSGServ::DecideReplyFor(const QByteArray& fromName) {
    m_queue->decideReplyFor(fromName);
}

void TNMMSGServ::SetReply(const QByteArray& reply16) {
    if (m_currentTicket == 0) return;
    m_reply = transport::paddedReply(reply16);
    m_replyGiven = true;
}

QByteArray TNMMSGServ::PeerAddress() const {
    return m_peer;
}

QByteArray TNMMSGServ::PeerFingerprint() const {
    return m_fingerprint;
}

transport::SecureListener::Route TNMMSGServ::SecureRoute() {
    return {m_queue, m_timeOutMs, [this] {
                QMetaObject::invokeMethod(this, &TNMMSGServ::deliverPending, Qt::QueuedConnection);
            }};
}

void TNMMSGServ::AttachSecure(std::weak_ptr<transport::SecureListener> listener) {
    m_secure = std::move(listener);
}

void TNMMSGServ::deliverPending() {
    // A handler that runs a nested event loop must not see the next pair
    // before it returns: the outer call delivers it afterwards.
    if (m_delivering) return;
    m_delivering = true;
    const QPointer<TNMMSGServ> self(this);
    const std::shared_ptr<PairQueue> queue = m_queue;
    QElapsedTimer busy;
    busy.start();
    while (std::optional<transport::ReceivedPair> pair = queue->pop()) {
        m_peer = pair->peer;
        m_fingerprint = pair->fingerprint;
        m_currentTicket = pair->replyTicket;
        m_replyGiven = false;
        if (pair->lost)
            emit OnPairLost(this);
        else
            emit OnMSG(this, pair->from, pair->msg);
        if (!self) return;  // the handler destroyed the server
        if (pair->replyTicket != 0) {
            const QByteArray reply = m_replyGiven ? m_reply : transport::paddedReply("ERROR");
            if ((pair->replyTicket & transport::kSecureTicketBit) == 0)
                m_listener->answer(pair->replyTicket, reply);
            else if (const auto secure = m_secure.lock())
                secure->answer(pair->replyTicket, reply);
        }
        m_currentTicket = 0;
        // A backlog is delivered in slices, so that the window goes on
        // painting and taking input during a burst; the rest follows in order.
        if (busy.elapsed() >= kDeliverySliceMs) {
            m_delivering = false;
            QMetaObject::invokeMethod(this, &TNMMSGServ::deliverPending, Qt::QueuedConnection);
            return;
        }
    }
    m_delivering = false;
}
