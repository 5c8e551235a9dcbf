#include "presence/Probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>
#include <signal.h>

#include <QUrl>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A refusal proves that a machine answered. Other errors, such as ETIMEDOUT or EHOSTUNREACH, count
// as silence.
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
    // Non-blocking, so connect returns at once, usually with EINPROGRESS, and several attempts can
    // run side by side.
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
        // Copied first, because the calls that follow may overwrite errno.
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
    // Keeps the destructor from closing the number again, which by then may belong to another
    // descriptor.
    m_fd = -1;
    m_result = result;
}

// Call this only after poll has reported the socket: SO_ERROR also reads 0 while the connection is
// still being made, which would pass for Reachable. A refusal keeps its elapsed time, since it is
// an answer too.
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

namespace {

// One name lookup of glibc's asynchronous resolver, its end told through a
// condition variable, so that the wait is bounded and ends at a stop as well
// without an event loop. The resolver tells the end on a thread of its own,
// which holds a share of the lookup: one given up on lives until then.
struct NameLookup {
    NameLookup() = default;
    ~NameLookup() {
        if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
    }
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    std::mutex mutex;
    std::condition_variable_any ended;
    bool done = false;
    QByteArray ace;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1] = {&request};

    using Share = std::shared_ptr<NameLookup>;
    static void notify(sigval value) {
        // Released last, after the lock: it may be the lookup's last share.
        const std::unique_ptr<Share> share(static_cast<Share*>(value.sival_ptr));
        const std::lock_guard lock((*share)->mutex);
        (*share)->done = true;
        (*share)->ended.notify_all();
    }
};

}  // namespace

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
    const auto lookup = std::make_shared<NameLookup>();
    // The name as the resolver takes it: IDNA for what is not ASCII.
    lookup->ace = QUrl::toAce(win1252::toUnicode(name));
    if (lookup->ace.isEmpty()) {
        result.elapsedMs = elapsedMs(timer);
        return result;
    }
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->ace.constData();
    lookup->request.ar_request = &lookup->hints;
    auto* share = new NameLookup::Share(lookup);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = &NameLookup::notify;
    event.sigev_value.sival_ptr = share;
    if (::getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, &event) != 0) {
        delete share;
        result.elapsedMs = elapsedMs(timer);
        return result;
    }
    std::unique_lock lock(lookup->mutex);
    lookup->ended.wait_for(lock, stop, std::chrono::milliseconds(timeOutMs),
                           [&] { return lookup->done; });
    if (!lookup->done) {
        lock.unlock();
        result.timedOut = !stop.stop_requested();
        // Taken back before it began, it is never told: its share goes here.
        // Else the resolver's word on it releases the share when it comes.
        if (::gai_cancel(&lookup->request) == EAI_CANCELED) delete share;
    } else if (::gai_error(&lookup->request) == 0) {
        for (const addrinfo* found = lookup->request.ar_result; found != nullptr;
             found = found->ai_next) {
            if (found->ai_family != AF_INET) continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            result.found = true;
            result.address = ntohl(address->sin_addr.s_addr);
            break;
        }
    }
    result.elapsedMs = elapsedMs(timer);
    return result;
}

}  // namespace presence
