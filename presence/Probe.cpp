#include "presence/Probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/Win1252.h"
#include "platform/WorkerThread.h"

namespace presence {

std::optional<quint32> parseDottedIPv4(const QByteArray& address) {
    in_addr parsed{};
    // inet_pton takes only the four dotted decimals, unlike inet_aton.
    if (::inet_pton(AF_INET, address.constData(), &parsed) != 1) return std::nullopt;
    if (address.contains('\0')) return std::nullopt;
    return ntohl(parsed.s_addr);
}

State stateOfConnectError(int error) {
    return error == 0 ? State::Reachable : error == ECONNREFUSED ? State::Refused : State::Silent;
}

namespace {

int elapsedMs(const QElapsedTimer& timer) {
    return static_cast<int>(timer.elapsed());
}

}  // namespace

ConnectAttempt::ConnectAttempt(quint32 address, quint16 port) {
    m_started.start();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_result = ConnectResult{State::Silent, -1, errno};
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        end({State::Reachable, elapsedMs(m_started), 0});
    } else if (errno != EINPROGRESS) {
        const int error = errno;
        end({stateOfConnectError(error), error == ECONNREFUSED ? elapsedMs(m_started) : -1, error});
    }
}

ConnectAttempt::~ConnectAttempt() {
    if (m_fd >= 0) ::close(m_fd);
}

void ConnectAttempt::end(ConnectResult result) {
    // Closed at once: the peer sees a connection that ends without a byte.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_result = result;
}

const ConnectResult& ConnectAttempt::finish() {
    if (m_result) return *m_result;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    const State state = stateOfConnectError(error);
    end({state, state == State::Silent ? -1 : elapsedMs(m_started), error});
    return *m_result;
}

const ConnectResult& ConnectAttempt::giveUp() {
    if (!m_result) end({State::Silent, -1, ETIMEDOUT});
    return *m_result;
}

std::vector<ConnectResult> connectAll(quint32 address, const std::vector<quint16>& ports,
                                      int timeOutMs, const std::stop_token& stop) {
    std::vector<std::unique_ptr<ConnectAttempt>> attempts;
    attempts.reserve(ports.size());
    for (const quint16 port : ports)
        attempts.push_back(std::make_unique<ConnectAttempt>(address, port));
    // The wait also ends at a stop; the attempts still open then give up.
    std::optional<StopFd> stopped;
    if (stop.stop_possible()) stopped.emplace(stop);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        std::vector<pollfd> waits;
        std::vector<ConnectAttempt*> waiting;
        for (const auto& attempt : attempts) {
            if (attempt->result()) continue;
            waits.push_back({attempt->fd(), POLLOUT, 0});
            waiting.push_back(attempt.get());
        }
        const int left = timeOutMs - static_cast<int>(waited.elapsed());
        if (waits.empty()) break;
        if (left <= 0 || stop.stop_requested()) {
            for (ConnectAttempt* attempt : waiting) attempt->giveUp();
            break;
        }
        if (stopped) waits.push_back({stopped->fd(), POLLIN, 0});
        const int ready = ::poll(waits.data(), waits.size(), left);
        if (ready < 0 && errno == EINTR) continue;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (ready < 0 || waits[i].revents != 0) waiting[i]->finish();
        }
    }
    std::vector<ConnectResult> results;
    results.reserve(attempts.size());
    for (const auto& attempt : attempts) results.push_back(*attempt->result());
    return results;
}

LookupResult lookUpName(const QByteArray& name, int timeOutMs, const std::stop_token& stop) {
    LookupResult result;
    if (const std::optional<quint32> dotted = parseDottedIPv4(name)) {
        result.found = true;
        result.address = *dotted;
        return result;
    }
    if (name.isEmpty() || stop.stop_requested()) return result;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QObject context;
    bool ended = false;
    const int id =
        QHostInfo::lookupHost(win1252::toUnicode(name), &context, [&](const QHostInfo& info) {
            ended = true;
            for (const QHostAddress& a : info.addresses()) {
                bool isIPv4 = false;
                const quint32 ip = a.toIPv4Address(&isIPv4);
                if (!isIPv4) continue;
                result.found = true;
                result.address = ip;
                break;
            }
            loop.quit();
        });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(timeOutMs);
    // A stop ends the wait as the bound does, from whichever thread asks.
    const std::stop_callback onStop(stop, [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!ended) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!ended) {
        QHostInfo::abortHostLookup(id);
        result.timedOut = !stop.stop_requested();
    }
    result.elapsedMs = elapsedMs(timer);
    return result;
}

}  // namespace presence
