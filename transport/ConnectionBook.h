#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "transport/ServerLimits.h"

namespace transport {

// What a listener's worker keeps of every connection, whatever it carries;
// each listener's own connection adds its stage and buffers. The socket is
// closed with it.
struct BookedConnection {
    using Clock = std::chrono::steady_clock;
    using Deadlines = std::multimap<Clock::time_point, BookedConnection*>;

    BookedConnection() = default;
    virtual ~BookedConnection();
    BookedConnection(const BookedConnection&) = delete;
    BookedConnection& operator=(const BookedConnection&) = delete;

    int fd = -1;
    quint32 peerIp = 0;
    Clock::time_point exchangeEnds;  // the exchange under way must be in by then
    Clock::time_point lastActivity;  // for the choice of who gives way at the cap
    bool inSet = false;              // in the epoll set
    quint32 watched = 0;             // the epoll events asked for
    quint64 ticket = 0;              // non-zero: the owner decides the reply
    Deadlines::iterator deadline;
    bool hasDeadline = false;
};

// Makes the close of `fd` a reset (RST) rather than an end of stream.
void resetOnClose(int fd);

// The connections of one listener's worker and what bounds them: the count
// open from each peer under the caps, the choice of which one gives way at
// the cap, each one's single deadline in one ordered map, and those whose
// reply the owner decides. Worker thread only.
class ConnectionBook {
public:
    using Clock = BookedConnection::Clock;

    explicit ConnectionBook(const ServerLimits& limits) : m_limits(limits) {}
    const ServerLimits& limits() const { return m_limits; }

    // A connection from peerIp would be refused: every place is taken, or
    // the peer holds as many as one peer may.
    bool atLimit(quint32 peerIp) const;
    // At the cap, the connection to close so that peerIp, holding few, may
    // open one more: the idlest of those `mayGiveWay` lets go, among the
    // peer holding the most, if that peer still holds more after. So many
    // addresses holding connections cannot lock the others out. nullptr
    // when none, or when not at the cap.
    BookedConnection* giveWayFor(
        quint32 peerIp, const std::function<bool(const BookedConnection&)>& mayGiveWay) const;

    // Takes in an accepted connection (its peerIp set) and counts it.
    template <typename Connection>
    Connection& open(std::unique_ptr<Connection> connection) {
        Connection* opened = connection.get();
        add(std::move(connection));
        return *opened;
    }
    bool holds(const BookedConnection* connection) const {
        return m_connections.contains(connection);
    }
    // Forgets the connection's deadline, ticket and count, and closes it.
    void close(BookedConnection& connection);
    // As close, but the client gets a reset instead of an end of stream:
    // for a connection given up on before its reply. A client reads a clean
    // close as an empty reply, which counts as delivered.
    void reset(BookedConnection& connection);
    int count() const { return static_cast<int>(m_connections.size()); }
    // Every connection held, in no particular order; `visit` must not open
    // or close any.
    void forEach(const std::function<void(BookedConnection&)>& visit) const;

    void setDeadline(BookedConnection& connection, Clock::time_point when);
    // An exchange starts now: its limit runs from here, and so does silence.
    void startExchange(BookedConnection& connection, Clock::time_point now, int timeOutMs);
    // Bytes came: the silence bound starts again, up to the exchange's limit.
    void restartSilence(BookedConnection& connection, Clock::time_point now, int timeOutMs);
    std::optional<Clock::time_point> nextDeadline() const;
    // The first connection whose deadline has passed by `now`, its deadline
    // taken away; nullptr when none.
    BookedConnection* takeExpired(Clock::time_point now);

    // A ticket for a deferred reply, with the listener's `mark` bits.
    quint64 newTicket(quint64 mark) { return ++m_lastTicket | mark; }
    // The connection waits for the ticket's reply from `now` on, for as
    // long as a decision may take.
    void awaitReply(BookedConnection& connection, quint64 ticket, Clock::time_point now);
    // The connection waiting for the ticket's reply, no longer waiting;
    // nullptr when it is gone or past its limit.
    BookedConnection* takeAwaiting(quint64 ticket);
    // The connection waits no longer (its decision's limit passed).
    void stopAwaiting(BookedConnection& connection);

private:
    void add(std::unique_ptr<BookedConnection> connection);

    const ServerLimits m_limits;
    std::unordered_map<const BookedConnection*, std::unique_ptr<BookedConnection>> m_connections;
    std::unordered_map<quint32, int> m_perPeer;
    BookedConnection::Deadlines m_deadlines;
    std::unordered_map<quint64, BookedConnection*> m_awaiting;
    quint64 m_lastTicket = 0;
};

}  // namespace transport
