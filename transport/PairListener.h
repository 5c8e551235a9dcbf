#pragma once

#include <QByteArray>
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
    QByteArray fingerprint;   // the peer's key, for a pair of the private channel
};

// Hands completed pairs from the worker thread to the owner's thread, in
// completion order. The consumer is woken only when the queue was idle, so a
// flood costs one wake per batch, not one per pair.
class PairQueue {
public:
    explicit PairQueue(qsizetype byteLimit) : m_byteLimit(byteLimit) {}
    enum class Push { Woken, Queued, Refused };
    Push push(ReceivedPair pair);
    std::optional<ReceivedPair> pop();

    void decideReplyFor(const QByteArray& fromName);
    bool isDecided(const QByteArray& fromName) const;

private:
    const qsizetype m_byteLimit;
    mutable std::mutex m_mutex;
    std::deque<ReceivedPair> m_pairs;
    qsizetype m_bytes = 0;
    bool m_wakePending = false;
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

    std::shared_ptr<PairQueue> m_queue;
    const int m_timeOutMs;
    std::function<void()> m_wake;

    // Worker thread only.
    // Replied connections left out of the epoll set until the next wake.
    std::vector<Connection*> m_replied;
    std::vector<Connection*> m_settling;  // those of them looked at in this turn
    Clock::time_point m_lookBy;           // when the oldest of them is looked at anyway
};

}  // namespace transport
