#pragma once

#include <QtGlobal>

namespace transport {

// The bounds of the server side of an exchange. The defaults are the
// program's; tests make them small to reach them quickly.
struct ServerLimits {
    int exchangeLimitMs = 10000;  // both fields must be in by then
    int lingerMs = 10000;         // after the reply, the client closes first
    int decisionLimitMs = 5000;   // a deferred reply is given by then
    int maxConnections = 1024;    // open at once, from all peers
    // Open at once from one peer address, so that one machine cannot take
    // every connection; a workstation needs one or two at a time (a pair's
    // connection, and the last one's close still on its way).
    int maxConnectionsPerPeer = 8;
    qsizetype queueByteLimit = 64 * 1024 * 1024;  // undelivered pairs
    // Pairs of one private-channel connection read and not yet answered:
    // our client sends at most 64 ahead of their replies.
    int pairsAhead = 128;
    // A private-channel connection waits this long after a reply for the
    // first byte of its next pair: our client keeps it for the next lines and
    // mails to this peer (and lets go of it sooner, see SecureContext).
    int keptIdleMs = 10000;
};

inline constexpr int kReplySize = 16;

}  // namespace transport
