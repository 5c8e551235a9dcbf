#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <functional>
#include <utility>
#include <vector>

// A mail receiver on loopback whose answer to each pair the test scripts:
// a 16-byte reply, or a reset in place of any reply. It reads both fields of
// a pair before it answers, as a real receiver does.
class ScriptedReceiver : public QObject {
    Q_OBJECT
public:
    using Pair = std::pair<QByteArray, QByteArray>;
    struct Answer {
        bool reset = false;
        QByteArray reply = "OK";  // padded with blanks to 16 bytes
    };
    // Called with the index of the pair among all received and the pair.
    using Script = std::function<Answer(int index, const Pair& pair)>;

    explicit ScriptedReceiver(Script script, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return m_server.serverPort(); }

    std::vector<Pair> pairs;

private:
    void take(QTcpSocket* socket);
    Script m_script;
    QTcpServer m_server;
};

// A listening socket whose accept queue is kept full and never taken: a
// connection to it is never answered, as to a machine that is off.
class SilentListener {
public:
    explicit SilentListener(const char* address = "127.0.0.1", quint16 port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    quint16 port = 0;

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
};
