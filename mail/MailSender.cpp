#include "mail/MailSender.h"

#include <stdexcept>

#include "mail/LineLimit.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"

namespace mail_sender {

namespace {

// A reply that lacks "OK": the transmission ends here.
struct NotAcknowledged {
    QByteArray reply;
};

void post(TNMMsg& client, const QByteArray& text) {
    const QByteArray reply = client.PostIt(text);
    // Not a byte of reply: the receiver closed or reset the connection
    // after the fields went out, which is a cut connection, not a refusal.
    if (reply.isEmpty())
        throw ESockError("the connection was closed before the reply",
                         SockErrorKind::ConnectionLost);
    if (!isAcknowledged(reply)) throw NotAcknowledged{reply};
}

QByteArray describeReply(const QByteArray& reply) {
    const QByteArray shown = reply.trimmed();
    return shown.isEmpty() ? QByteArray("sin respuesta del receptor")
                           : "respuesta \"" + shown + "\"";
}

}  // namespace

bool isAcknowledged(const QByteArray& reply) {
    return reply.contains("OK");
}

namespace {

// The lines of the file as views into its bytes: a message with attachments
// runs to tens of megabytes, and a copy of every line would double them.
QByteArrayList linesOf(const QByteArray& bytes) {
    QByteArrayList lines;
    const char* data = bytes.constData();
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') continue;
        lines.append(QByteArray::fromRawData(data + start, i - start));
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) lines.append(QByteArray::fromRawData(data + start, size - start));
    return lines;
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

bool readForSending(const QByteArray& systemPath, QByteArrayList& lines, Result& result) {
    return readMessage(result, [&] { lines = message_file::readLines(systemPath); }) &&
           checkForSending(lines, result);
}

Result transmitFile(TNMMsg& client, const QByteArray& systemPath, int port,
                    const QByteArray& localAddress, const Progress& progress, int timeOutMs) {
    client.TimeOut = timeOutMs;
    client.ReportLevel = kMailReportLevel;
    client.FromName = localAddress;
    client.Port = port;
    client.DeferredReply = false;
    Result result;
    QByteArray bytes;
    if (!readMessage(result, [&] { bytes = message_file::readBytes(systemPath); })) return result;
    const QByteArrayList lines = linesOf(bytes);
    if (!checkForSending(lines, result)) return result;
    const qsizetype slash = systemPath.lastIndexOf('\\');
    const QByteArray bareName = systemPath.mid(slash + 1);
    try {
        client.Host = result.host;

        client.FromName = receiver::kBeginMessage;
        post(client, localAddress);

        client.FromName = localAddress;
        qint64 total = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) total += lines[i].size();
        qint64 sent = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            post(client, lines[i]);
            sent += lines[i].size();
            if (progress) progress(sent, total);
        }

        // The recipient stores the message before it answers the closing pair.
        client.FromName = receiver::kEndMessage;
        client.DeferredReply = true;
        post(client, bareName);
        result.outcome = Outcome::Delivered;
    } catch (const NotAcknowledged& refusal) {
        result.outcome = Outcome::NotStored;
        result.detail = describeReply(refusal.reply);
    } catch (const EPostAborted& error) {
        result.outcome = Outcome::Aborted;
        result.kind = error.kind();
        result.detail = error.what();
    } catch (const ESockError& error) {
        result.outcome = Outcome::PostFailed;
        result.kind = error.kind();
        result.detail = error.what();
    } catch (const std::exception& error) {
        result.outcome = Outcome::PostFailed;
        result.detail = error.what();
    }
    return result;
}

}  // namespace mail_sender
