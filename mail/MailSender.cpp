#include "mail/MailSender.h"

#include <stdexcept>

#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "transport/NMMsg.h"

namespace mail_sender {

bool isAcknowledged(const QByteArray& reply) {
    return reply.contains("OK");
}

Outcome transmitFile(TNMMsg& client, const QByteArray& systemPath, int port,
                     const QByteArray& localAddress) {
    client.TimeOut = kMailTimeOutMs;
    client.ReportLevel = kMailReportLevel;
    client.FromName = localAddress;
    client.Port = port;
    try {
        const QByteArrayList lines = message_file::readLines(systemPath);
        if (lines.isEmpty()) throw std::runtime_error("the message file has no lines");
        client.Host = lines[0];

        client.FromName = receiver::kBeginMessage;
        client.PostIt(localAddress);

        client.FromName = localAddress;
        for (qsizetype i = 1; i < lines.size(); ++i) client.PostIt(lines[i]);

        client.FromName = receiver::kEndMessage;
        const qsizetype slash = systemPath.lastIndexOf('\\');
        const QByteArray reply = client.PostIt(systemPath.mid(slash + 1));
        return isAcknowledged(reply) ? Outcome::Delivered : Outcome::Refused;
    } catch (const EPostAborted&) {
        return Outcome::Aborted;
    } catch (const std::exception&) {
        return Outcome::Failed;
    }
}

}  // namespace mail_sender
