#pragma once

#include <QByteArray>
#include <cstddef>

namespace transport {

// The framing of one connection, without a socket: two fields, each four
// decimal digits of length (so at most 9999) and then that many bytes. Bytes
// come in chunks cut anywhere; the parser keeps only the fields themselves,
// so one connection never holds more than the two fields' worth.
class PairParser {
public:
    enum class State {
        NeedMore,   // the pair is not complete yet
        Complete,   // both fields are in; from() and msg() hold them
        Malformed,  // a length was not four decimal digits; nothing more is taken
    };

    // Takes bytes up to the end of the pair and returns how many it took;
    // bytes past the end of the pair, or past malformed input, are left.
    std::size_t feed(const char* data, std::size_t size);

    State state() const { return m_state; }
    // Whether any byte of the pair has come yet.
    bool started() const { return m_started; }
    const QByteArray& from() const { return m_from; }
    const QByteArray& msg() const { return m_msg; }
    QByteArray takeFrom() { return std::move(m_from); }
    QByteArray takeMsg() { return std::move(m_msg); }

private:
    enum class Stage { FromLength, From, MsgLength, Msg, Done };
    bool takeDigit(char c);

    State m_state = State::NeedMore;
    Stage m_stage = Stage::FromLength;
    bool m_started = false;
    int m_digits = 0;  // digits of the current length read so far
    int m_length = 0;  // the length being read, then the field's length
    QByteArray m_from;
    QByteArray m_msg;
};

}  // namespace transport
