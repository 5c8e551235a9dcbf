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

    void append(const char* data, std::size_t size) {
        m_pending.append(data, static_cast<qsizetype>(size));
    }
    // The next complete pair into from/msg, if the bytes so far hold one.
    Next next(QByteArray& from, QByteArray& msg);
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    PairParser m_parser;
    QByteArray m_pending;
    bool m_malformed = false;
};

}  // namespace transport
