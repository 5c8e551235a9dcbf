#include "transport/NMMsg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostInfo>
#include <QMetaObject>
#include <QMutex>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/ServerLimits.h"
#include "transport/Wire.h"

namespace {

constexpr int kMaxField = 9999;
// A TimeOut of zero or less would mean no bound at all; use the mail value.
constexpr int kDefaultTimeOutMs = 20000;

using Clock = std::chrono::steady_clock;

// A post waits for its reply on its socket alone, without turning the event
// loop, as long as the thread's event loop has turned within this gap; past
// it, the post waits in the event loop. A stream of posts (a long message,
// a chat line to many users) thus gives windows, timers and incoming pairs a
// turn at least this often, and each of its posts saves a turn of the loop.
constexpr auto kLoopGap = std::chrono::milliseconds(2);

// When a post last saw this thread's event loop turn and end normally. A loop
// ended by the program's end, or by the client's destruction, clears it, so
// that the posts after it wait in the loop, which fails them at once.
thread_local std::optional<Clock::time_point> t_loopTurnedAt;

}  // namespace

SockErrorKind sockErrorKindOf(int error, SockErrorKind otherwise) {
    switch (error) {
        case ECONNREFUSED:
            return SockErrorKind::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return SockErrorKind::Unreachable;
        case ETIMEDOUT:
            return SockErrorKind::ConnectTimedOut;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return SockErrorKind::ConnectionLost;
        default:
            return otherwise;
    }
}

// Every exchange of the clients of one thread waits on one epoll set, and
// the event loop watches only that set, through one socket notifier. A notifier
// per exchange would be added to and taken from the event loop's poll set on
// every post, and under GLib each change wakes the loop (an eventfd write)
// and costs it another turn.
class ReplyWaiter {
public:
    class Client {
    public:
        virtual void ready(quint32 events) = 0;

    protected:
        ~Client() = default;
    };

    ReplyWaiter() : m_epollFd(::epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epollFd < 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(m_epollFd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { dispatch(); });
    }
    ~ReplyWaiter() {
        m_notifier.reset();
        if (m_epollFd >= 0) ::close(m_epollFd);
    }
    ReplyWaiter(const ReplyWaiter&) = delete;
    ReplyWaiter& operator=(const ReplyWaiter&) = delete;

    // Watches fd for events (EPOLLIN or EPOLLOUT) on behalf of client; the
    // registration goes when fd is closed. False when it cannot be watched.
    bool watch(int fd, bool added, quint32 events, Client* client) {
        if (m_epollFd < 0) return false;
        epoll_event event{events, {.ptr = client}};
        return ::epoll_ctl(m_epollFd, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
    }

private:
    void dispatch() {
        epoll_event events[8];
        int count;
        do count = ::epoll_wait(m_epollFd, events, 8, 0);
        while (count < 0 && errno == EINTR);
        // Each exchange closes its socket when it ends, which takes it out
        // of the set, so no event below refers to an exchange that is gone.
        for (int i = 0; i < count; ++i)
            static_cast<Client*>(events[i].data.ptr)->ready(events[i].events);
    }

    int m_epollFd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

namespace {

// One exchange on a raw non-blocking socket, driven by its client's waiter
// and one timer so that it goes on while the caller's event loop (or any
// loop nested inside it) runs.
class PostExchange final : public ReplyWaiter::Client {
public:
    enum class Outcome { Running, Replied, Failed };

    PostExchange(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host, quint16 port,
                 QByteArray request, int timeOutMs, int replyTimeOutMs, std::function<void()> onEnd)
        : m_waiter(std::move(waiter)),
          m_request(std::move(request)),
          m_port(port),
          m_timeOutMs(timeOutMs),
          m_replyTimeOutMs(replyTimeOutMs),
          m_onEnd(std::move(onEnd)) {
        // A dotted address goes straight to the connection, with no lookup.
        in_addr address{};
        if (::inet_pton(AF_INET, host.constData(), &address) == 1) {
            connectTo(ntohl(address.s_addr));
            return;
        }
        startStage(Stage::LookingUp, m_timeOutMs);
        m_lookupContext = std::make_unique<QObject>();
        m_lookupId = QHostInfo::lookupHost(QString::fromLatin1(host), m_lookupContext.get(),
                                           [this](const QHostInfo& info) { lookedUp(info); });
    }

    ~PostExchange() {
        if (m_lookupId >= 0) QHostInfo::abortHostLookup(m_lookupId);
        if (m_fd >= 0) ::close(m_fd);
    }
    PostExchange(const PostExchange&) = delete;
    PostExchange& operator=(const PostExchange&) = delete;

    Outcome outcome() const { return m_outcome; }
    const QByteArray& reply() const { return m_reply; }
    const std::string& error() const { return m_error; }
    SockErrorKind kind() const { return m_kind; }

    // Waits on the socket alone until the exchange ends or `until` comes,
    // whichever is first; the stage's bound still applies. A name lookup
    // needs the event loop, so it is left to it.
    void waitBriefly(Clock::time_point until) {
        while (m_outcome == Outcome::Running && m_stage != Stage::LookingUp) {
            const Clock::time_point now = Clock::now();
            if (now >= m_deadline) return timedOut();
            const Clock::time_point end = std::min(until, m_deadline);
            if (now >= end) return;
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now);
            const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                                   static_cast<long>(left.count() % 1000000000)};
            pollfd socket{m_fd, static_cast<short>(m_wanted == EPOLLOUT ? POLLOUT : POLLIN), 0};
            const int count = ::ppoll(&socket, 1, &timeout, nullptr);
            // A poll that cannot be made leaves the wait to the event loop.
            if (count < 0 && errno != EINTR) return;
            if (count > 0) ready(m_wanted);
        }
    }

    // From here the exchange is driven by the event loop: its waiter and its
    // timer take over the socket and the stage's bound.
    void driveFromLoop() {
        m_fromLoop = true;
        if (m_outcome != Outcome::Running) return;
        startTimer();
        if (m_wanted != 0) syncWatch();
    }

private:
    enum class Stage { LookingUp, Connecting, Exchanging };

    void startStage(Stage stage, int boundMs) {
        m_stage = stage;
        m_deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        if (m_fromLoop) startTimer();
    }

    void startTimer() {
        if (!m_timer) {
            m_timer.emplace();
            m_timer->setSingleShot(true);
            m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(&*m_timer, &QTimer::timeout, [this] { timedOut(); });
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        m_timer->start(static_cast<int>(std::max<decltype(left)>(left, 0)));
    }

    void lookedUp(const QHostInfo& info) {
        m_lookupId = -1;
        if (m_outcome != Outcome::Running) return;
        for (const QHostAddress& address : info.addresses()) {
            bool isIPv4 = false;
            const quint32 ip = address.toIPv4Address(&isIPv4);
            if (isIPv4) return connectTo(ip);
        }
        const std::string why = info.error() == QHostInfo::NoError
                                    ? std::string("the name has no IPv4 address")
                                    : info.errorString().toStdString();
        fail(SockErrorKind::UnknownName, why);
    }

    void connectTo(quint32 ip) {
        m_stage = Stage::Connecting;
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return failWithErrno(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(ip);
        int rc;
        do rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EINPROGRESS) return failWithErrno(errno);
        // On a near peer the connection is often made by now: send at once,
        // and wait for the socket to be writable only if the send cannot go.
        sendRequest();
    }

    void sendRequest() {
        while (m_sent < m_request.size()) {
            const ssize_t n = ::send(m_fd, m_request.constData() + m_sent,
                                     m_request.size() - m_sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Still connecting: TimeOut bounds the connection. (When the
                // first send goes at once, its bound is never started.)
                if (m_stage == Stage::Connecting) {
                    if (m_sent > 0)
                        startExchanging();
                    else
                        startStage(Stage::Connecting, m_timeOutMs);
                }
                return watch(EPOLLOUT);
            }
            if (n < 0) return failWithErrno(errno);
            m_sent += n;
        }
        if (m_stage == Stage::Connecting) startExchanging();
        watch(EPOLLIN);
    }

    // The connection is made: from here the wait for the reply has a bound of its own.
    void startExchanging() { startStage(Stage::Exchanging, m_replyTimeOutMs); }

    void writable() {
        if (m_stage == Stage::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) return failWithErrno(error);
            startExchanging();
        }
        sendRequest();
    }

    void readable() {
        char buffer[transport::kReplySize];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, transport::kReplySize - m_reply.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // A server that closes before replying in full gives a short or
            // empty reply: the fields were handed over. A reset is a socket
            // error: the server gave the pair up.
            if (n < 0) return failWithErrno(errno);
            if (n == 0) return end(Outcome::Replied);
            m_reply.append(buffer, n);
            if (m_reply.size() == transport::kReplySize) return end(Outcome::Replied);
        }
    }

    void watch(quint32 events) {
        m_wanted = events;
        if (m_fromLoop) syncWatch();
    }

    void syncWatch() {
        if (m_watched == m_wanted) return;
        if (!m_waiter->watch(m_fd, m_watched != 0, m_wanted, this)) return failWithErrno(errno);
        m_watched = m_wanted;
    }

    void ready(quint32) override {
        if (m_outcome != Outcome::Running) return;
        if (m_wanted == EPOLLOUT)
            writable();
        else
            readable();
    }

    void timedOut() {
        if (m_outcome != Outcome::Running) return;
        switch (m_stage) {
            case Stage::LookingUp:
                return fail(SockErrorKind::NameTimedOut, "the name did not resolve in time");
            case Stage::Connecting:
                return fail(SockErrorKind::ConnectTimedOut, "no connection in time");
            case Stage::Exchanging:
                return fail(SockErrorKind::NoReply, "no reply in time");
        }
    }

    void failWithErrno(int error) {
        // Before the fields are all out, a broken connection loses the pair.
        SockErrorKind kind = sockErrorKindOf(error);
        if (m_stage == Stage::Exchanging && kind == SockErrorKind::Refused)
            kind = SockErrorKind::ConnectionLost;
        fail(kind, std::strerror(error));
    }

    void fail(SockErrorKind kind, std::string error) {
        m_kind = kind;
        m_error = std::move(error);
        end(Outcome::Failed);
    }

    void end(Outcome outcome) {
        m_outcome = outcome;
        if (m_timer) m_timer->stop();
        if (m_fd >= 0) {
            // The client closes first. Once the whole reply is in, it closes
            // abortively, so that no TIME_WAIT socket stays behind for each
            // pair: a long message would otherwise run out of local ports.
            // The peer sees the reset only after its reply has been sent.
            if (outcome == Outcome::Replied && m_reply.size() == transport::kReplySize) {
                const linger abortive{1, 0};
                ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            ::close(m_fd);
            m_fd = -1;
        }
        m_onEnd();
    }

    std::shared_ptr<ReplyWaiter> m_waiter;  // outlives a client destroyed during the wait
    QByteArray m_request;
    quint16 m_port;
    int m_timeOutMs;
    int m_replyTimeOutMs;
    std::function<void()> m_onEnd;
    // A lookup answered after the exchange is gone is dropped with it.
    std::unique_ptr<QObject> m_lookupContext;
    int m_lookupId = -1;
    int m_fd = -1;
    quint32 m_wanted = 0;   // the events the exchange waits for on m_fd
    quint32 m_watched = 0;  // the events the waiter watches m_fd for
    qsizetype m_sent = 0;
    // Made only when the event loop takes over: a post answered in its brief
    // wait needs no timer.
    std::optional<QTimer> m_timer;
    bool m_fromLoop = false;
    Clock::time_point m_deadline;  // the end of the stage's bound
    Stage m_stage = Stage::LookingUp;
    Outcome m_outcome = Outcome::Running;
    SockErrorKind m_kind = SockErrorKind::Other;
    QByteArray m_reply;
    std::string m_error;
};

}  // namespace

// The posts one client has under way at once (TNMMsg::Post). Each exchange
// runs in the event loop from its start; its end is handed to its caller
// from a turn of the loop of its own, never from inside the waiter's
// dispatch, where a caller that destroyed the client would free the
// exchanges the dispatch still walks.
class RunningPosts {
public:
    using Done = std::function<void(const PostResult&)>;

    explicit RunningPosts(QObject* owner) : m_owner(owner) {}
    ~RunningPosts() {
        // What still runs ends with its client, as a post unwound; one that
        // had ended but was not told yet is told how it ended.
        std::vector<std::unique_ptr<Post>> running = std::move(m_posts);
        for (const std::unique_ptr<Post>& post : running) {
            if (!post->ended) {
                post->exchange.reset();
                post->result = PostResult{false,
                                          SockErrorKind::Aborted,
                                          "the message client was destroyed during the post",
                                          {}};
            }
            finish(*post);
        }
    }
    RunningPosts(const RunningPosts&) = delete;
    RunningPosts& operator=(const RunningPosts&) = delete;

    void start(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host, quint16 port,
               QByteArray request, int timeOutMs, int replyTimeOutMs, Done done) {
        Post* post = add(std::move(done));
        post->exchange = std::make_unique<PostExchange>(
            std::move(waiter), host, port, std::move(request), timeOutMs, replyTimeOutMs,
            [this, post] { ended(post); });
        post->exchange->driveFromLoop();
    }

    // A post that fails before anything is sent still ends from the loop.
    void fail(SockErrorKind kind, const std::string& error, Done done) {
        Post* post = add(std::move(done));
        post->result = PostResult{false, kind, error, {}};
        ended(post);
    }

private:
    struct Post {
        std::unique_ptr<PostExchange> exchange;
        Done done;
        PostResult result;
        bool ended = false;
    };

    Post* add(Done done) {
        m_posts.push_back(std::make_unique<Post>());
        m_posts.back()->done = std::move(done);
        return m_posts.back().get();
    }

    void ended(Post* post) {
        post->ended = true;
        m_endOrder.push_back(post);
        if (m_deliveryAsked) return;
        m_deliveryAsked = true;
        QMetaObject::invokeMethod(
            m_owner, [this] { deliver(); }, Qt::QueuedConnection);
    }

    void deliver() {
        m_deliveryAsked = false;
        std::vector<std::unique_ptr<Post>> ended;
        for (Post* post : m_endOrder) {
            const auto at = std::find_if(m_posts.begin(), m_posts.end(),
                                         [post](const auto& p) { return p.get() == post; });
            ended.push_back(std::move(*at));
            m_posts.erase(at);
        }
        m_endOrder.clear();
        // A caller may destroy the client, and this with it: from here only
        // what is held here is touched.
        for (const std::unique_ptr<Post>& post : ended) finish(*post);
    }

    // Tells the caller how its post ended; touches nothing but the post.
    static void finish(Post& post) {
        if (post.exchange) {
            const PostExchange& exchange = *post.exchange;
            const bool handedOver = exchange.outcome() == PostExchange::Outcome::Replied;
            post.result =
                PostResult{handedOver, handedOver ? SockErrorKind::Other : exchange.kind(),
                           exchange.error(), exchange.reply()};
            post.exchange.reset();
        }
        post.done(post.result);
    }

    QObject* m_owner;
    std::vector<std::unique_ptr<Post>> m_posts;
    std::vector<Post*> m_endOrder;
    bool m_deliveryAsked = false;
};

namespace {

std::optional<QHostAddress> firstIPv4(const QList<QHostAddress>& addresses, bool skipLoopback) {
    for (const QHostAddress& address : addresses) {
        if (transport::dottedIPv4(address).isEmpty()) continue;
        if (skipLoopback && address.isLoopback()) continue;
        return address;
    }
    return std::nullopt;
}

}  // namespace

TNMMsg::TNMMsg(QObject* owner) : QObject(owner) {}

TNMMsg::~TNMMsg() = default;

std::shared_ptr<ReplyWaiter> TNMMsg::waiter() {
    if (m_waiter) return m_waiter;
    // One waiter for every client of the thread: the event loop polls each
    // waiter's descriptor at every turn, so twenty chat clients with one each
    // made every turn dearer, with or without posts under way.
    thread_local std::weak_ptr<ReplyWaiter> shared;
    m_waiter = shared.lock();
    if (!m_waiter) {
        m_waiter = std::make_shared<ReplyWaiter>();
        shared = m_waiter;
    }
    return m_waiter;
}

void TNMMsg::Post(const QByteArray& text, std::function<void(const PostResult&)> done) {
    if (!m_running) m_running = std::make_unique<RunningPosts>(this);
    if (FromName.size() > kMaxField || text.size() > kMaxField)
        return m_running->fail(SockErrorKind::FieldTooLong, "a field is longer than 9999 bytes",
                               std::move(done));
    if (Port <= 0 || Port > 65535)
        return m_running->fail(SockErrorKind::Other, "no such port", std::move(done));
    const int timeOutMs = TimeOut > 0 ? TimeOut : kDefaultTimeOutMs;
    const int replyTimeOutMs = ReplyTimeOut > 0 ? ReplyTimeOut : timeOutMs;
    m_running->start(waiter(), Host, static_cast<quint16>(Port),
                     transport::requestOf(FromName, text), timeOutMs, replyTimeOutMs,
                     std::move(done));
}

QByteArray TNMMsg::PostIt(const QByteArray& text) {
    if (FromName.size() > kMaxField || text.size() > kMaxField)
        throw ESockError("a field is longer than 9999 bytes", SockErrorKind::FieldTooLong);
    if (Port <= 0 || Port > 65535) throw ESockError("no such port");
    const int timeOutMs = TimeOut > 0 ? TimeOut : kDefaultTimeOutMs;
    const int replyTimeOutMs = ReplyTimeOut > 0 ? ReplyTimeOut : timeOutMs;

    std::optional<QEventLoop> loop;
    bool ended = false;
    PostExchange exchange(waiter(), Host, static_cast<quint16>(Port),
                          transport::requestOf(FromName, text), timeOutMs, replyTimeOutMs, [&] {
                              ended = true;
                              if (loop) loop->exit();
                          });
    // A near peer answers within microseconds; while the event loop has
    // turned lately, wait for that on the socket alone.
    if (!ended && !DeferredReply && t_loopTurnedAt && Clock::now() - *t_loopTurnedAt < kLoopGap)
        exchange.waitBriefly(*t_loopTurnedAt + kLoopGap);
    if (!ended) {
        loop.emplace();
        // The owner may be destroyed by a handler running inside the wait.
        const QPointer<TNMMsg> self(this);
        connect(this, &QObject::destroyed, &*loop, [&loop] { loop->exit(); });
        exchange.driveFromLoop();
        // Returns at once, or early, when the program has been told to end.
        if (!ended) loop->exec();
        if (!ended) t_loopTurnedAt.reset();
        if (!self) throw EPostAborted("the message client was destroyed during the post");
        if (!ended) throw EPostAborted("the program is ending");
        t_loopTurnedAt = Clock::now();
    }
    if (exchange.outcome() == PostExchange::Outcome::Failed)
        throw ESockError(exchange.error(), exchange.kind());
    return exchange.reply();
}

namespace {

// The address the host name gives, unless that is loopback or nothing: then
// one that others can reach, from the interfaces.
QByteArray localIPOf(const QHostInfo& own) {
    const std::optional<QHostAddress> named = firstIPv4(own.addresses(), false);
    if (named && !named->isLoopback()) return transport::dottedIPv4(*named);
    const std::optional<QHostAddress> other = firstIPv4(QNetworkInterface::allAddresses(), true);
    if (other) return transport::dottedIPv4(*other);
    if (named) return transport::dottedIPv4(*named);
    return "127.0.0.1";
}

// Mail asks for the own address once per message and the chat once per
// post, on the user-interface thread, and the name service behind the host
// name may take seconds (a dead server). So the name is looked up off that
// thread and its answer kept for a few seconds; until the first one comes,
// and while a later one runs, the last answer stands, the first of all from
// the interfaces alone.
constexpr qint64 kLocalIPMaxAgeMs = 10000;

struct LocalIP {
    QMutex mutex;
    QByteArray answer;
    QElapsedTimer age;  // since the last lookup ended
    bool lookingUp = false;
};

LocalIP& localIP() {
    static LocalIP state;
    return state;
}

void tookUp(const QHostInfo& own) {
    LocalIP& state = localIP();
    const QByteArray answer = localIPOf(own);
    const QMutexLocker lock(&state.mutex);
    state.answer = answer;
    state.age.start();
    state.lookingUp = false;
}

}  // namespace

QByteArray TNMMsg::GetLocalIP() {
    LocalIP& state = localIP();
    QMutexLocker lock(&state.mutex);
    if (state.answer.isEmpty()) state.answer = localIPOf(QHostInfo());
    if (!state.lookingUp && (!state.age.isValid() || state.age.elapsed() >= kLocalIPMaxAgeMs)) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            // No event loop to hear an answer: nothing to keep waiting, either.
            lock.unlock();
            tookUp(QHostInfo::fromName(QHostInfo::localHostName()));
            lock.relock();
        } else {
            state.lookingUp = true;
            // Qt runs the lookup on a thread of its own and calls back on the
            // application's thread.
            QHostInfo::lookupHost(QHostInfo::localHostName(), app, &tookUp);
        }
    }
    return state.answer;
}
