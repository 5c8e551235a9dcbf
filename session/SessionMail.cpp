// The session's mail: saving a composed message, the transmission queue and
// its retry passes, where each outbox message stands, and receiving.
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "app/Status.h"
#include "mail/AttachedOutbox.h"
#include "mail/DeliveryState.h"
#include "mail/FolderListing.h"
#include "mail/MailTransmission.h"
#include "mail/MessageFile.h"
#include "mail/OutboxWriter.h"
#include "mail/Receiver.h"
#include "mail/SecureMailSender.h"
#include "mail/SecureMarks.h"
#include "mail/SentFolder.h"
#include "mail/TransmissionQueue.h"
#include "mail/UnreadMarks.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "platform/Win1252.h"
#include "session/Session.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

QByteArray Session::SaveComposed(const QByteArray& address, const QByteArray& subject,
                                 const QByteArray& body,
                                 const std::vector<attachment::Source>& files) {
    const QDateTime now = Now();
    QByteArray path = files.empty()
                          ? outbox_writer::saveToOutbox({address, subject, body}, now)
                          : attached_outbox::saveToOutbox({address, subject, body}, files, now);
    ++m_outboxCount;  // the tip counts it from the next change on
    return path;
}

// --- Sending -------------------------------------------------------------------

TransmissionQueue& Session::Transmissions() {
    if (!m_transmissions) {
        m_transmissions = std::make_unique<TransmissionQueue>(
            [this](const QByteArray& path, const TransmissionQueue::Ended& ended) {
                TransmitFile(path, ended);
            },
            [this] {
                QByteArrayList paths;
                const QByteArrayList names = folder_listing::messageNames(message_file::kOutbox);
                for (const QByteArray& name : names) paths.append(message_file::kOutbox + name);
                m_outboxCount = static_cast<int>(names.size());
                m_delivery->keepOnly(names);
                return paths;
            },
            [this](bool wholeOutbox) {
                m_passStatus = m_status;
                m_inPass = true;
                m_wholePass = wholeOutbox;
            },
            [this](bool /*wholeOutbox*/) {
                m_inPass = false;
                m_status = m_passStatus;
                emit statusChanged();
            });
    }
    return *m_transmissions;
}

std::shared_ptr<void> Session::HoldTransmissions() {
    return Transmissions().hold();
}

bool Session::IsQueued(const QByteArray& path) const {
    return m_transmissions && m_transmissions->holds(path);
}

bool Session::IsTransmitting() const {
    return m_transmissions && m_transmissions->busy();
}

void Session::SendMessageFile(const QByteArray& path) {
    // Never two transmissions at once on OutBox: this one waits its turn.
    Transmissions().sendFile(path);
}

void Session::RetryFile(const QByteArray& path) {
    Transmissions().retryFile(path);
}

void Session::TransmitFile(const QByteArray& path, const std::function<void(bool)>& ended) {
    // The tray shows the sending status for the whole transmission.
    m_status = status::kSending;
    emit statusChanged();
    // The client speaks to the recipient's mail port and sends the file as
    // pairs. The local address is looked up once; it is the same for every pair.
    MailTransmission::Settings settings;
    settings.systemPath = path;
    settings.port = m_settings.peerMailPort;
    settings.localAddress = m_outBox->GetLocalIP();
    settings.timeOutMs = m_settings.mailTimeOutMs;
    settings.channel = m_secureMail.get();
    // A large message takes a while: its outbox row tells how far it is.
    const QByteArray sending = path.mid(path.lastIndexOf('\\') + 1);
    settings.progress = [this, sending](qint64 sent, qint64 total) {
        const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
        if (percent == m_sendingPercent) return;
        m_sendingName = sending;
        m_sendingPercent = percent;
        emit sendingProgress(sending, percent);
    };
    // The job is a child: the session's end aborts it, and then only the
    // queue hears of it.
    (new MailTransmission(settings, this))->start([this, path, ended](mail_sender::Result result) {
        // Aborted: the session may be mid-destruction; nothing of it is touched.
        if (result.outcome == mail_sender::Outcome::Aborted) return ended(false);
        Transmitted(path, std::move(result));
        ended(true);
    });
}

void Session::Transmitted(const QByteArray& path, mail_sender::Result result) {
    result.peerName = NameOfAddress(result.host);
    m_sendingName.clear();
    m_sendingPercent = -1;
    // A handler that ran during the transmission changed the status: a
    // message stored meanwhile is still unread, one opened meanwhile is
    // read. The end of this transmission, and of its pass, keep what it set.
    const bool changedMeanwhile = m_status != status::kSending;
    if (changedMeanwhile && m_inPass) m_passStatus = m_status;

    const QByteArray name = path.mid(path.lastIndexOf('\\') + 1);
    const std::optional<delivery::Attempt> previous = m_delivery->lastAttempt(name);
    const std::optional<delivery::Attempt> attempt = m_delivery->record(name, result, Now());
    SoundPlayer* sound = m_settings.sound;
    if (result.delivered()) {
        if (sound != nullptr) sound->play("outbox\\msgout.wav");
        // Kept in enviados/ where the folder has one; it leaves the outbox either way.
        if (sent_folder::retire(path).left && m_outboxCount > 0) --m_outboxCount;
        // Delivered: it leaves the outbox listing in view at once.
        emit delivered(name);
    } else if (sound != nullptr) {
        // Not stored or failed: the file stays in the outbox for the next pass.
        sound->play("outbox\\msgfail.wav");
    }
    if (attempt) {
        // The timer's pass repeating a failure already told is not told again.
        const bool repeated =
            m_inPass && m_wholePass && previous && attempt->sameFailureAs(*previous);
        ReportFailure(*attempt, repeated);
    }
    emit deliveryChanged();
    // Back to listening, unless a handler set the status meanwhile.
    if (!changedMeanwhile) m_status = status::kListening;
    emit statusChanged();
}

void Session::SendNowTimer(QObject* /*Sender*/) {
    // After the first pass, one every interval.
    if (m_sendNow->interval() != m_settings.retryIntervalMs)
        m_sendNow->setInterval(m_settings.retryIntervalMs);
    NoteNextPass();
    // The pass remembers the status when it starts and puts it back at its end.
    Transmissions().retryPass();
}

// --- Delivery -------------------------------------------------------------------

const delivery::State& Session::Delivery() const {
    return *m_delivery;
}

void Session::NoteNextPass() {
    m_delivery->setNextPass(Now().addMSecs(m_sendNow->remainingTime()));
}

void Session::RecountOutbox() {
    const QByteArrayList names = folder_listing::messageNames(message_file::kOutbox);
    m_outboxCount = static_cast<int>(names.size());
    m_delivery->keepOnly(names);
    m_failureTips.removeIf(
        [this](const auto& told) { return !m_delivery->lastAttempt(told.first); });
}

void Session::ReportFailure(const delivery::Attempt& attempt, bool quietly) {
    const folder_listing::Head head =
        folder_listing::readHead(message_file::kOutbox + attempt.name);
    const QByteArray name = NameOfAddress(attempt.host);
    const QByteArray text = m_delivery->failureNotice(attempt, head.subject, name);
    DesktopNotifier* notifier = m_settings.notifier;
    if (notifier != nullptr && notifier->available()) {
        if (quietly) return;
        const QPointer<Session> self(this);
        notifier->notify(QStringLiteral("Mensaje no entregado"), win1252::decodeText(text), [self] {
            if (!self) return;
            emit self->outboxAsked();
        });
        return;
    }
    // The tip holds 127 bytes, of which the status and the count take some
    // 50: the whole line would lose its end there, so the tip says it short.
    m_failureTips.removeIf([&](const auto& told) { return told.first == attempt.name; });
    m_failureTips.append({attempt.name, m_delivery->failureTip(attempt, name)});
}

// --- Receiving -------------------------------------------------------------------

namespace {

// A steady clock for the buffers' idle bound: the local clock may jump.
qint64 steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The private channel's pairs carry the peer's key; the plain wire's none.
receiver::Channel channelOf(const TNMMSGServ& server) {
    return server.PeerFingerprint().isEmpty() ? receiver::Channel::Plain
                                              : receiver::Channel::Private;
}

}  // namespace

void Session::SetReceiveBuffers(std::unique_ptr<receiver::ReceiveBuffers> buffers) {
    m_receiveBuffer = std::move(buffers);
}

void Session::InBoxMSG(QObject* /*Sender*/, const QByteArray& sFrom, const QByteArray& sMsg) {
    if (!m_receiveBuffer) return;
    const QDateTime now = Now();
    const receiver::Outcome outcome =
        m_receiveBuffer->receivePair(sFrom, sMsg, m_inBox->PeerAddress(), message_file::kInbox, now,
                                     steadyNowMs(), channelOf(*m_inBox));
    if (outcome.kind == receiver::Outcome::StoreFailed ||
        outcome.kind == receiver::Outcome::Dropped || outcome.kind == receiver::Outcome::Refused ||
        outcome.kind == receiver::Outcome::NoRoom) {
        // Not stored: the sender keeps its file and sends it again whole.
        m_inBox->SetReply("ERROR");
        if (outcome.kind == receiver::Outcome::NoRoom) TellInboxFull();
        return;
    }
    if (outcome.kind != receiver::Outcome::Stored) return;
    // Stored: now the sender may let its copy go.
    m_inBox->SetReply("OK");
    m_inboxFull = false;
    NoteArrival(outcome.name, m_inBox->PeerAddress(), m_inBox->PeerFingerprint());
    // Unread until it is opened; the tip below counts it.
    m_unread->markUnread(outcome.name);
    m_status = status::kNewMessages;
    emit statusChanged();
    if (m_settings.sound != nullptr) m_settings.sound->play("inbox\\newmsg.wav");
    emit mailStored(outcome.name);
}

void Session::InBoxPairLost() {
    if (!m_receiveBuffer) return;
    m_receiveBuffer->pairLost(m_inBox->PeerAddress(), channelOf(*m_inBox), steadyNowMs());
}

void Session::TellInboxFull() {
    // Every sender's next pass meets the same refusal: the user hears of it
    // once, until there is room again.
    if (m_inboxFull) return;
    m_inboxFull = true;
    emit statusChanged();
    DesktopNotifier* notifier = m_settings.notifier;
    if (notifier == nullptr || !notifier->available()) return;
    notifier->notify(QStringLiteral("Correo no recibido"),
                     win1252::toUnicode("El disco de la bandeja de entrada est\xE1 casi lleno: "
                                        "el correo que llega se rechaza, y sus remitentes lo "
                                        "reintentar\xE1n cuando haya espacio."),
                     [] {});
}
