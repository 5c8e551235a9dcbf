#include "transport/NMMSGServ.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <stdexcept>
#include <string>

#include "transport/PairListener.h"

using transport::PairListener;
using transport::PairQueue;

namespace {
// How long one turn of the owner's event loop may spend handing out pairs.
constexpr qint64 kDeliverySliceMs = 20;
}  // namespace

void TNMMSGServ::ThreadStopper::operator()(QThread* thread) const {
    thread->quit();
    thread->wait();
    delete thread;
}

TNMMSGServ::TNMMSGServ(quint16 port, int timeOutMs, QObject* owner)
    : QObject(owner),
      m_timeOutMs(timeOutMs),
      m_queue(std::make_shared<PairQueue>()),
      m_thread(new QThread) {
    m_thread->setObjectName(QStringLiteral("TNMMSGServ:%1").arg(port));
    m_listener = new PairListener(m_queue, timeOutMs);
    m_listener->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_listener, &QObject::deleteLater);
    connect(m_listener, &PairListener::pairsWaiting, this, &TNMMSGServ::deliverPending,
            Qt::QueuedConnection);
    m_thread->start();
    // The socket must be made on the worker thread, and the listen must have
    // happened (or failed) before the constructor returns.
    QMetaObject::invokeMethod(
        m_listener, [this, port] { m_port = m_listener->listen(port); },
        Qt::BlockingQueuedConnection);
    // The message is the user's: another instance most likely holds the port.
    if (m_port == 0)
        throw std::runtime_error("No se puede escuchar en el puerto " + std::to_string(port) +
                                 ": \u00bfhay otro Zaravu en marcha en este equipo?");
}

TNMMSGServ::~TNMMSGServ() {
    // Stop the worker first: from then on nothing refers to this object, and
    // the pairs still queued are dropped with the queue.
    m_thread.reset();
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
        m_currentTicket = pair->replyTicket;
        m_replyGiven = false;
        emit OnMSG(this, pair->from, pair->msg);
        if (!self) return;  // the handler destroyed the server
        if (pair->replyTicket != 0) {
            const QByteArray reply = m_replyGiven ? m_reply : transport::paddedReply("ERROR");
            QMetaObject::invokeMethod(
                m_listener,
                [listener = m_listener, ticket = pair->replyTicket, reply] {
                    listener->answer(ticket, reply);
                },
                Qt::QueuedConnection);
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
