#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <functional>
#include <vector>

// Another instance's chat server as the sending loop meets it: listens on one
// loopback address (127.0.0.N) and port, reads each pair, runs the test's
// hook, then replies "OK" padded to 16 bytes. Runs on the test's thread, so
// it is served by the event loop that a waiting post keeps running.
class LoopbackPeer : public QObject {
    Q_OBJECT
public:
    struct Pair {
        QByteArray from;
        QByteArray text;
    };

    LoopbackPeer(const QHostAddress& address, quint16 port, QObject* parent = nullptr);

    bool listening() const { return m_server.isListening(); }

    std::vector<Pair> pairs;
    int connections = 0;                           // accepted so far
    std::function<void(const Pair&)> beforeReply;  // runs inside the post's wait

private:
    void accept();

    QTcpServer m_server;
};
