#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "transport/NMMsg.h"
#include "transport/ReplyWaiter.h"

class QHostInfo;

namespace transport {

// One exchange on a raw non-blocking socket: connect (after a name lookup
// unless the host is dotted), write the fields, read the reply, each stage
// under its bound. Driven by its client's waiter and one timer so that it
// goes on while the caller's event loop (or any loop nested inside it) runs.
class PostExchange final : public ReplyWaiter::Client {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Running, Replied, Failed };

    // Starts at once; `onEnd` is called once, when the exchange ends.
    PostExchange(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host, quint16 port,
                 QByteArray request, int timeOutMs, int replyTimeOutMs,
                 std::function<void()> onEnd);
    ~PostExchange();
    PostExchange(const PostExchange&) = delete;
    PostExchange& operator=(const PostExchange&) = delete;

    Outcome outcome() const { return m_outcome; }
    const QByteArray& reply() const { return m_reply; }
    const std::string& error() const { return m_error; }
    SockErrorKind kind() const { return m_kind; }

    // From here the exchange is driven by the event loop: its waiter and its
    // timer take over the socket and the stage's bound.
    void driveFromLoop();

private:
    enum class Stage { LookingUp, Connecting, Exchanging };

    void startStage(Stage stage, int boundMs);
    void startTimer();
    void lookedUp(const QHostInfo& info);
    void connectTo(quint32 ip);
    void sendRequest();
    // The connection is made: from here the wait for the reply has a bound of its own.
    void startExchanging() { startStage(Stage::Exchanging, m_replyTimeOutMs); }
    void writable();
    void readable();
    void watch(quint32 events);
    void syncWatch();
    void ready(quint32) override;
    void timedOut();
    void failWithErrno(int error);
    void fail(SockErrorKind kind, std::string error);
    void end(Outcome outcome);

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

}  // namespace transport
