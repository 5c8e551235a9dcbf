#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "transport/ConnectionBook.h"
#include "transport/PairParser.h"
#include "transport/ServerLimits.h"
#include "transport/Wire.h"
#include "transport/WorkerPoll.h"

namespace transport {

struct ReceivedPair {
    QByteArray from;
    QByteArray msg;
    QByteArray peer;
    quint64 replyTicket = 0;  // non-zero: the worker waits for the owner's reply
    // The peer's key for a pair of the private channel; empty on the plain
    // wire. It is how the owner tells the two channels apart.
    QByteArray fingerprint;
    // A notice instead of a pair: a pair from `peer` over this channel
    // (`fingerprint`) was turned away or given up on before it was taken,
    // so a message of that peer open at this point misses it. Its from and
    // msg are empty.
    bool lost = false;
};

// Hands completed pairs from the worker thread to the owner's thread, in
// completion order. The consumer is woken only when the queue was idle, so a
// flood costs one wake per batch, not one per pair.
class PairQueue {
public:
    explicit PairQueue(qsizetype byteLimit) : m_byteLimit(byteLimit) {}
    enum class Push { Woken, Queued, Refused };
    Push push(ReceivedPair pair);
    // Queues a lost-pair notice for `peer` on the channel `fingerprint`
    // names, in order with the pairs. Never refused, since it is what the
    // owner must learn when pairs are refused; it counts no bytes, and one
    // already waiting for the same peer and channel with none of its pairs
    // behind it stands for this one, so they are at most one per peer and
    // channel more than the pairs.
    Push pushLost(const QByteArray& peer, const QByteArray& fingerprint = {});
    std::optional<ReceivedPair> pop();

    void decideReplyFor(const QByteArray& fromName);
    bool isDecided(const QByteArray& fromName) const;

private:
    const qsizetype m_byteLimit;
    struct Entry {
        ReceivedPair pair;
        quint64 notice = 0;  // a lost-pair notice's number; 0 for a pair
    };
    static QByteArray streamOf(const QByteArray& peer, const QByteArray& fingerprint);
    Push queued(Entry entry);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_pairs;
    qsizetype m_bytes = 0;
    bool m_wakePending = false;
    // Per peer and channel, the notice waiting with none of its pairs behind it.
    QHash<QByteArray, quint64> m_lastNotice;
    quint64 m_notices = 0;
    QSet<QByteArray> m_decided;
};

// The server's worker: one thread waiting in epoll on the listening socket,
// every connection and an eventfd for deferred replies, with every deadline
// of every connection in one ordered map that gives the wait its time-out.
class PairListener : public WorkerPoll {
public:
    // wake is called on the worker thread when the queue turns non-empty.
    PairListener(std::shared_ptr<PairQueue> queue, int timeOutMs, const ServerLimits& limits,
                 std::function<void()> wake);
    ~PairListener() override;  // stops the worker and closes every socket

private:
    struct Connection;

    void acceptOne() override;
    void serve(BookedConnection& connection, quint32 events) override;
    void answered(BookedConnection& connection, const QByteArray& reply16) override;
    void expired(BookedConnection& connection) override;
    void woken() override;
    void served() override;
    std::optional<Clock::time_point> wakeBy() const override;

    void readPair(Connection& connection);
    void completed(Connection& connection);
    void reply(Connection& connection, const QByteArray& reply16);
    void sendReply(Connection& connection);
    void discardInput(Connection& connection);
    void settleReplied();
    void close(Connection& connection);
    // Ends a connection before its reply with a reset, and tells the owner
    // when the pair it carried is lost (it was still coming in).
    void giveUp(Connection& connection);
    // Tells the owner that a pair from the peer is lost.
    void lostFrom(quint32 peerIp);
    // The owner is woken for a batch: pairs answered at once wake it within
    // kBatchWindow of the first, together; a pair whose reply the owner
    // decides wakes it at once, with every pair queued before it.
    void wakeOwner(bool now);

    std::shared_ptr<PairQueue> m_queue;
    const int m_timeOutMs;
    std::function<void()> m_wake;

    // Worker thread only.
    // Replied connections left out of the epoll set until the next wake.
    std::vector<Connection*> m_replied;
    std::vector<Connection*> m_settling;  // those of them looked at in this turn
    Clock::time_point m_lookBy;           // when the oldest of them is looked at anyway
    // When the owner is woken for the pairs queued since its last wake.
    std::optional<Clock::time_point> m_ownerWakeBy;
};

}  // namespace transport
