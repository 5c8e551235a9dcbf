#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Why a post failed, so that callers can tell the user in words of their own.
enum class SockErrorKind {
    Other,            // anything not named below
    FieldTooLong,     // a field over 9999 bytes; nothing was sent
    UnknownName,      // the host name did not resolve
    NameTimedOut,     // the name lookup did not end within TimeOut
    Refused,          // the machine answered, nothing listens on the port
    Unreachable,      // no route to the host or network
    ConnectTimedOut,  // no answer to the connection within TimeOut
    ConnectionLost,   // reset before the reply, or closed before the fields were handed over
    NoReply,          // the fields went out; no reply within the reply bound
    Aborted,          // unwound because the program is ending
};

// The kind of a failed socket call by its errno: a refused, unreachable or
// timed-out connection, or one reset or broken; `otherwise` for the rest.
SockErrorKind sockErrorKindOf(int error, SockErrorKind otherwise = SockErrorKind::Other);

class ReplyWaiter;
class RunningPosts;

// How a post started with TNMMsg::Post ended.
struct PostResult {
    bool handedOver = false;  // false: the pair could not be handed over; `kind` says why
    SockErrorKind kind = SockErrorKind::Other;
    std::string error;
    QByteArray reply;
};

// The message client: posts one pair (from-name, text) per connection and
// returns the peer's 16-byte reply.
class TNMMsg : public QObject {
    Q_OBJECT
public:
    explicit TNMMsg(QObject* owner = nullptr);
    ~TNMMsg() override;

    QByteArray Host;  // dotted IPv4 or a host name
    int Port = 0;
    QByteArray FromName;
    int TimeOut = 0;  // ms; bounds the name lookup and the connection, each
    // ms; bounds the wait for the reply once the fields are written. Zero or
    // less: TimeOut bounds it too.
    int ReplyTimeOut = 0;
    // The peer answers only once its handler has run (a deferred reply).
    // Every post is driven by the event loop, so this changes nothing in
    // how it waits; the mail sequence still says it of its closing pair.
    bool DeferredReply = false;
    int ReportLevel = 0;

    // Starts posting one pair and returns at once, so that one client can
    // have several posts under way together. The fields above are taken as
    // they are now. `done` is called once, from the event loop (never inside
    // this call), when the exchange ends; posts still running when the
    // client is destroyed end then, as Aborted.
    void Post(const QByteArray& text, std::function<void(const PostResult&)> done);

    // This machine's address as "%d.%d.%d.%d".
    QByteArray GetLocalIP();

private:
    std::shared_ptr<ReplyWaiter> waiter();

    std::shared_ptr<ReplyWaiter> m_waiter;    // made at the first post
    std::unique_ptr<RunningPosts> m_running;  // the posts started by Post
};
