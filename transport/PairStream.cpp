/*
 * Splits buffered bytes into successive pairs: append adds a chunk, and next feeds the unread rest
 * to a parser that keeps a half-read pair between calls. One chunk can hold several pairs, so next
 * must be called until it stops returning Pair.
 */
#include "transport/PairStream.h"

namespace transport {

void PairStream::append(const char* data, std::size_t size) {
    if (m_taken > 0) {
        m_pending.remove(0, m_taken);
        m_taken = 0;
    }
    m_pending.append(data, static_cast<qsizetype>(size));
}

PairStream::Next PairStream::next(QByteArray& from, QByteArray& msg) {
    if (m_malformed) return Next::Malformed;
    m_taken += static_cast<qsizetype>(m_parser.feed(
        m_pending.constData() + m_taken, static_cast<std::size_t>(m_pending.size() - m_taken)));
    if (m_taken == m_pending.size()) {
        m_pending.resize(0);
        m_taken = 0;
    }
    switch (m_parser.state()) {
        case PairParser::State::NeedMore:
            return Next::NeedMore;
        case PairParser::State::Malformed:
            m_malformed = true;
            m_pending.clear();
            m_taken = 0;
            return Next::Malformed;
        case PairParser::State::Complete:
            break;
    }
    from = m_parser.takeFrom();
    msg = m_parser.takeMsg();
    // A completed parser takes no more bytes, so the following pair needs a fresh one.
    m_parser = PairParser();
    return Next::Pair;
}

}  // namespace transport
