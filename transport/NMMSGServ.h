#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

// The message server: listens on all local IPv4 addresses from construction
// until destruction, reads pairs on a worker thread of its own, replies, and
// raises OnMSG on the owner's thread, one pair at a time, in completion order.
class TNMMSGServ : public QObject {
    Q_OBJECT
public:
    // Listens at once; throws std::runtime_error when the port cannot be had.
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
};
