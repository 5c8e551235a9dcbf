// The two sides of the connection-holding fault, beside the real program in
// a private network namespace where it holds the fixed ports.
// Usage: conn_holder ROLE ARGS...
//   hold PORT ADDRESSES EACH READY STOP
//        from ADDRESSES loopback addresses (127.1.0.1 on), EACH connections
//        apiece held on PORT with a pair begun and never ended, one byte at a
//        time; a connection the server closes is made again a moment later.
//        Touches READY once every address has tried; ends when STOP exists.
//   chat N
//        posts N chat lines to 127.0.0.1:6712 as the program's chat does
//        (time-out 250 ms) and prints "answered K".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/WaitedPost.h"
#include "transport/NMMsg.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    quint32 source = 0;
    int fd = -1;
    Clock::time_point again;  // when to connect again after a close
};

int connectFrom(quint32 source, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int hold(quint16 port, int addresses, int each, const char* ready, const char* stop) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::vector<Held> held;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < each; ++i)
            held.push_back({(127u << 24) | (1u << 16) | quint32(1 + a), -1, Clock::now()});
    // The from-field's length says 9999 bytes; they come one at a time.
    static const char kBegin[] = "9999";
    bool readyTouched = false;
    auto nextByte = Clock::now();
    std::vector<pollfd> polled;
    while (!QFile::exists(QString::fromLocal8Bit(stop))) {
        const Clock::time_point now = Clock::now();
        for (Held& h : held) {
            if (h.fd >= 0 || now < h.again) continue;
            h.fd = connectFrom(h.source, port);
            if (h.fd >= 0) (void)!::send(h.fd, kBegin, 4, MSG_NOSIGNAL);
        }
        if (!readyTouched) {
            QFile touched(QString::fromLocal8Bit(ready));
            readyTouched = touched.open(QIODevice::WriteOnly);
        }
        const bool byteDue = now >= nextByte;
        if (byteDue) nextByte = now + std::chrono::milliseconds(100);
        polled.clear();
        for (Held& h : held) {
            if (h.fd < 0) continue;
            if (byteDue) (void)!::send(h.fd, "x", 1, MSG_NOSIGNAL);
            polled.push_back({h.fd, POLLIN | POLLRDHUP, 0});
        }
        ::poll(polled.data(), polled.size(), 20);
        std::size_t k = 0;
        for (Held& h : held) {
            if (h.fd < 0) continue;
            const pollfd& p = polled[k++];
            if (p.revents == 0) continue;
            // The server closed it (or refused it at once): back soon.
            ::close(h.fd);
            h.fd = -1;
            h.again = Clock::now() + std::chrono::milliseconds(20);
        }
    }
    for (Held& h : held)
        if (h.fd >= 0) ::close(h.fd);
    return 0;
}

int chat(int lines) {
    TNMMsg client;
    client.Host = "127.0.0.1";
    client.Port = 6712;
    client.TimeOut = 250;
    client.FromName = "127.0.0.1";
    int answered = 0;
    for (int i = 0; i < lines; ++i) {
        try {
            if (testing_support::waitedPost(client, "linea " + QByteArray::number(i))
                    .contains("OK"))
                ++answered;
        } catch (const testing_support::PostFailed& error) {
            std::fprintf(stderr, "line %d: %s\n", i, error.what());
        }
    }
    std::printf("answered %d\n", answered);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 7 && std::strcmp(argv[1], "hold") == 0)
        return hold(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]),
                    std::atoi(argv[4]), argv[5], argv[6]);
    if (argc == 3 && std::strcmp(argv[1], "chat") == 0) return chat(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: conn_holder hold PORT ADDRESSES EACH READY STOP | chat N\n");
    return 2;
}
