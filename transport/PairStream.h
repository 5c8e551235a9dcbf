#pragma once

#include <QByteArray>
#include <cstddef>

#include "transport/PairParser.h"

namespace transport {

// The pairs of one private-channel connection after its handshake: pairs
// framed as on the plain wire, one after another, in chunks cut anywhere.
// Bytes past a pair are kept for the next one; a malformed length ends the
// stream. One connection never holds more than a pair and one chunk.
class PairStream {
public:
    enum class Next { NeedMore, Pair, Malformed };

    void append(const char* data, std::size_t size);
    // The next complete pair into from/msg, if the bytes so far hold one.
    Next next(QByteArray& from, QByteArray& msg);
    qsizetype pendingBytes() const { return m_pending.size() - m_taken; }
    // Whether a byte of a pair not yet complete has come.
    bool midPair() const { return m_parser.started() || pendingBytes() > 0; }

private:
    PairParser m_parser;
    QByteArray m_pending;
    // What the parser has taken from the front of m_pending: a chunk of
    // many short pairs is shifted once, when the next chunk comes.
    qsizetype m_taken = 0;
    bool m_malformed = false;
};

}  // namespace transport
