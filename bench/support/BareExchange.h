#pragma once
// The baseline of the transport's figures: one exchange (two fields out,
// 16 bytes back) done with blocking POSIX calls on loopback, nothing more.

#include <netinet/in.h>

#include <QByteArray>
#include <QtGlobal>
#include <thread>

namespace bench {

// A field as it goes on the wire: four digits of length, then the bytes.
QByteArray field(const QByteArray& bytes);

// A TCP socket with Nagle's delay off; flags such as SOCK_NONBLOCK go with its type.
int noDelaySocket(int flags = 0);

// The loopback address at port (0: any free port, for a listener).
sockaddr_in loopbackAddress(quint16 port);

// Reads exactly n bytes from a blocking socket; false once it ends early.
bool readExactly(int fd, char* buffer, int n);

// One exchange as a bare client to a loopback port: connect, send both
// fields, read the 16 bytes of the reply into reply, close: with a reset by
// default, as TNMMsg closes, so that the two are compared like with like;
// closeAbortively false closes with FIN instead.
bool barePost(quint16 port, const QByteArray& request, char* reply, bool closeAbortively = true);
// The same to any address; closeAbortively: with a reset, as PostIt closes,
// so that no TIME_WAIT socket stays behind.
bool barePostTo(const sockaddr_in& address, const QByteArray& request, char* reply,
                bool closeAbortively);

// A listener on a free loopback port that answers every exchange "OK" padded
// to 16 bytes, on its own thread (inline) or on a thread per connection.
class BareServer {
public:
    explicit BareServer(bool threadPerConnection = false);
    ~BareServer();
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    quint16 port = 0;

private:
    int m_fd = -1;
    std::thread m_thread;
};

}  // namespace bench
