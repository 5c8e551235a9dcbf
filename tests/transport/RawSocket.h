#pragma once

#include <QByteArray>
#include <memory>
#include <optional>
#include <vector>

// A blocking POSIX client on loopback, for input that TNMMsg would never send.
class RawSocket {
public:
    // source: the loopback address to connect from (127.0.0.1 when null), so
    // that a test can be several peers.
    explicit RawSocket(quint16 port, bool blocking = true, const char* source = nullptr);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const QByteArray& bytes);
    void finishSending();  // half-close: the server sees the end of input
    void resetOnClose();   // closes now with a reset instead of the orderly end
    // Reads until the server closes; nullopt when it is still open after ms.
    std::optional<QByteArray> readUntilClosed(int ms);
    // Whether the server has closed its side, without reading anything.
    bool peerClosed() const;
    // Reads exactly n bytes, or what came before the close or the time out.
    QByteArray read(int n, int ms);
    // How the server ends the connection, bytes it sends skipped: with a
    // reset, with an orderly close (read as an empty reply), or not within ms.
    enum class Ending { Reset, Closed, Open };
    Ending ending(int ms);

private:
    int m_fd = -1;
};

// The bytes of one exchange, as TNMMsg sends them.
QByteArray pairBytes(const QByteArray& from, const QByteArray& msg);

// One exchange over a raw socket, from `source` as RawSocket takes it;
// returns the reply (empty when closed early).
QByteArray rawPost(quint16 port, const QByteArray& from, const QByteArray& msg,
                   const char* source = nullptr);

// One post through TNMMsg to 127.0.0.1 with a generous time-out; the reply.
QByteArray clientPost(quint16 port, const QByteArray& from, const QByteArray& text);

// The n-th of a run of loopback addresses (127.0.1.1, 127.0.1.2, ...), for
// connections that must come from many peers.
QByteArray loopbackPeer(int n);

// Whether a listening socket's accept queue is full, so that the next
// connection attempt is left pending (the kernel tells it through TCP_INFO:
// the queue's length and its limit).
bool acceptQueueFull(int listener);

// A listening socket on 127.0.0.1 and a free port, which it gives; throws
// when none can be made.
int loopbackListener(int backlog, quint16& port);

// A loopback listener whose accept queue is full: the next connection attempt
// is left pending, as with a host that does not answer. Closed on destruction.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    int fd() const { return m_fd; }
    quint16 port() const { return m_port; }
    bool full() const;  // the fillers are all queued

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<RawSocket>> m_fillers;
};

// Resident memory of this process, in KiB.
long residentKiB();
