#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

class QThread;
namespace transport {
class PairListener;
class PairQueue;
}  // namespace transport

// The message server: listens on all local IPv4 addresses from construction
// until destruction, reads pairs on a worker thread of its own, replies, and
// raises OnMSG on the owner's thread, one pair at a time, in completion order.
class TNMMSGServ : public QObject {
    Q_OBJECT
public:
    // Listens at once; throws std::runtime_error when the port cannot be had.
    // Port 0 takes a free port (Port() tells which).
    TNMMSGServ(quint16 port, int timeOutMs, QObject* owner = nullptr);
    ~TNMMSGServ() override;

    quint16 Port() const;
    int TimeOut() const;
    int ReportLevel = 0;

    // Pairs whose from-name is this are answered only after their handler has
    // run, with what the handler gave to SetReply (or a reply without "OK").
    void DecideReplyFor(const QByteArray& fromName);
    // Called from an OnMSG handler of such a pair.
    void SetReply(const QByteArray& reply16);

    // The TCP peer address (dotted IPv4) of the pair being delivered.
    QByteArray PeerAddress() const;

signals:
    void OnMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);

private:
    struct ThreadStopper {
        void operator()(QThread* thread) const;
    };
    void deliverPending();

    quint16 m_port = 0;
    int m_timeOutMs;
    std::shared_ptr<transport::PairQueue> m_queue;
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    transport::PairListener* m_listener = nullptr;  // lives on m_thread, deleted as it ends
    bool m_delivering = false;
    QByteArray m_peer;
    quint64 m_currentTicket = 0;
    QByteArray m_reply;
    bool m_replyGiven = false;
};
