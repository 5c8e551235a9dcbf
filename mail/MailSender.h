#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

#include "transport/NMMsg.h"

// The mail sequence over one message client: the opening pair, one pair per
// line after the address, the closing pair with the bare file name.
namespace mail_sender {

inline constexpr int kMailTimeOutMs = 20000;
inline constexpr int kMailReportLevel = 2;

enum class Outcome {
    Delivered,          // every reply holds "OK": the file may go
    NotStored,          // a reply lacks "OK": the recipient did not take a pair or the message
    PostFailed,         // a pair could not be handed over; `kind` says why
    Unreadable,         // the file could not be read
    NoLines,            // the file is empty: no recipient
    Overlong,           // a line no pair can carry; nothing was sent
    Aborted,            // a post was unwound because the program is ending
    KeyChanged,         // the recipient proved a key other than its pinned one; nothing was sent
    SecureUnavailable,  // a recipient with a pinned key could not be reached privately
};

// What one transmission came to, with what a user or a log needs to know why.
struct Result {
    Outcome outcome = Outcome::PostFailed;
    SockErrorKind kind = SockErrorKind::Other;  // of a failed post
    QByteArray host;                            // line 0: where it was going, empty when unknown
    QByteArray detail;       // the technical text: the error's own words or the reply
    QByteArray fingerprint;  // the recipient's key when it went over the private channel
    QByteArray peerName;     // the recipient as the user names it, for the reason's words
    // Whose pin held a mail back, so that the reason tells the way on.
    enum class Pin { None, FirstUse, Administrator };
    Pin pin = Pin::None;
    bool noKeyFolder = false;  // the working folder has no clave/, so no channel of its own
    bool delivered() const { return outcome == Outcome::Delivered; }
};

// Whether a reply acknowledges a pair: "OK" anywhere in it, byte for byte.
bool isAcknowledged(const QByteArray& reply);

// Checks an outbox file for sending as readForSending does, reading it
// through a bounded buffer and keeping none of it but result.host.
bool checkForSending(const QByteArray& systemPath, Result& result);

// Reads an outbox file for sending and checks every line's length. False
// with `result` telling why when it cannot go; else `lines` holds it and
// result.host its line 0.
bool readForSending(const QByteArray& systemPath, QByteArrayList& lines, Result& result);

// Told after each line pair how many of the file's line bytes have gone
// out, of how many.
using Progress = std::function<void(qint64 sent, qint64 total)>;

class LineReader;
struct Survey;

// The mail sequence of one file as steps, whatever waits for the replies:
// the pairs in order, each reply judged as it comes. The file is checked
// whole before the first pair (every line's length too) and then read again
// as it goes out, through a bounded buffer. Every pair must be answered
// "OK": a receiver that lost a line never gets to acknowledge the message.
class Sequence {
public:
    struct Pair {
        QByteArray fromName;
        QByteArray text;
        bool deferredReply = false;  // the closing pair: answered once stored
    };

    Sequence(QByteArray systemPath, QByteArray localAddress);
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // Reads and checks the file; false with `result` telling why nothing
    // goes out. Else result.host is line 0, where the pairs go.
    bool check(Result& result);
    // The next pair to post; false when the sequence has ended, `result`
    // then telling how (Delivered once the closing pair was acknowledged).
    bool next(Pair& pair, Result& result);
    // Takes the reply to the pair last given; false when it ends the
    // transmission, with `result` telling why.
    bool answered(const QByteArray& reply, Result& result);
    // Whether the pair last answered carried a line of the file: progress
    // is told after those.
    bool carriedLine() const { return m_stage == Stage::Lines && m_lineOut; }
    qint64 sent() const { return m_sent; }
    qint64 total() const;

private:
    enum class Stage { Unchecked, Opening, Lines, Closing, Ended };

    QByteArray m_path;
    QByteArray m_localAddress;
    std::unique_ptr<Survey> m_survey;
    std::unique_ptr<LineReader> m_reader;
    Stage m_stage = Stage::Unchecked;
    bool m_lineOut = false;  // a line pair was given and not yet answered
    qint64 m_length = 0;     // the bytes of that line
    qint64 m_sent = 0;
    qsizetype m_index = 1;  // the file's line the next line pair takes
};

}  // namespace mail_sender
