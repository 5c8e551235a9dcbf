#include "transport/PairStream.h"

namespace transport {

PairStream::Next PairStream::next(QByteArray& from, QByteArray& msg) {
    if (m_malformed) return Next::Malformed;
    const std::size_t taken =
        m_parser.feed(m_pending.constData(), static_cast<std::size_t>(m_pending.size()));
    m_pending.remove(0, static_cast<qsizetype>(taken));
    switch (m_parser.state()) {
        case PairParser::State::NeedMore:
            return Next::NeedMore;
        case PairParser::State::Malformed:
            m_malformed = true;
            m_pending.clear();
            return Next::Malformed;
        case PairParser::State::Complete:
            break;
    }
    from = m_parser.takeFrom();
    msg = m_parser.takeMsg();
    m_parser = PairParser();
    return Next::Pair;
}

}  // namespace transport
