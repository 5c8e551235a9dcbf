#include "transport/SecureClient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/SecureContext.h"
#include "transport/ServerLimits.h"
#include "transport/Wire.h"

namespace secure_client {

namespace {

constexpr int kMaxField = 9999;
// Pairs sent ahead of their replies: enough to keep both ends busy, few
// enough that the replies waiting (16 bytes each) never fill a buffer.
constexpr qsizetype kWindow = 64;
// A listener refuses a read that holds more pairs than its bound.
static_assert(kWindow <= transport::ServerLimits{}.pairsAhead);
using Clock = std::chrono::steady_clock;

// A connection that failed in a way none of the kinds names was lost.
SockErrorKind kindOf(int error) {
    return sockErrorKindOf(error, SockErrorKind::ConnectionLost);
}

// Whose sessions are kept: one per address and port.
QByteArray peerKey(const Settings& settings) {
    return settings.host + ':' + QByteArray::number(settings.port);
}

// Whose connections are kept: one per address, port and protocol.
QByteArray keptKey(const Settings& settings) {
    return peerKey(settings) + '/' + settings.protocol;
}

class Session {
public:
    Session(int cancelFd) : m_cancelFd(cancelFd) {}
    ~Session() {
        SSL_free(m_ssl);
        if (m_fd >= 0) ::close(m_fd);
        if (m_probeFd >= 0) ::close(m_probeFd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Outcome run(const secure_channel::Context& context, const Settings& settings,
                const QList<Pair>& pairs) {
        for (const Pair& pair : pairs) {
            if (pair.from.size() > kMaxField || pair.text.size() > kMaxField)
                return fail(SockErrorKind::FieldTooLong, "a field is longer than 9999 bytes");
        }
        const QByteArray kept = keptKey(settings);
        if (std::optional<secure_channel::Context::Connection> connection =
                context.takeConnection(kept, settings.expected)) {
            m_fd = connection->fd;
            m_ssl = connection->ssl;
            m_outcome.fingerprint = connection->fingerprint;
            m_outcome.reused = true;
            exchange(context, settings, pairs);
            if (m_outcome.step != Outcome::Step::Exchanging || !m_outcome.replies.isEmpty() ||
                m_outcome.kind != SockErrorKind::ConnectionLost)
                return m_outcome;
            // Broken before its first reply: the peer let go of the kept
            // connection as it was taken (it closes one only between pairs,
            // so the pair was not taken). Once more on a new connection.
            // Its end says nothing against the session kept for this peer.
            SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN);
            SSL_free(m_ssl);
            ::close(m_fd);
            m_ssl = nullptr;
            m_fd = -1;
            m_outcome = Outcome{};
        }
        if (settings.plainProbePort != 0)
            m_probeFd = startConnect(settings.host, settings.plainProbePort);
        const bool connected = connect(settings);
        // The plain port had the very bound the channel had: still waiting,
        // it would not have answered the plain wire's post in that time either.
        if (!connected && m_probeFd >= 0 && m_outcome.kind == SockErrorKind::ConnectTimedOut) {
            pollfd probe{m_probeFd, POLLOUT, 0};
            m_outcome.plainSilent = ::poll(&probe, 1, 0) == 0;
        }
        if (m_probeFd >= 0) ::close(m_probeFd);
        m_probeFd = -1;
        if (!connected) return m_outcome;
        m_outcome.step = Outcome::Step::Handshaking;
        if (!handshake(context, settings)) return m_outcome;
        m_outcome.fingerprint = secure_channel::peerFingerprint(m_ssl);
        if (settings.expected && *settings.expected != m_outcome.fingerprint) {
            m_outcome.step = Outcome::Step::WrongKey;
            m_outcome.error = "the peer's key is not the one pinned";
            return m_outcome;
        }
        exchange(context, settings, pairs);
        return m_outcome;
    }

private:
    // The pairs over the session made or kept.
    void exchange(const secure_channel::Context& context, const Settings& settings,
                  const QList<Pair>& pairs) {
        m_outcome.step = Outcome::Step::Exchanging;
        // Pairs go ahead of their replies, a window at a time and several in
        // one record; the replies still come one per pair, in order. A pair
        // whose reply comes once the peer's handler has run (the mail's
        // closing pair) goes only when every reply before it is in, so a
        // refused line stops the message before its end, as on the plain wire.
        qsizetype sent = 0;
        qsizetype answered = 0;
        while (answered < pairs.size()) {
            QByteArray batch;
            while (sent < pairs.size() && sent - answered < kWindow &&
                   (!pairs[sent].deferred || sent == answered)) {
                batch += transport::requestOf(pairs[sent].from, pairs[sent].text);
                ++sent;
            }
            const Pair& next = pairs[answered];
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(next.deferred ? settings.deferredReplyMs
                                                                       : settings.replyMs);
            if (!batch.isEmpty() && !write(batch, deadline)) return;
            if (!readReply(deadline)) return;
            ++answered;
            if (!m_outcome.replies.last().contains("OK")) break;
        }
        m_outcome.step = Outcome::Step::Done;
        // The ticket came before the first reply: a later connection to this
        // peer resumes, as long as the key it proved is still the pin.
        if (!m_outcome.reused) context.keepSession(peerKey(settings), m_ssl, m_outcome.fingerprint);
        // Every pair answered "OK": the connection stays open for the next
        // exchange with this peer. After a refusal the peer closes it.
        if (m_outcome.replies.isEmpty() || m_outcome.replies.last().contains("OK")) {
            context.keepConnection(keptKey(settings), {m_fd, m_ssl, m_outcome.fingerprint, {}});
            m_fd = -1;
            m_ssl = nullptr;
            return;
        }
        // A close the peer sees as the end of the connection; its answer is
        // not waited for.
        ERR_clear_error();
        SSL_shutdown(m_ssl);
    }

    Outcome& fail(SockErrorKind kind, std::string error) {
        m_outcome.kind = kind;
        m_outcome.error = std::move(error);
        return m_outcome;
    }

    // Waits until the socket is ready for `events` or the deadline passes.
    // False with the outcome set when it did not become ready.
    bool wait(short events, Clock::time_point deadline, SockErrorKind timedOut) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                fail(timedOut, "no answer in time");
                return false;
            }
            pollfd fds[2] = {{m_fd, events, 0}, {m_cancelFd, POLLIN, 0}};
            const int count = ::poll(fds, m_cancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                fail(SockErrorKind::Other, std::strerror(errno));
                return false;
            }
            if (m_cancelFd >= 0 && (fds[1].revents & POLLIN)) {
                m_outcome.step = Outcome::Step::Aborted;
                fail(SockErrorKind::Aborted, "the program is ending");
                return false;
            }
            if (count > 0) return true;
        }
    }

    // A non-blocking connection to host:port under way (or made); -1 when
    // it could not even start.
    static int startConnect(const QByteArray& host, quint16 port, int* error = nullptr) {
        in_addr ip{};
        if (::inet_pton(AF_INET, host.constData(), &ip) != 1) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (error != nullptr) *error = errno;
            return -1;
        }
        // Replies and pairs are small records that follow each other: Nagle's
        // wait for an acknowledgement would hold each one up.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr = ip;
        int rc;
        do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EINPROGRESS) {
            if (error != nullptr) *error = errno;
            ::close(fd);
            return -1;
        }
        if (error != nullptr) *error = rc == 0 ? 0 : EINPROGRESS;
        return fd;
    }

    bool connect(const Settings& settings) {
        in_addr ip{};
        if (::inet_pton(AF_INET, settings.host.constData(), &ip) != 1) {
            fail(SockErrorKind::UnknownName, "not a dotted IPv4 address");
            return false;
        }
        int rc = 0;
        m_fd = startConnect(settings.host, settings.port, &rc);
        if (m_fd < 0) {
            fail(rc == 0 ? SockErrorKind::Other : kindOf(rc), std::strerror(rc));
            return false;
        }
        if (rc != 0) {
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(settings.connectMs);
            if (!wait(POLLOUT, deadline, SockErrorKind::ConnectTimedOut)) return false;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                fail(kindOf(error), std::strerror(error));
                return false;
            }
        }
        return true;
    }

    // Drives one OpenSSL call to its end within the deadline.
    template <typename Call>
    bool drive(Call call, Clock::time_point deadline, SockErrorKind timedOut, int* result) {
        for (;;) {
            ERR_clear_error();
            *result = call();
            if (*result > 0) return true;
            const int error = SSL_get_error(m_ssl, *result);
            short events = 0;
            if (error == SSL_ERROR_WANT_READ) events = POLLIN;
            if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
            if (events == 0) {
                char text[256] = "the connection broke";
                if (const unsigned long code = ERR_peek_error())
                    ERR_error_string_n(code, text, sizeof text);
                fail(error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL
                         ? SockErrorKind::ConnectionLost
                         : SockErrorKind::Other,
                     text);
                return false;
            }
            if (!wait(events, deadline, timedOut)) return false;
        }
    }

    bool handshake(const secure_channel::Context& context, const Settings& settings) {
        m_ssl = SSL_new(context.get());
        if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) {
            fail(SockErrorKind::Other, "no TLS session");
            return false;
        }
        QByteArray protocols;
        protocols += static_cast<char>(settings.protocol.size());
        protocols += settings.protocol;
        SSL_set_alpn_protos(m_ssl, reinterpret_cast<const unsigned char*>(protocols.constData()),
                            static_cast<unsigned int>(protocols.size()));
        SSL_set_connect_state(m_ssl);
        if (SSL_SESSION* kept = context.takeSession(peerKey(settings), settings.expected)) {
            SSL_set_session(m_ssl, kept);
            SSL_SESSION_free(kept);
        }
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(settings.handshakeMs);
        int result = 0;
        if (!drive([this] { return SSL_do_handshake(m_ssl); }, deadline,
                   SockErrorKind::ConnectTimedOut, &result))
            return false;
        m_outcome.resumed = SSL_session_reused(m_ssl) == 1;
        // In TLS 1.3 the server judges the client's certificate after the
        // client has finished: a refusal shows at the first read. A server
        // that accepted writes nothing first, so it is asked in the first
        // exchange; the alpn answer at least must be ours.
        if (secure_channel::selectedProtocol(m_ssl) != settings.protocol) {
            fail(SockErrorKind::Other, "the peer does not speak this channel");
            return false;
        }
        return true;
    }

    bool write(const QByteArray& bytes, Clock::time_point deadline) {
        int result = 0;
        return drive(
            [&] { return SSL_write(m_ssl, bytes.constData(), static_cast<int>(bytes.size())); },
            deadline, SockErrorKind::NoReply, &result);
    }

    bool readReply(Clock::time_point deadline) {
        QByteArray reply;
        int result = 0;
        while (reply.size() < transport::kReplySize) {
            char buffer[transport::kReplySize];
            const int want = static_cast<int>(transport::kReplySize - reply.size());
            if (!drive([&] { return SSL_read(m_ssl, buffer, want); }, deadline,
                       SockErrorKind::NoReply, &result)) {
                // A reply cut short is a reply, as on the plain wire.
                if (!reply.isEmpty()) break;
                return false;
            }
            reply.append(buffer, result);
        }
        m_outcome.replies.append(reply);
        return true;
    }

    int m_cancelFd;
    int m_fd = -1;
    int m_probeFd = -1;  // the plain wire's port, asked beside the channel's
    SSL* m_ssl = nullptr;
    Outcome m_outcome;
};

}  // namespace

Outcome run(const secure_channel::Context& context, const Settings& settings,
            const QList<Pair>& pairs, int cancelFd) {
    Session session(cancelFd);
    return session.run(context, settings, pairs);
}

}  // namespace secure_client
