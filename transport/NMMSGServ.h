#pragma once

#include <QByteArray>
#include <QObject>
#include <memory>
#include <stdexcept>

#include "transport/SecureListener.h"
#include "transport/ServerLimits.h"

namespace transport {
class PairListener;
class PairQueue;

// The port could not be listened on (most likely another instance has it).
class ListenError : public std::runtime_error {
public:
    ListenError(quint16 port, int error);
    quint16 port() const { return m_port; }

private:
    quint16 m_port;
};
}  // namespace transport

// The message server: listens on all local IPv4 addresses from construction
// until destruction, reads pairs on a worker thread of its own, replies, and
// raises OnMSG on the owner's thread, one pair at a time, in completion order.
class TNMMSGServ : public QObject {
    Q_OBJECT
public:
    // Listens at once; throws transport::ListenError when the port cannot be
    // had. Port 0 takes a free port (Port() tells which).
    TNMMSGServ(quint16 port, int timeOutMs, QObject* owner = nullptr,
               const transport::ServerLimits& limits = {});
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
    // The peer's key of the pair being delivered when it came over the
    // private channel ("SHA256:hex"); empty for the plain wire.
    QByteArray PeerFingerprint() const;

    // Where the private channel's listener puts this server's pairs. Its
    // owner stops that listener before this server goes.
    transport::SecureListener::Route SecureRoute();
    // The listener that answers this server's deferred private pairs.
    void AttachSecure(std::weak_ptr<transport::SecureListener> listener);

signals:
    void OnMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
    // A pair from PeerAddress() (over the channel PeerFingerprint() names)
    // was turned away or given up on before it was taken: its client got
    // a reset or "ERROR". Raised in order with OnMSG, so a handler knows
    // which of that peer's pairs the lost one came among.
    void OnPairLost(QObject* Sender);

private:
    void deliverPending();

    quint16 m_port = 0;
    int m_timeOutMs;
    std::shared_ptr<transport::PairQueue> m_queue;
    std::unique_ptr<transport::PairListener> m_listener;  // owns the worker thread
    bool m_delivering = false;
    QByteArray m_peer;
    QByteArray m_fingerprint;
    std::weak_ptr<transport::SecureListener> m_secure;
    quint64 m_currentTicket = 0;
    QByteArray m_reply;
    bool m_replyGiven = false;
};
