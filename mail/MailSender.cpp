#include "mail/MailSender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "mail/LineLimit.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "platform/Paths.h"

namespace mail_sender {

namespace {

QByteArray describeReply(const QByteArray& reply) {
    const QByteArray shown = reply.trimmed();
    return shown.isEmpty() ? QByteArray("sin respuesta del receptor")
                           : "respuesta \"" + shown + "\"";
}

}  // namespace

bool isAcknowledged(const QByteArray& reply) {
    return reply.contains("OK");
}

// The lines of a message file read as they are sent, through a bounded
// buffer: a message with attachments runs to tens of megabytes, and holding
// it whole doubled the sender's memory. Lines end at CR LF, a lone LF or a
// lone CR, and a line end at the very end adds no empty line, as the
// whole-file readers split them.
class LineReader {
public:
    explicit LineReader(const QByteArray& systemPath) : m_path(systemPath) {
        const QByteArray native = QFile::encodeName(paths::native(systemPath));
        m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            error = EINVAL;
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) fail(error);
        m_buffer.resize(kBuffer);
    }
    ~LineReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line into `line`, of which at most `keep` bytes are kept;
    // `length` is its whole length. False at the end of the file.
    bool next(QByteArray& line, qint64& length, qsizetype keep) {
        line.clear();
        length = 0;
        if (m_pendingCr) {
            if (!fill()) return false;
            if (m_buffer[m_at] == '\n') ++m_at;
            m_pendingCr = false;
        }
        bool any = false;
        for (;;) {
            if (!fill()) return any;
            any = true;
            const char* begin = m_buffer.constData() + m_at;
            const char* end = m_buffer.constData() + m_end;
            const char* stop = begin;
            while (stop != end && *stop != '\r' && *stop != '\n') ++stop;
            const qsizetype run = stop - begin;
            const qsizetype room = std::max<qsizetype>(0, keep - line.size());
            line.append(begin, std::min(run, room));
            length += run;
            m_at += run;
            if (stop == end) continue;
            ++m_at;
            if (*stop == '\r') {
                if (m_at < m_end) {
                    if (m_buffer[m_at] == '\n') ++m_at;
                } else {
                    m_pendingCr = true;
                }
            }
            return true;
        }
    }

private:
    static constexpr qsizetype kBuffer = qsizetype(256) << 10;

    // Bytes at m_at, reading more when the buffer is spent; false at the end.
    bool fill() {
        if (m_at < m_end) return true;
        for (;;) {
            const ssize_t got = ::read(m_fd, m_buffer.data(), static_cast<std::size_t>(kBuffer));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            m_at = 0;
            m_end = got;
            return got > 0;
        }
    }
    [[noreturn]] void fail(int error) const {
        throw std::runtime_error("No se puede abrir el archivo \"" + m_path.toStdString() +
                                 "\": " + std::strerror(error));
    }

    QByteArray m_path;
    int m_fd = -1;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    bool m_pendingCr = false;
};

// What a first read of the file finds, before any pair goes out: its line
// count, line 0, the first line no pair carries and the bytes to send.
struct Survey {
    qsizetype lines = 0;
    QByteArray host;
    qsizetype overlong = -1;
    qint64 overlongBytes = 0;
    qint64 total = 0;  // the bytes of lines 1 on
};

namespace {

Survey survey(const QByteArray& systemPath) {
    // Line 0 is kept to a size any host name fits in many times over.
    constexpr qsizetype kKeptHost = qsizetype(64) << 10;
    LineReader reader(systemPath);
    Survey found;
    QByteArray line;
    qint64 length = 0;
    while (reader.next(line, length, found.lines == 0 ? kKeptHost : 0)) {
        if (found.lines == 0) {
            found.host = line;
        } else {
            found.total += length;
            if (found.overlong < 0 && length > message_file::kMaxLine) {
                found.overlong = found.lines;
                found.overlongBytes = length;
            }
        }
        ++found.lines;
    }
    return found;
}

// What checkForSending tells of a file, from its survey.
bool checkSurvey(const Survey& found, Result& result) {
    if (found.lines == 0) {
        result.outcome = Outcome::NoLines;
        result.detail = "el archivo est\xE1 vac\xEDo";
        return false;
    }
    result.host = found.host;
    // Found after the opening pair, an overlong line would leave the
    // recipient an unfinished message that mixes into the next one it gets.
    if (found.overlong >= 0) {
        result.outcome = Outcome::Overlong;
        result.detail = "l\xEDnea " + QByteArray::number(found.overlong) + " de " +
                        QByteArray::number(found.overlongBytes) + " bytes";
        return false;
    }
    return true;
}

// What readForSending checks, on lines already read.
bool checkForSending(const QByteArrayList& lines, Result& result) {
    if (lines.isEmpty()) {
        result.outcome = Outcome::NoLines;
        result.detail = "el archivo est\xE1 vac\xEDo";
        return false;
    }
    // Copied out: the lines may be views that end with the caller's bytes.
    result.host = QByteArray(lines[0].constData(), lines[0].size());
    // Found after the opening pair, an overlong line would leave the
    // recipient an unfinished message that mixes into the next one it gets.
    const qsizetype overlong = line_limit::firstOverlong(lines, 1);
    if (overlong >= 0) {
        result.outcome = Outcome::Overlong;
        result.detail = "l\xEDnea " + QByteArray::number(overlong) + " de " +
                        QByteArray::number(lines[overlong].size()) + " bytes";
        return false;
    }
    return true;
}

// Runs `read`, which reads the message; an error there marks it unreadable
// with the file layer's message.
template <typename Read>
bool readMessage(Result& result, const Read& read) {
    try {
        read();
        return true;
    } catch (const std::exception& error) {
        result.outcome = Outcome::Unreadable;
        result.detail = error.what();
        return false;
    }
}

}  // namespace

bool checkForSending(const QByteArray& systemPath, Result& result) {
    Survey found;
    if (!readMessage(result, [&] { found = survey(systemPath); })) return false;
    return checkSurvey(found, result);
}

bool readForSending(const QByteArray& systemPath, QByteArrayList& lines, Result& result) {
    return readMessage(result, [&] { lines = message_file::readLines(systemPath); }) &&
           checkForSending(lines, result);
}

Sequence::Sequence(QByteArray systemPath, QByteArray localAddress)
    : m_path(std::move(systemPath)), m_localAddress(std::move(localAddress)) {}

Sequence::~Sequence() = default;

qint64 Sequence::total() const {
    return m_survey ? m_survey->total : 0;
}

bool Sequence::check(Result& result) {
    Q_ASSERT(m_stage == Stage::Unchecked);
    m_stage = Stage::Ended;
    auto found = std::make_unique<Survey>();
    if (!readMessage(result, [&] {
            *found = survey(m_path);
            m_reader = std::make_unique<LineReader>(m_path);
        }))
        return false;
    if (!checkSurvey(*found, result)) return false;
    m_survey = std::move(found);
    m_stage = Stage::Opening;
    return true;
}

bool Sequence::next(Pair& pair, Result& result) {
    m_lineOut = false;
    try {
        QByteArray line;
        qint64 length = 0;
        switch (m_stage) {
            case Stage::Unchecked:
            case Stage::Ended:
                return false;
            case Stage::Opening:
                m_reader->next(line, length, 0);  // line 0, the opening pair's text
                pair = {receiver::kBeginMessage, m_localAddress, false};
                return true;
            case Stage::Lines:
                if (m_reader->next(line, length, message_file::kMaxLine + 1)) {
                    // The file was checked whole before the first pair; one
                    // that changed since is not the message that was checked.
                    if (m_index >= m_survey->lines || length > message_file::kMaxLine)
                        throw std::runtime_error("el archivo ha cambiado mientras se enviaba");
                    ++m_index;
                    m_lineOut = true;
                    m_length = length;
                    pair = {m_localAddress, line, false};
                    return true;
                }
                if (m_index != m_survey->lines)
                    throw std::runtime_error("el archivo ha cambiado mientras se enviaba");
                // The recipient stores the message before it answers the closing pair.
                m_stage = Stage::Closing;
                pair = {receiver::kEndMessage, m_path.mid(m_path.lastIndexOf('\\') + 1), true};
                return true;
            case Stage::Closing:
                m_stage = Stage::Ended;
                result.outcome = Outcome::Delivered;
                return false;
        }
    } catch (const std::exception& error) {
        m_stage = Stage::Ended;
        result.outcome = Outcome::PostFailed;
        result.detail = error.what();
    }
    return false;
}

bool Sequence::answered(const QByteArray& reply, Result& result) {
    // Not a byte of reply: the receiver closed or reset the connection
    // after the fields went out, which is a cut connection, not a refusal.
    if (reply.isEmpty()) {
        m_stage = Stage::Ended;
        result.outcome = Outcome::PostFailed;
        result.kind = SockErrorKind::ConnectionLost;
        result.detail = "the connection was closed before the reply";
        return false;
    }
    if (!isAcknowledged(reply)) {
        m_stage = Stage::Ended;
        result.outcome = Outcome::NotStored;
        result.detail = describeReply(reply);
        return false;
    }
    if (m_stage == Stage::Opening) m_stage = Stage::Lines;
    if (m_lineOut) m_sent += m_length;
    return true;
}

}  // namespace mail_sender
