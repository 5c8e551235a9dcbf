/*
 * Reads two length-prefixed fields with a state machine whose stage, digit count and length
 * persist between feed calls, so input may break off at any byte. Each turn of the loop takes one
 * digit or one run of field bytes, then checks whether that ended the stage.
 */
#include "transport/PairParser.h"

#include <algorithm>

namespace transport {

namespace {
constexpr int kLengthDigits = 4;
}  // namespace

bool PairParser::takeDigit(char c) {
    if (c < '0' || c > '9') return false;
    // Leading zeros count as digits: "0042" runs through 0, 0, 4 and 42.
    m_length = m_length * 10 + (c - '0');
    ++m_digits;
    return true;
}

std::size_t PairParser::feed(const char* data, std::size_t size) {
    std::size_t taken = 0;
    if (size > 0) m_started = true;
    while (taken < size && m_state == State::NeedMore) {
        switch (m_stage) {
            case Stage::FromLength:
            case Stage::MsgLength: {
                if (!takeDigit(data[taken])) {
                    m_state = State::Malformed;
                    // The offending byte is not counted as taken, but the digits before it are.
                    return taken;
                }
                ++taken;
                if (m_digits < kLengthDigits) break;
                QByteArray& field = m_stage == Stage::FromLength ? m_from : m_msg;
                field.reserve(m_length);
                m_stage = m_stage == Stage::FromLength ? Stage::From : Stage::Msg;
                break;
            }
            case Stage::From:
            case Stage::Msg: {
                QByteArray& field = m_stage == Stage::From ? m_from : m_msg;
                // With a length of 5, 2 bytes held and 10 available, this takes 3 and leaves 7 for
                // the next stage.
                const std::size_t want = static_cast<std::size_t>(m_length - field.size());
                const std::size_t chunk = std::min(want, size - taken);
                field.append(data + taken, static_cast<qsizetype>(chunk));
                taken += chunk;
                break;
            }
            case Stage::Done:
                return taken;
        }
        // A field whose bytes are all in (an empty one at once) ends its stage.
        if (m_stage == Stage::From && m_from.size() == m_length) {
            m_stage = Stage::MsgLength;
            // Without this reset the second length would build on the first.
            m_digits = 0;
            m_length = 0;
        } else if (m_stage == Stage::Msg && m_msg.size() == m_length) {
            m_stage = Stage::Done;
            m_state = State::Complete;
        }
    }
    return taken;
}

}  // namespace transport
