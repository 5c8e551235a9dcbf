#include "transport/NMMsg.h"

#include "transport/LocalAddress.h"
#include "transport/PostExchange.h"
#include "transport/ReplyWaiter.h"
#include "transport/RunningPosts.h"
#include "transport/Wire.h"

// The client's face: the checks of the fields before anything is sent and
// the one waiter of the thread. The exchange itself is
// in PostExchange, the posts under way at once in RunningPosts, the own
// address in LocalAddress.

namespace {

using transport::PostExchange;

constexpr int kMaxField = 9999;
// A TimeOut of zero or less would mean no bound at all; use the mail value.
constexpr int kDefaultTimeOutMs = 20000;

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

QByteArray TNMMsg::GetLocalIP() {
    return transport::localIPv4();
}
