#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "transport/PairListener.h"

namespace bench {

// The other form the server's worker could take: the same exchange on raw
// sockets (accept4, the pair read at once, one send for the reply, the wait
// for the client's close), watched by socket notifiers in a QThread's event
// loop instead of epoll on a thread of its own. Pairs reach the owner's
// thread as they do in the product, through a PairQueue and one queued call
// per batch. For the figures only: it keeps none of the product's limits and
// deadlines, which would only add to its cost.
class NotifierServer : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const QByteArray& from, const QByteArray& msg)>;
    // deliver runs on the thread that makes the server.
    explicit NotifierServer(Deliver deliver);
    ~NotifierServer() override;
    NotifierServer(const NotifierServer&) = delete;
    NotifierServer& operator=(const NotifierServer&) = delete;

    quint16 port() const { return m_port; }

private:
    void deliverPending();

    Deliver m_deliver;
    std::shared_ptr<transport::PairQueue> m_queue;
    QThread m_thread;
    QObject* m_worker = nullptr;  // lives on m_thread
    quint16 m_port = 0;
};

}  // namespace bench
