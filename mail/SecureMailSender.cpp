#include "mail/SecureMailSender.h"

#include <QHostAddress>
#include <optional>

#include "mail/AddressBook.h"
#include "mail/Receiver.h"
#include "transport/SecureContext.h"
#include "transport/SecureExchanges.h"
#include "transport/TrustStore.h"

namespace secure_mail {

namespace {

using mail_sender::Outcome;
using mail_sender::Result;
using Step = secure_client::Outcome::Step;

bool isDotted(const QByteArray& host) {
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) &&
           address.protocol() == QAbstractSocket::IPv4Protocol;
}

QList<secure_client::Pair> pairsOf(const QByteArrayList& lines, const QByteArray& bareName,
                                   const QByteArray& localAddress) {
    QList<secure_client::Pair> pairs;
    pairs.reserve(lines.size() + 1);
    pairs.append({receiver::kBeginMessage, localAddress, false});
    for (qsizetype i = 1; i < lines.size(); ++i) pairs.append({localAddress, lines[i], false});
    pairs.append({receiver::kEndMessage, bareName, true});
    return pairs;
}

using PinKind = mail_sender::Result::Pin;

// Held back for a pin: the reason says whose pin it is, and what can be done.
Result heldBack(Result result, Outcome outcome, const TrustStore::Pin& pin, bool keyFolder) {
    result.outcome = outcome;
    result.pin = pin.administrator ? PinKind::Administrator : PinKind::FirstUse;
    result.noKeyFolder = !keyFolder;
    return result;
}

}  // namespace

std::shared_ptr<TrustStore> trustStore(const QString& claveFolder, const QStringList& books) {
    return std::make_shared<TrustStore>(claveFolder, books, [](const QByteArray& content) {
        QList<QByteArray> addresses;
        for (const address_book::Entry& entry : address_book::parseUsers(content))
            addresses.append(entry.address);
        return addresses;
    });
}

Result transmitFile(const Channel* given, TNMMsg& plainClient, const QByteArray& systemPath,
                    int plainPort, const QByteArray& localAddress,
                    const mail_sender::Progress& progress, int timeOutMs) {
    // A copy: the window that owns the channel may go while the post waits.
    const std::optional<Channel> copy =
        given != nullptr ? std::optional<Channel>(*given) : std::nullopt;
    const Channel* channel = copy ? &*copy : nullptr;
    Result result;
    // Only line 0 is kept here: the plain wire reads the file as it sends,
    // and the private channel reads it below, once it is the way.
    if (!mail_sender::checkForSending(systemPath, result)) return result;
    QByteArrayList lines;
    auto plain = [&] {
        lines.clear();
        return mail_sender::transmitFile(plainClient, systemPath, plainPort, localAddress, progress,
                                         timeOutMs);
    };
    const QByteArray host = result.host;
    // Pins are by dotted address, as every address of the book is.
    if (channel == nullptr || !isDotted(host)) return plain();

    const std::optional<TrustStore::Pin> pinning = channel->trust->pin(host);
    const std::optional<QByteArray> pin =
        pinning ? std::optional<QByteArray>(pinning->fingerprint) : std::nullopt;
    // No clave/, or a key that cannot be used (one others could read),
    // leaves no private channel, and a pinned peer still never gets the
    // plain wire.
    if (!channel->context) {
        if (!pin) return plain();
        return heldBack(result, Outcome::SecureUnavailable, *pinning, channel->keyFolder);
    }
    if (!mail_sender::readForSending(systemPath, lines, result)) return result;
    secure_client::Settings settings;
    settings.host = host;
    settings.port = channel->port;
    settings.protocol = secure_channel::kMailProtocol;
    settings.connectMs = channel->connectMs;
    settings.handshakeMs = channel->connectMs;
    settings.replyMs = timeOutMs;
    settings.deferredReplyMs = timeOutMs;
    settings.expected = pin;
    const QByteArray bareName = systemPath.mid(systemPath.lastIndexOf('\\') + 1);
    const secure_client::Outcome outcome =
        secure_client::post(channel->context, settings, pairsOf(lines, bareName, localAddress));

    result.fingerprint = outcome.fingerprint;
    result.detail = QByteArray::fromStdString(outcome.error);
    result.kind = outcome.kind;
    switch (outcome.step) {
        case Step::Aborted:
            result.outcome = Outcome::Aborted;
            return result;
        case Step::WrongKey:
            channel->trust->notePresented(host, outcome.fingerprint);
            return heldBack(result, Outcome::KeyChanged, *pinning, true);
        case Step::Done: {
            if (!pin) channel->trust->pinFirstUse(host, outcome.fingerprint);
            const QByteArray& last = outcome.replies.last();
            const bool all =
                outcome.replies.size() == lines.size() + 1 && mail_sender::isAcknowledged(last);
            result.outcome = all ? Outcome::Delivered : Outcome::NotStored;
            if (!all)
                result.detail = last.trimmed().isEmpty() ? QByteArray("sin respuesta del receptor")
                                                         : "respuesta \"" + last.trimmed() + "\"";
            return result;
        }
        case Step::Exchanging:
            // Some pairs went over: the peer speaks the channel, and a retry
            // sends the whole message again over it.
            if (pin || !outcome.replies.isEmpty()) {
                if (!pin) channel->trust->pinFirstUse(host, outcome.fingerprint);
                result.outcome = Outcome::PostFailed;
                return result;
            }
            break;
        case Step::Connecting:
        case Step::Handshaking:
            break;
    }
    if (pin) {
        // Never the plain wire to a peer whose key is known.
        return heldBack(result, Outcome::SecureUnavailable, *pinning, true);
    }
    return plain();
}

}  // namespace secure_mail
