#include "transport/ConnectionBook.h"

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

namespace transport {

BookedConnection::~BookedConnection() {
    // Closing the descriptor also takes it out of the epoll set.
    if (fd >= 0) ::close(fd);
}

bool ConnectionBook::atLimit(quint32 peerIp) const {
    if (count() >= m_limits.maxConnections) return true;
    const auto fromPeer = m_perPeer.find(peerIp);
    return fromPeer != m_perPeer.end() && fromPeer->second >= m_limits.maxConnectionsPerPeer;
}

BookedConnection* ConnectionBook::giveWayFor(
    quint32 peerIp, const std::function<bool(const BookedConnection&)>& mayGiveWay) const {
    // Below the cap nothing has to go, and a peer at its own limit would gain nothing from
    // another's place.
    if (count() < m_limits.maxConnections) return nullptr;
    const auto fromPeer = m_perPeer.find(peerIp);
    const int holds = fromPeer == m_perPeer.end() ? 0 : fromPeer->second;
    if (holds >= m_limits.maxConnectionsPerPeer) return nullptr;
    // With most at 5, a peer holding 3 gets a place and both end at 4; one holding 4 does not, as
    // 5 and 4 would only change sides.
    int most = 0;
    for (const auto& [ip, count] : m_perPeer) most = std::max(most, count);
    // The heaviest gives way only to a peer that would still hold fewer.
    if (most <= holds + 1) return nullptr;
    BookedConnection* idlest = nullptr;
    for (const auto& [key, owned] : m_connections) {
        BookedConnection* candidate = owned.get();
        // Peers that tie for the most are all considered. The lookup finds its entry because add
        // counts each connection.
        if (!mayGiveWay(*candidate) || m_perPeer.at(candidate->peerIp) != most) continue;
        if (!idlest || candidate->lastActivity < idlest->lastActivity) idlest = candidate;
    }
    return idlest;
}

void ConnectionBook::add(std::unique_ptr<BookedConnection> connection) {
    Q_ASSERT(!atLimit(connection->peerIp));
    ++m_perPeer[connection->peerIp];
    // The key is taken before the move empties the pointer.
    const BookedConnection* key = connection.get();
    m_connections.emplace(key, std::move(connection));
}

void resetOnClose(int fd) {
    // A zero linger makes close() send RST and drop what is unsent.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void ConnectionBook::reset(BookedConnection& connection) {
    if (connection.fd >= 0) resetOnClose(connection.fd);
    close(connection);
}

void ConnectionBook::close(BookedConnection& connection) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    if (connection.ticket != 0) m_awaiting.erase(connection.ticket);
    const auto peer = m_perPeer.find(connection.peerIp);
    Q_ASSERT(peer != m_perPeer.end() && peer->second > 0);
    // Peers left with none are dropped, so the map does not grow with past addresses.
    if (--peer->second == 0) m_perPeer.erase(peer);
    // This destroys the connection, so the reference must not be used afterwards.
    m_connections.erase(&connection);
}

void ConnectionBook::forEach(const std::function<void(BookedConnection&)>& visit) const {
    for (const auto& [key, owned] : m_connections) visit(*owned);
}

void ConnectionBook::setDeadline(BookedConnection& connection, Clock::time_point when) {
    if (connection.hasDeadline) m_deadlines.erase(connection.deadline);
    // A multimap iterator stays valid while other entries come and go, so it can be kept for the
    // erase.
    connection.deadline = m_deadlines.emplace(when, &connection);
    connection.hasDeadline = true;
}

void ConnectionBook::startExchange(BookedConnection& connection, Clock::time_point now,
                                   int timeOutMs) {
    // Set first, because restartSilence uses it as its ceiling: with a limit of 60 s and a silence
    // of 20 s, bytes at 50 s give 60 s, not 70.
    connection.exchangeEnds = now + std::chrono::milliseconds(m_limits.exchangeLimitMs);
    restartSilence(connection, now, timeOutMs);
}

void ConnectionBook::restartSilence(BookedConnection& connection, Clock::time_point now,
                                    int timeOutMs) {
    connection.lastActivity = now;
    setDeadline(connection,
                std::min(connection.exchangeEnds, now + std::chrono::milliseconds(timeOutMs)));
}

std::optional<ConnectionBook::Clock::time_point> ConnectionBook::nextDeadline() const {
    if (m_deadlines.empty()) return std::nullopt;
    return m_deadlines.begin()->first;
}

BookedConnection* ConnectionBook::takeExpired(Clock::time_point now) {
    if (m_deadlines.empty() || m_deadlines.begin()->first > now) return nullptr;
    BookedConnection* connection = m_deadlines.begin()->second;
    m_deadlines.erase(m_deadlines.begin());
    // Without this, a later close or setDeadline would erase an iterator that is already spent.
    connection->hasDeadline = false;
    return connection;
}

void ConnectionBook::awaitReply(BookedConnection& connection, quint64 ticket,
                                Clock::time_point now) {
    connection.ticket = ticket;
    m_awaiting.emplace(ticket, &connection);
    // The decision's limit replaces the silence deadline, and goes on running after takeAwaiting
    // until it is replaced or expires, or the connection closes.
    setDeadline(connection, now + std::chrono::milliseconds(m_limits.decisionLimitMs));
}

BookedConnection* ConnectionBook::takeAwaiting(quint64 ticket) {
    const auto found = m_awaiting.find(ticket);
    if (found == m_awaiting.end()) return nullptr;
    BookedConnection* connection = found->second;
    m_awaiting.erase(found);
    return connection;
}

void ConnectionBook::stopAwaiting(BookedConnection& connection) {
    m_awaiting.erase(connection.ticket);
}

}  // namespace transport
