// The session's part of the private channel: its key and listener at
// start, a chat line's exchange on the channel, and the marks of mail that
// came encrypted or, from a pinned address, plain.
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include <arpa/inet.h>

#include "chat/ChatFanOut.h"
#include "mail/SecureMailSender.h"
#include "mail/SecureMarks.h"
#include "platform/DesktopNotifier.h"
#include "platform/Win1252.h"
#include "session/Session.h"
#include "transport/NMMSGServ.h"
#include "transport/SecureContext.h"
#include "transport/SecureExchanges.h"
#include "transport/SecureIdentity.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

const QString kClave = QLatin1String(secure_identity::kFolder);
// A chat line's bounds on the private channel: the chat's 250 ms for the
// connection, as on the plain wire; the handshake's two round trips and
// signatures get a second; the reply the chat's three seconds.
constexpr int kChatConnectMs = 250;
constexpr int kChatHandshakeMs = 1000;
constexpr int kChatReplyMs = 3000;

}  // namespace

void Session::CreateSecureChannel() {
    // An administrator's "#clave" lines count in every book the session
    // is given, even in a folder without clave/: such an address gets no plain
    // mail.
    m_trust = secure_mail::trustStore(kClave, m_settings.addressBooks);
    m_secureMail = std::make_shared<secure_mail::Channel>();
    m_secureMail->trust = m_trust;
    m_secureMail->port = m_settings.peerSecurePort;
    // Else a folder without clave/ runs as it always has.
    if (!QFileInfo(kClave).isDir()) {
        m_secureMail->keyFolder = false;
        return;
    }
    m_secureMarks = std::make_unique<secure_marks::Record>(kClave);
    QString error;
    const std::optional<secure_identity::Identity> identity =
        secure_identity::loadOrCreate(kClave, &error);
    if (!identity) {
        // Pinned peers then wait in the outbox rather than get plain text.
        std::fprintf(stderr, "zaravu: sin canal cifrado: %s\n", error.toLocal8Bit().constData());
        return;
    }
    m_ownFingerprint = identity->fingerprint;
    auto client =
        std::make_shared<secure_channel::Context>(*identity, secure_channel::Context::Side::Client);
    auto server =
        std::make_shared<secure_channel::Context>(*identity, secure_channel::Context::Side::Server);
    if (!client->valid() || !server->valid()) return;
    m_secureMail->context = client;
    m_secureListener = std::make_shared<transport::SecureListener>(
        server, m_trust, std::array{m_inBox->SecureRoute(), m_inChat->SecureRoute()},
        m_inBox->TimeOut(), transport::ServerLimits{});
    const quint16 port = m_secureListener->listen(m_settings.securePort);
    if (port == 0) {
        // Only our own kind listens there; without it the plain ports still serve.
        std::fprintf(stderr,
                     "zaravu: no se puede escuchar en el puerto %u: sin canal cifrado de entrada\n",
                     static_cast<unsigned>(m_settings.securePort));
        m_secureListener.reset();
    } else {
        m_settings.securePort = port;
        m_inBox->AttachSecure(m_secureListener);
        m_inChat->AttachSecure(m_secureListener);
    }
    if (m_settings.peerSecurePort == 0) m_secureMail->port = port;
}

bool Session::HasKeyFolder() const {
    return m_secureMarks != nullptr;
}

namespace {

// What a chat line's exchange on the private channel comes to; nothing
// when the peer has no channel and is not pinned, so the plain wire is the way.
std::optional<chat::PostOutcome> chatOutcome(TrustStore& trust, const QByteArray& address,
                                             const std::optional<QByteArray>& pin,
                                             const secure_client::Outcome& outcome) {
    using Step = secure_client::Outcome::Step;
    switch (outcome.step) {
        case Step::Aborted:
            return chat::PostOutcome::Unwound;
        case Step::Done:
            if (!pin) trust.pinFirstUse(address, outcome.fingerprint);
            return chat::PostOutcome::Sent;
        case Step::WrongKey:
            trust.notePresented(address, outcome.fingerprint);
            return chat::PostOutcome::Failed;
        case Step::Exchanging:
            // It speaks the channel: the line is not sent again in the clear.
            return chat::PostOutcome::Failed;
        case Step::Connecting:
            // Silent on both ports within the plain wire's own bound: the
            // plain post would end the same way, one bound later.
            if (outcome.plainSilent) return chat::PostOutcome::Failed;
            break;
        case Step::Handshaking:
            break;
    }
    if (pin) return chat::PostOutcome::Failed;
    return std::nullopt;
}

}  // namespace

bool Session::SecureChatPost(const QByteArray& address, const QByteArray& from,
                             const QByteArray& line, SecureChatEnded ended,
                             presence::State lastSeen) {
    if (!m_secureMail) return false;
    in_addr dotted{};
    if (::inet_pton(AF_INET, address.constData(), &dotted) != 1) return false;
    std::optional<QByteArray> pin = m_trust->pinned(address);
    // A machine whose chat port did not answer when last asked is most
    // likely off: an unpinned one gets the plain wire's bound alone, not the
    // channel's first. A pinned one is tried on the channel only, as always.
    if (!pin && lastSeen == presence::State::Silent) return false;
    if (!m_secureMail->context) {
        if (!pin) return false;
        QTimer::singleShot(0, this,
                           [ended = std::move(ended)] { ended(chat::PostOutcome::Failed); });
        return true;
    }
    secure_client::Settings settings;
    settings.host = address;
    settings.port = m_secureMail->port;
    settings.protocol = secure_channel::kChatProtocol;
    settings.connectMs = kChatConnectMs;
    settings.handshakeMs = kChatHandshakeMs;
    settings.replyMs = kChatReplyMs;
    settings.deferredReplyMs = kChatReplyMs;
    settings.expected = pin;
    // Not asked yet (the session has just started): the plain port is asked
    // beside, so that a machine that is off costs one bound, not two.
    if (!pin && lastSeen == presence::State::Unknown)
        settings.plainProbePort = m_settings.peerChatPort;
    if (m_secureChats == nullptr) m_secureChats = new secure_client::Exchanges(this);
    m_secureChats->start(m_secureMail->context, std::move(settings), {{from, line, false}},
                         [trust = m_trust, address, pin = std::move(pin),
                          ended = std::move(ended)](const secure_client::Outcome& outcome) {
                             ended(chatOutcome(*trust, address, pin, outcome));
                         });
    return true;
}

QByteArray Session::SecureMark(const QByteArray& inboxName) const {
    if (!m_secureMarks) return {};
    return m_secureMarks->describe(inboxName);
}

void Session::NoteArrival(const QByteArray& name, const QByteArray& peer,
                          const QByteArray& fingerprint) {
    if (!m_secureMarks) return;
    if (!fingerprint.isEmpty()) {
        m_secureMarks->record(name, fingerprint);
        return;
    }
    // Plain from an address whose key is known: stored, as any peer's mail
    // is, but nothing proves who sent it.
    if (!m_trust->pinned(peer)) return;
    m_secureMarks->record(name, {});
    DesktopNotifier* notifier = m_settings.notifier;
    if (notifier == nullptr || !notifier->available()) return;
    notifier->notify(QStringLiteral("Correo sin cifrar"),
                     win1252::decodeText("El correo de " + NameOfAddress(peer) + " lleg\xF3 " +
                                         secure_marks::kUnverified + "."),
                     [] {});
}
