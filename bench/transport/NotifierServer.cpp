#include "bench/transport/NotifierServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

#include "bench/support/BareExchange.h"
#include "transport/PairParser.h"

namespace bench {

namespace {

// One connection: read until the pair is in, reply, then wait for the close.
class Connection : public QObject {
public:
    Connection(int fd, std::shared_ptr<transport::PairQueue> queue, std::function<void()> wake,
               QObject* parent)
        : QObject(parent), m_fd(fd), m_queue(std::move(queue)), m_wake(std::move(wake)) {
        // The pair has usually come with the connection: read before waiting.
        if (!read()) return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    }
    ~Connection() override { ::close(m_fd); }

private:
    // False once the connection is gone (it deletes itself).
    bool read() {
        char buffer[2 * (4 + 9999)];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0 || m_replied) {
                // The client's close (or reset) ends it; bytes after the pair are dropped.
                if (n > 0) continue;
                deleteLater();
                return false;
            }
            m_parser.feed(buffer, static_cast<std::size_t>(n));
            if (m_parser.state() == transport::PairParser::State::Malformed) {
                deleteLater();
                return false;
            }
            if (m_parser.state() == transport::PairParser::State::Complete) reply();
        }
    }

    void reply() {
        m_replied = true;
        const transport::PairQueue::Push pushed =
            m_queue->push({m_parser.takeFrom(), m_parser.takeMsg(), {}, 0, {}});
        ::send(m_fd, "OK              ", 16, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (pushed == transport::PairQueue::Push::Woken) m_wake();
    }

    int m_fd;
    std::shared_ptr<transport::PairQueue> m_queue;
    std::function<void()> m_wake;
    transport::PairParser m_parser;
    QSocketNotifier* m_notifier = nullptr;
    bool m_replied = false;
};

}  // namespace

NotifierServer::NotifierServer(Deliver deliver)
    : m_deliver(std::move(deliver)), m_queue(std::make_shared<transport::PairQueue>(64 << 20)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("notifier server: cannot listen on loopback");
    m_port = ntohs(address.sin_port);

    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    const auto wake = [this] {
        QMetaObject::invokeMethod(this, &NotifierServer::deliverPending, Qt::QueuedConnection);
    };
    // The notifier is made on the worker's thread, where it must live.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, fd, queue = m_queue, wake] {
        auto* listening = new QSocketNotifier(fd, QSocketNotifier::Read, worker);
        connect(listening, &QSocketNotifier::activated, worker, [worker, fd, queue, wake] {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // Its own: it deletes itself at the client's close, or goes with the worker.
            if (connection >= 0) new Connection(connection, queue, wake, worker);
        });
        connect(worker, &QObject::destroyed, [fd] { ::close(fd); });
    });
    m_thread.start();
}

NotifierServer::~NotifierServer() {
    m_thread.quit();
    m_thread.wait();
}

void NotifierServer::deliverPending() {
    while (std::optional<transport::ReceivedPair> pair = m_queue->pop())
        m_deliver(pair->from, pair->msg);
}

}  // namespace bench
