// A man in the middle of the private channel: takes each connection with a
// key of its own, opens one to the real peer with that key too, and copies
// the bytes both ways. Prints "ready" and its key's fingerprint once it
// listens, "taken" for each connection it accepts and "relaying" once one
// reaches the real peer.
//   secure_mitm LISTEN_PORT TARGET_ADDRESS TARGET_PORT
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "transport/SecureContext.h"
#include "transport/SecureIdentity.h"

namespace {

int connectTo(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies what one side says to the other until either ends.
void pump(SSL* a, int fdA, SSL* b, int fdB) {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
        if (SSL_pending(a) == 0 && SSL_pending(b) == 0 && ::poll(fds, 2, 30000) <= 0) return;
        for (auto [from, to, fd] : {std::tuple{a, b, 0}, std::tuple{b, a, 1}}) {
            if (SSL_pending(from) == 0 && (fds[fd].revents & (POLLIN | POLLHUP)) == 0) continue;
            const int n = SSL_read(from, buffer, sizeof buffer);
            if (n <= 0 || SSL_write(to, buffer, n) <= 0) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::signal(SIGPIPE, SIG_IGN);
    const auto identity = secure_identity::makeIdentity(-60, 3600);
    secure_channel::Context server(identity, secure_channel::Context::Side::Server);
    secure_channel::Context client(identity, secure_channel::Context::Side::Client);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(std::atoi(argv[1])));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0)
        return 1;
    std::printf("ready %s\n", identity.fingerprint.constData());
    std::fflush(stdout);
    // One thread a connection; the test ends the process.
    std::vector<std::thread> relays;
    for (;;) {
        const int inside = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (inside < 0) continue;
        std::printf("taken\n");
        std::fflush(stdout);
        relays.emplace_back([&, inside] {
            SSL* front = SSL_new(server.get());
            SSL_set_fd(front, inside);
            const int outside =
                SSL_accept(front) == 1 ? connectTo(argv[2], std::atoi(argv[3])) : -1;
            SSL* back = nullptr;
            if (outside >= 0) {
                back = SSL_new(client.get());
                SSL_set_fd(back, outside);
                const QByteArray protocol = secure_channel::selectedProtocol(front);
                QByteArray list(1, static_cast<char>(protocol.size()));
                list += protocol;
                SSL_set_alpn_protos(back, reinterpret_cast<const unsigned char*>(list.constData()),
                                    static_cast<unsigned int>(list.size()));
                if (SSL_connect(back) == 1) {
                    std::printf("relaying\n");
                    std::fflush(stdout);
                    pump(front, inside, back, outside);
                }
            }
            SSL_free(back);
            SSL_free(front);
            if (outside >= 0) ::close(outside);
            ::close(inside);
        });
    }
}
