// Mail: listing, deleting, composing, sending and receiving.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/DesktopNotices.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/Questions.h"
#include "mail/AttachedOutbox.h"
#include "mail/Attachment.h"
#include "mail/DeliveryState.h"
#include "mail/FolderAdvice.h"
#include "mail/FolderListing.h"
#include "mail/LineLimit.h"
#include "mail/MailSender.h"
#include "mail/MessageFile.h"
#include "mail/OutboxWriter.h"
#include "mail/Receiver.h"
#include "mail/SecureMailSender.h"
#include "mail/TransmissionQueue.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

const QByteArray kDeleteCaption = "&Borrar!!";

// The body field's text, lines joined by "\n". The raw text keeps
// non-breaking spaces, which the plain text would turn into blanks.
QString bodyTextOf(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// The fixed text; when the address book names nobody, also where it is and
// how to fill it, since no recipient can ever be chosen then.
QByteArray noRecipientText(int userCount) {
    QByteArray text = "Debe indicar el destinatario...";
    if (userCount == 0)
        text += "\n\n" +
                win1252::fromUnicode(folder_advice::emptyAddressBookAdvice(QDir::currentPath()));
    return text;
}

}  // namespace

// --- Listing and deleting ----------------------------------------------------

void TBoxes::ListFolder(const QByteArray& folder) {
    // The folder is read off this thread; the grid shows one empty row and
    // takes no clicks until its messages are in, and each row's header
    // lines are read when it is first drawn. An inbox row shows how its
    // message came (the private channel's lock, or the warning of a plain
    // one), also only when drawn.
    ListingModel::RowMarkOf secureMark;
    if (folder == message_file::kInbox)
        secureMark = [this](const QByteArray& name) { return SecureRowMark(name); };
    AllBox->listing()->setRowMark(std::move(secureMark));
    AllBox->listing()->list(folder);
}

void TBoxes::EnviarClick(QObject* /*Sender*/) {
    if (win1252::fromUnicode(Enviar->text()) == kDeleteCaption) {
        // Deleting the message being read, without a question; a failed
        // delete shows in the new listing.
        const QByteArray name = AllBox->currentFileName();
        const QByteArray folder = currentBox == 1 ? message_file::kInbox : message_file::kOutbox;
        if (!name.isEmpty()) QFile::remove(paths::native(folder + name));
        if (currentBox == 1) {
            ActiveImage2Click(this);
        } else {
            ActiveImage3Click(this);
            UpdateTrayIcon(NotifyIcon::Modify);  // one message fewer waits
        }
        return;
    }

    // Nothing is written without a recipient selected. A text typed over
    // the selection leaves none selected, as the platform's combo box does.
    int selected = para->currentIndex();
    if (selected >= 0 && para->currentText() != para->itemText(selected)) selected = -1;
    // A workstation found on the network that the user chose to write to
    // stands as typed: its address, outside the lists.
    const bool proposed = selected < 0 && !m_proposedRecipient.isEmpty() &&
                          para->currentText() == QString::fromLatin1(m_proposedRecipient);
    if (!proposed && (selected < 0 || selected >= userCount)) {
        application::showMessage(noRecipientText(userCount));
        return;
    }
    const QByteArray address =
        proposed ? m_proposedRecipient : userAddress[static_cast<std::size_t>(selected)];
    const QString typedSubject = asunto->text();
    const QString typedBody = bodyTextOf(Mensaje);
    const QByteArray subject = win1252::encodeText(typedSubject);
    const QByteArray body = win1252::encodeText(typedBody);
    // A line no pair can carry would make a file that never goes out.
    if (line_limit::holdsOverlong(address, subject, body)) {
        application::showMessage(line_limit::kRefusal);
        return;
    }
    // A message no recipient would take would wait in the outbox for ever,
    // refused at every pass.
    if (outbox_writer::storedSize(address, subject, body) > outbox_writer::kMaxMessage) {
        application::showMessage(win1252::fromUnicode(outbox_writer::kTooBig));
        return;
    }
    // Files over the bound are refused before anything is written; they
    // are looked at again here, since one may have grown since it was chosen.
    const std::vector<attachment::Source> files = AdjuntosNuevos->sources();
    const QByteArray refused =
        files.empty() ? QByteArray()
                      : attachment::refusal(
                            message_file::composedBytes(address, subject, body).size(), files);
    if (!refused.isEmpty()) {
        application::showMessage(refused);
        return;
    }
    // One Tab and a blank too many would otherwise send an empty mail; and
    // text the code page cannot carry would arrive as "?" without a word.
    // Either way the user may go back to the form as it stands. The program
    // goes on while a question is open; a second click sends nothing then.
    if (m_askingBeforeSend) return;
    const auto send = [this, address, subject, body, files] {
        // Saved to the outbox before it is sent, so that a failed transmission
        // loses nothing; its name, from the local time, replaces no message still
        // waiting there. The fields are left as they were when the write fails,
        // and the error goes to the default report.
        const QByteArray path = SaveComposed(address, subject, body, files);

        // Once saved, the form empties for the next message: the body, the subject
        // and the recipient, whose selection goes too.
        Mensaje->clear();
        asunto->clear();
        para->setCurrentIndex(-1);
        para->setEditText(QString());
        AdjuntosNuevos->clear();

        // Then it goes out, now or after the transmission under way.
        SendMessageFile(path);
    };
    const QString lost = questions::lostCharacters(typedSubject + typedBody);
    const auto askLost = [this, lost, send] {
        if (lost.isEmpty()) return send();
        questions::askBeforeSending(
            this, m_askingBeforeSend, questions::lostCharactersQuestion(lost),
            QStringLiteral("Enviar as\u00ED"), QStringLiteral("Volver"), send);
    };
    if (subject.isEmpty() && body.isEmpty() && files.empty()) {
        questions::askBeforeSending(this, m_askingBeforeSend,
                                    win1252::toUnicode("El mensaje no tiene asunto ni texto. \xBF"
                                                       "Enviarlo as\xED?"),
                                    QStringLiteral("Enviar"), QStringLiteral("Volver"), askLost);
        return;
    }
    askLost();
}

QByteArray TBoxes::SaveComposed(const QByteArray& address, const QByteArray& subject,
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

TransmissionQueue& TBoxes::Transmissions() {
    if (!m_transmissions) {
        m_transmissions = std::make_unique<TransmissionQueue>(
            [this](const QByteArray& path) { return TransmitFile(path); },
            [this] {
                QByteArrayList paths;
                const QByteArrayList names = folder_listing::messageNames(message_file::kOutbox);
                for (const QByteArray& name : names) paths.append(message_file::kOutbox + name);
                m_outboxCount = static_cast<int>(names.size());
                m_delivery->keepOnly(names);
                return paths;
            },
            [this](bool wholeOutbox) {
                m_passStatus = status;
                m_inPass = true;
                m_wholePass = wholeOutbox;
            },
            [this](bool /*wholeOutbox*/) {
                m_inPass = false;
                status = m_passStatus;
                UpdateTrayIcon(NotifyIcon::Modify);
            });
    }
    return *m_transmissions;
}

bool TBoxes::IsQueued(const QByteArray& path) const {
    return m_transmissions && m_transmissions->holds(path);
}

void TBoxes::SendMessageFile(const QByteArray& path) {
    // Never two transmissions at once on OutBox: this one waits its turn.
    Transmissions().sendFile(path);
}

bool TBoxes::TransmitFile(const QByteArray& path) {
    // The tray shows the sending status for the whole transmission.
    status = status::kSending;
    UpdateTrayIcon(NotifyIcon::Modify);
    // The client speaks to the recipient's mail port and sends the file as
    // pairs. The local address is looked up once; it is the same for every pair.
    const QPointer<TBoxes> self(this);
    const QByteArray localAddress = OutBox->GetLocalIP();
    // A large message takes a while: its outbox row tells how far it is.
    const QByteArray sending = path.mid(path.lastIndexOf('\\') + 1);
    mail_sender::Result result = secure_mail::transmitFile(
        m_secureMail.get(), *OutBox, path, m_environment.peerMailPort, localAddress,
        [self, sending](qint64 sent, qint64 total) {
            const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
            if (self && percent != self->m_sendingPercent)
                self->ShowSendingProgress(sending, percent);
        },
        m_environment.mailTimeOutMs);
    if (!self) return false;
    result.peerName = NameOfAddress(result.host);
    m_sendingName.clear();
    m_sendingPercent = -1;
    // A post unwound by the program's end changes nothing: the file stays.
    if (result.outcome == mail_sender::Outcome::Aborted) return false;
    // A handler that ran during the wait changed the status: a message
    // stored meanwhile is still unread, one opened meanwhile is read. The
    // end of this transmission, and of its pass, keep what it set.
    const bool changedMeanwhile = status != status::kSending;
    if (changedMeanwhile && m_inPass) m_passStatus = status;

    const QByteArray name = path.mid(path.lastIndexOf('\\') + 1);
    const std::optional<delivery::Attempt> previous = m_delivery->lastAttempt(name);
    const std::optional<delivery::Attempt> attempt = m_delivery->record(name, result, Now());
    SoundPlayer* sound = m_environment.sound;
    if (result.delivered()) {
        if (sound != nullptr) sound->play("outbox\\msgout.wav");
        if (QFile::remove(paths::native(path)) && m_outboxCount > 0) --m_outboxCount;
        // Delivered: it leaves the outbox listing in view at once.
        if (currentBox == 2 && !AllBox->isHidden() &&
            AllBox->listing()->folder() == message_file::kOutbox)
            AllBox->listing()->removeName(name);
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
    if (currentBox == 2 && !AllBox->isHidden()) ShowDelivery();
    // Back to listening, unless a handler set the status meanwhile.
    if (!changedMeanwhile) status = status::kListening;
    UpdateTrayIcon(NotifyIcon::Modify);
    return true;
}

void TBoxes::SendNowTimer(QObject* /*Sender*/) {
    // After the first pass, one every interval.
    if (SendNow->interval() != m_environment.retryIntervalMs)
        SendNow->setInterval(m_environment.retryIntervalMs);
    NoteNextPass();
    // The pass remembers the status when it starts and puts it back at its end.
    Transmissions().retryPass();
}

// --- Delivery the user can see -------------------------------------------------

const delivery::State& TBoxes::Delivery() const {
    return *m_delivery;
}

QDateTime TBoxes::Now() const {
    return nowOf(m_environment.clock);
}

void TBoxes::NoteNextPass() {
    m_delivery->setNextPass(Now().addMSecs(SendNow->remainingTime()));
}

void TBoxes::RecountOutbox() {
    const QByteArrayList names = folder_listing::messageNames(message_file::kOutbox);
    m_outboxCount = static_cast<int>(names.size());
    m_delivery->keepOnly(names);
    m_failureTips.removeIf(
        [this](const auto& told) { return !m_delivery->lastAttempt(told.first); });
}

QByteArray TBoxes::CurrentOutboxPath() const {
    if (currentBox != 2 || AllBox->isHidden()) return {};
    const QByteArray name = AllBox->currentFileName();
    if (name.isEmpty()) return {};
    return message_file::kOutbox + name;
}

void TBoxes::ReportFailure(const delivery::Attempt& attempt, bool quietly) {
    const folder_listing::Head head =
        folder_listing::readHead(message_file::kOutbox + attempt.name);
    const QByteArray name = NameOfAddress(attempt.host);
    const QByteArray text = m_delivery->failureNotice(attempt, head.subject, name);
    DesktopNotifier* notifier = m_environment.notifier;
    if (notifier != nullptr && notifier->available()) {
        if (quietly) return;
        const QPointer<TBoxes> self(this);
        notifier->notify(QStringLiteral("Mensaje no entregado"), win1252::decodeText(text), [self] {
            if (!self) return;
            self->Properties1Click(self);
            self->ActiveImage3Click(self);
        });
        return;
    }
    // The tip holds 127 bytes, of which the status and the count take some
    // 50: the whole line would lose its end there, so the tip says it short.
    m_failureTips.removeIf([&](const auto& told) { return told.first == attempt.name; });
    m_failureTips.append({attempt.name, m_delivery->failureTip(attempt, name)});
}

void TBoxes::ShowDelivery() {
    // The state of each row's file: a fifth cell with the reason, the whole
    // story (the technical text, the next pass) in the row's tip, and a
    // warning mark before a failed one's subject. The reason wraps within
    // the grid's width, so that scrolled into view it reads whole. The
    // model asks for a row's state only when the row is drawn.
    ListingModel* listing = AllBox->listing();
    // The state lives as long as the window, which owns the grid and its model.
    const delivery::State* state = m_delivery.get();
    listing->setDelivery(
        [state, this](const QByteArray& name) {
            const std::optional<delivery::Attempt> attempt =
                name.isEmpty() ? std::nullopt : state->lastAttempt(name);
            ListingModel::Delivery row{attempt ? attempt->reason : QByteArray(),
                                       state->describe(name), attempt.has_value()};
            // The file going out tells how far it is.
            if (m_sendingPercent >= 0 && name == m_sendingName)
                row.reason = "enviando: " + QByteArray::number(m_sendingPercent) + " %";
            return row;
        },
        style()->standardIcon(QStyle::SP_MessageBoxWarning));
    AllBox->setWordWrap(true);
    AllBox->setColumnWidth(4, AllBox->viewport()->width());
    // Only the rows of failed files grow to their reason; the others keep
    // their height, so that no row is measured that need not be.
    for (const delivery::Attempt& attempt : m_delivery->attempts()) {
        const int row = listing->rowOf(attempt.name);
        if (row >= 0) AllBox->resizeRowToContents(row);
    }
}

void TBoxes::AllBoxContextMenu(const QPoint& position) {
    if (currentBox != 2) return;
    const int row = AllBox->rowAt(position.y());
    if (row < 0) return;
    AllBox->setCurrentCell(row, 0);
    if (CurrentOutboxPath().isEmpty()) return;  // the empty row of an empty outbox
    OutboxMenu->popup(AllBox->viewport()->mapToGlobal(position));
}

void TBoxes::RetryNow1Click(QObject* /*Sender*/) {
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    Transmissions().retryFile(path);
}

void TBoxes::DeleteOutbox1Click(QObject* /*Sender*/) {
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    // Unlike a message being read, one never delivered has no other copy:
    // the user confirms.
    const int row = AllBox->currentRow();
    const QByteArray subject = AllBox->cellText(row, 2);
    const QByteArray to = AllBox->cellText(row, 1);
    questions::askThenDo(this,
                         win1252::toUnicode("\xBF"
                                            "Borrar sin entregarlo el mensaje \xAB" +
                                            subject + "\xBB para " + to + "?"),
                         QStringLiteral("Borrar"), QStringLiteral("Volver"), [this, path] {
                             QFile::remove(paths::native(path));
                             ActiveImage3Click(this);
                             UpdateTrayIcon(NotifyIcon::Modify);
                         });
}

// Why a message does not arrive: the check of the address its line 0 names.
void TBoxes::CheckReach1Click(QObject* /*Sender*/) {
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    const QByteArrayList lines = message_file::readLines(path);
    if (lines.isEmpty() || lines.first().isEmpty()) return;
    CheckReach(lines.first());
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

void TBoxes::InBoxMSG(QObject* /*Sender*/, const QByteArray& sFrom, const QByteArray& sMsg) {
    if (!receiveBuffer) return;
    const QDateTime now = Now();
    const receiver::Outcome outcome =
        receiveBuffer->receivePair(sFrom, sMsg, InBox->PeerAddress(), message_file::kInbox, now,
                                   steadyNowMs(), channelOf(*InBox));
    if (outcome.kind == receiver::Outcome::StoreFailed ||
        outcome.kind == receiver::Outcome::Dropped || outcome.kind == receiver::Outcome::Refused ||
        outcome.kind == receiver::Outcome::NoRoom) {
        // Not stored: the sender keeps its file and sends it again whole.
        InBox->SetReply("ERROR");
        if (outcome.kind == receiver::Outcome::NoRoom) TellInboxFull();
        return;
    }
    if (outcome.kind != receiver::Outcome::Stored) return;
    // Stored: now the sender may let its copy go.
    InBox->SetReply("OK");
    m_inboxFull = false;
    NoteArrival(outcome.name, InBox->PeerAddress(), InBox->PeerFingerprint());
    status = status::kNewMessages;
    UpdateTrayIcon(NotifyIcon::Modify);
    if (m_environment.sound != nullptr) m_environment.sound->play("inbox\\newmsg.wav");
    desktop_notices::newMail(*this, outcome.name);
    // Enabling it while it runs does not restart its countdown.
    if (OutOfView() && !NewMessage->isActive()) NewMessage->start();
}

void TBoxes::InBoxPairLost() {
    if (!receiveBuffer) return;
    receiveBuffer->pairLost(InBox->PeerAddress(), channelOf(*InBox), steadyNowMs());
}

void TBoxes::TellInboxFull() {
    // Every sender's next pass meets the same refusal: the user hears of it
    // once, until there is room again.
    if (m_inboxFull) return;
    m_inboxFull = true;
    UpdateTrayIcon(NotifyIcon::Modify);
    DesktopNotifier* notifier = m_environment.notifier;
    if (notifier == nullptr || !notifier->available()) return;
    notifier->notify(QStringLiteral("Correo no recibido"),
                     win1252::toUnicode("El disco de la bandeja de entrada est\xE1 casi lleno: "
                                        "el correo que llega se rechaza, y sus remitentes lo "
                                        "reintentar\xE1n cuando haya espacio."),
                     [] {});
}

bool TBoxes::OutOfView() const {
    return !isVisible() || isMinimized();
}

void TBoxes::NewMessageTimer(QObject* /*Sender*/) {
    NewMessage->stop();
    // A minimised window comes back as it was before.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // It shows beside whatever the user is typing in, without taking the keys.
    desktop_notices::showWithoutActivating(*this);
    ActiveImage2Click(this);
}
