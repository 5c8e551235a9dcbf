#include "mail/MailSender.h"

#include <algorithm>
#include <stdexcept>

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

bool readForSending(const QByteArray& systemPath, QByteArrayList& lines, Result& result) {
    try {
        lines = message_file::readLines(systemPath);
    } catch (const std::exception& error) {
        result.outcome = Outcome::Unreadable;
        result.detail = error.what();
        return false;
    }
    if (lines.isEmpty()) {
        result.outcome = Outcome::NoLines;
        result.detail = "el archivo est\xE1 vac\xEDo";
        return false;
    }
    result.host = lines[0];
    // Found after the opening pair, an overlong line would leave the
    // recipient an unfinished message that mixes into the next one it gets.
    const auto overlong = std::find_if(lines.begin() + 1, lines.end(), [](const QByteArray& line) {
        return line.size() > message_file::kMaxLine;
    });
    if (overlong != lines.end()) {
        result.outcome = Outcome::Overlong;
        result.detail = "l\xEDnea " + QByteArray::number(overlong - lines.begin()) + " de " +
                        QByteArray::number(overlong->size()) + " bytes";
        return false;
    }
    return true;
}

Result transmitFile(TNMMsg& client, const QByteArray& systemPath, int port,
                    const QByteArray& localAddress) {
    client.TimeOut = kMailTimeOutMs;
    client.ReportLevel = kMailReportLevel;
    client.FromName = localAddress;
    client.Port = port;
    client.DeferredReply = false;
    Result result;
    QByteArrayList lines;
    if (!readForSending(systemPath, lines, result)) return result;
    const qsizetype slash = systemPath.lastIndexOf('\\');
    const QByteArray bareName = systemPath.mid(slash + 1);
    try {
        client.Host = lines[0];

        client.FromName = receiver::kBeginMessage;
        post(client, localAddress);

        client.FromName = localAddress;
        for (qsizetype i = 1; i < lines.size(); ++i) post(client, lines[i]);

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
