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

Attempt choose(const Channel* channel, const QByteArray& systemPath, const QByteArray& localAddress,
               int timeOutMs) {
    Attempt attempt;
    Result& result = attempt.result;
    auto finished = [&attempt] {
        attempt.way = Attempt::Way::Finished;
        return std::move(attempt);
    };
    // Only line 0 is kept here: the plain wire reads the file as it sends,
    // and the private channel reads it below, once it is the way.
    if (!mail_sender::checkForSending(systemPath, result)) return finished();
    const QByteArray host = result.host;
    // Pins are by dotted address, as every address of the book is.
    if (channel == nullptr || !isDotted(host)) return attempt;

    attempt.pinning = channel->trust->pin(host);
    const std::optional<TrustStore::Pin>& pinning = attempt.pinning;
    // No clave/, or a key that cannot be used (one others could read),
    // leaves no private channel, and a pinned peer still never gets the
    // plain wire.
    if (!channel->context) {
        if (!pinning) return attempt;
        result = heldBack(result, Outcome::SecureUnavailable, *pinning, channel->keyFolder);
        return finished();
    }
    QByteArrayList lines;
    if (!mail_sender::readForSending(systemPath, lines, result)) return finished();
    secure_client::Settings& settings = attempt.settings;
    settings.host = host;
    settings.port = channel->port;
    settings.protocol = secure_channel::kMailProtocol;
    settings.connectMs = channel->connectMs;
    settings.handshakeMs = channel->connectMs;
    settings.replyMs = timeOutMs;
    settings.deferredReplyMs = timeOutMs;
    settings.expected = pinning ? std::optional<QByteArray>(pinning->fingerprint) : std::nullopt;
    const QByteArray bareName = systemPath.mid(systemPath.lastIndexOf('\\') + 1);
    attempt.pairs = pairsOf(lines, bareName, localAddress);
    attempt.way = Attempt::Way::Private;
    return attempt;
}

std::optional<Result> afterPrivate(const Channel& channel, Attempt& attempt,
                                   const secure_client::Outcome& outcome) {
    Result result = attempt.result;
    const QByteArray& host = result.host;
    const std::optional<TrustStore::Pin>& pinning = attempt.pinning;
    const bool pin = pinning.has_value();
    const qsizetype pairs = attempt.pairs.size();
    // The plain wire, if it comes to that, reads the file again as it sends.
    attempt.pairs.clear();
    result.fingerprint = outcome.fingerprint;
    result.detail = QByteArray::fromStdString(outcome.error);
    result.kind = outcome.kind;
    switch (outcome.step) {
        case Step::Aborted:
            result.outcome = Outcome::Aborted;
            return result;
        case Step::WrongKey:
            channel.trust->notePresented(host, outcome.fingerprint);
            return heldBack(result, Outcome::KeyChanged, *pinning, true);
        case Step::Done: {
            if (!pin) channel.trust->pinFirstUse(host, outcome.fingerprint);
            const QByteArray& last = outcome.replies.last();
            const bool all = outcome.replies.size() == pairs && mail_sender::isAcknowledged(last);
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
                if (!pin) channel.trust->pinFirstUse(host, outcome.fingerprint);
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
    return std::nullopt;
}

}  // namespace secure_mail
