// Mail: listing, deleting, composing, sending and receiving.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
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
#include "app/ui/Contrast.h"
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
#include "mail/UnreadMarks.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

// An unread row's cue (ListFolder): a pale blue band, white 1.2:1, black on
// it 16:1; in high contrast, text of the selection's yellow on the navy panel.
const QColor kUnreadBand(220, 232, 250);
const QColor kUnreadHighText(255, 255, 0);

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
    // An unread inbox row is bold with a dot before its time. The grid's
    // font is bold already, so the row also stands out: a pale band under
    // the black text (16:1 against it, where the grid's blue gives 6:1),
    // and in high contrast, where the panel is navy and the selection
    // yellow, yellow text instead (13:1).
    ListingModel::UnreadOf unreadOf;
    if (folder == message_file::kInbox)
        unreadOf = [this](const QByteArray& name) { return m_session->Unread().isUnread(name); };
    AllBox->listing()->setUnread(std::move(unreadOf));
    if (contrast::desktopAsksHigh())
        AllBox->listing()->setUnreadColours({}, kUnreadHighText);
    else
        AllBox->listing()->setUnreadColours(kUnreadBand, {});
    AllBox->listing()->list(folder);
}

void TBoxes::MarkCurrentUnread() {
    if (currentBox != Box::Inbox) return;
    // The listing, or the reading view of one of its rows.
    if (m_view != View::Inbox && m_view != View::Reading) return;
    m_session->MarkUnread(AllBox->currentFileName());
}

namespace {

// Once the listing asked for last is in, `then` runs, unless the window
// moved to another view meanwhile.
void whenListed(TBoxes* boxes, ListingModel* listing, std::function<void()> then) {
    auto* once = new QObject(boxes);
    QObject::connect(listing, &ListingModel::listed, once, [once, then = std::move(then)] {
        once->deleteLater();
        application::guarded(then);
    });
}

}  // namespace

void TBoxes::CurrentToNewestUnread() {
    ListingModel* listing = AllBox->listing();
    whenListed(this, listing, [this, listing] {
        if (m_view != View::Inbox) return;
        const QByteArrayList& names = m_session->Unread().names();
        for (auto it = names.crbegin(); it != names.crend(); ++it) {
            const int row = listing->rowOf(*it);
            if (row < 0) continue;
            AllBox->setCurrentCell(row, 0);
            return;
        }
    });
}

void TBoxes::UndoDelete() {
    // Only where a message was being read or a box is listed.
    if (currentBox == Box::None) return;
    if (m_view != View::Inbox && m_view != View::Outbox && m_view != View::Sent &&
        m_view != View::Reading)
        return;
    const std::optional<MessageTrash::Restored> restored = m_session->UndoTrash();
    if (!restored) return;
    if (restored->folder == message_file::kInbox)
        ActiveImage2Click(this);
    else if (restored->folder == message_file::kOutbox)
        ActiveImage3Click(this);
    else
        SentBoxClick(this);
    if (restored->folder == message_file::kOutbox) UpdateTrayIcon(NotifyIcon::Modify);
    ListingModel* listing = AllBox->listing();
    const QByteArray folder = restored->folder;
    const QByteArray name = restored->name;
    whenListed(this, listing, [this, listing, folder, name] {
        if (AllBox->isHidden() || BoxFolder() != folder) return;
        const int row = listing->rowOf(name);
        if (row >= 0) AllBox->setCurrentCell(row, 0);
    });
}

void TBoxes::EnviarClick(QObject* /*Sender*/) {
    if (m_enviarAction == EnviarAction::Delete) {
        // Deleting the message being read, without a question: to the
        // desktop's trash, so that Ctrl+Z brings it back. A failed delete
        // shows in the new listing.
        const QByteArray name = AllBox->currentFileName();
        m_session->TrashMessage(BoxFolder(), name);
        if (currentBox == Box::Inbox) {
            ActiveImage2Click(this);
        } else if (currentBox == Box::Sent) {
            SentBoxClick(this);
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
    const int userCount = m_session->userCount();
    if (!proposed && (selected < 0 || selected >= userCount)) {
        // Once the box is closed, the keys go where the recipient is chosen.
        QMessageBox* box = application::showMessage(noRecipientText(userCount));
        connect(box, &QDialog::finished, para, [this] { para->setFocus(); });
        return;
    }
    const QByteArray address = proposed ? m_proposedRecipient : m_session->userAddress(selected);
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
    return m_session->SaveComposed(address, subject, body, files);
}

// --- Sending -------------------------------------------------------------------

void TBoxes::SendMessageFile(const QByteArray& path) {
    // Never two transmissions at once on OutBox: this one waits its turn.
    m_session->SendMessageFile(path);
}

void TBoxes::SendNowTimer(QObject* Sender) {
    // The pass remembers the status when it starts and puts it back at its end.
    m_session->SendNowTimer(Sender);
}

// --- Delivery the user can see -------------------------------------------------

const delivery::State& TBoxes::Delivery() const {
    return m_session->Delivery();
}

QDateTime TBoxes::Now() const {
    return m_session->Now();
}

void TBoxes::RecountOutbox() {
    m_session->RecountOutbox();
}

QByteArray TBoxes::CurrentOutboxPath() const {
    if (m_view != View::Outbox) return {};
    const QByteArray name = AllBox->currentFileName();
    if (name.isEmpty()) return {};
    return message_file::kOutbox + name;
}

void TBoxes::ShowDelivery() {
    // The state of each row's file: a fifth cell with the reason, the whole
    // story (the technical text, the next pass) in the row's tip, and a
    // warning mark before a failed one's subject. The column follows the
    // subject, within the grid's width, and the reason wraps in it. The
    // model asks for a row's state only when the row is drawn.
    ListingModel* listing = AllBox->listing();
    // The state lives as long as the session, which the window ends before
    // the grid and its model.
    const delivery::State* state = &m_session->Delivery();
    listing->setDelivery(
        [state, this](const QByteArray& name) {
            const std::optional<delivery::Attempt> attempt =
                name.isEmpty() ? std::nullopt : state->lastAttempt(name);
            ListingModel::Delivery row{attempt ? attempt->reason : QByteArray(),
                                       state->describe(name), attempt.has_value()};
            // The file going out tells how far it is.
            const int percent = m_session->SendingPercent();
            if (percent >= 0 && name == m_session->SendingName())
                row.reason = "enviando: " + QByteArray::number(percent) + " %";
            return row;
        },
        style()->standardIcon(QStyle::SP_MessageBoxWarning));
    AllBox->setWordWrap(true);
    AllBox->arrangeForDelivery(true);
    // Only the rows of failed files grow to their reason; the others keep
    // their height, so that no row is measured that need not be.
    for (const delivery::Attempt& attempt : state->attempts()) {
        const int row = listing->rowOf(attempt.name);
        if (row >= 0) AllBox->resizeRowToContents(row);
    }
}

void TBoxes::AllBoxContextMenu(const QPoint& position) {
    if (currentBox != Box::Outbox) return;
    const int row = AllBox->rowAt(position.y());
    if (row < 0) return;
    AllBox->setCurrentCell(row, 0);
    if (CurrentOutboxPath().isEmpty()) return;  // the empty row of an empty outbox
    OutboxMenu->popup(AllBox->viewport()->mapToGlobal(position));
}

void TBoxes::RetryNow1Click(QObject* /*Sender*/) {
    const QByteArray path = CurrentOutboxPath();
    if (path.isEmpty()) return;
    m_session->RetryFile(path);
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
                             m_session->TrashMessage(
                                 message_file::kOutbox,
                                 path.mid(qsizetype{sizeof message_file::kOutbox} - 1));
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

void TBoxes::InBoxMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg) {
    // The session stores and replies; mailStored brings the notice and the window.
    m_session->InBoxMSG(Sender, sFrom, sMsg);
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
    CurrentToNewestUnread();
}
