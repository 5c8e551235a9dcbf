#include "transport/NMMsg.h"

#include <QEventLoop>
#include <QPointer>
#include <chrono>
#include <optional>

#include "transport/LocalAddress.h"
#include "transport/PostExchange.h"
#include "transport/ReplyWaiter.h"
#include "transport/RunningPosts.h"
#include "transport/Wire.h"

// The client's face: the checks of the fields before anything is sent, the
// one waiter of the thread, and the way PostIt waits. The exchange itself is
// in PostExchange, the posts under way at once in RunningPosts, the own
// address in LocalAddress.

namespace {

using transport::PostExchange;
using Clock = PostExchange::Clock;

constexpr int kMaxField = 9999;
// A TimeOut of zero or less would mean no bound at all; use the mail value.
constexpr int kDefaultTimeOutMs = 20000;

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

QByteArray TNMMsg::GetLocalIP() {
    return transport::localIPv4();
}
