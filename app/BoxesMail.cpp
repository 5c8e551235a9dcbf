// Mail: listing, deleting, composing, sending and receiving.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "app/Boxes.h"
#include "app/Status.h"
#include "cli/Outgoing.h"
#include "cli/WorkFolder.h"
#include "mail/FolderListing.h"
#include "mail/MailSender.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "mail/TransmissionQueue.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "platform/Win1252.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

const QByteArray kDeleteCaption = "&Borrar!!";

QString cell(const QByteArray& text) {
    return win1252::toUnicode(text);
}

void setCell(QTableWidget* grid, int row, int column, const QByteArray& text) {
    QTableWidgetItem* item = grid->item(row, column);
    if (item != nullptr)
        item->setText(cell(text));
    else
        grid->setItem(row, column, new QTableWidgetItem(cell(text)));  // one change, not two
}

// The body field's text as bytes, lines joined by "\n". The raw text keeps
// non-breaking spaces, which the plain text would turn into blanks.
QByteArray bodyOf(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return win1252::fromUnicode(text);
}

// The fixed text; when the address book names nobody, also where it is and
// how to fill it, since no recipient can ever be chosen then.
QByteArray noRecipientText(int userCount) {
    QByteArray text = "Debe indicar el destinatario...";
    if (userCount == 0)
        text +=
            "\n\n" + win1252::fromUnicode(work_folder::emptyAddressBookAdvice(QDir::currentPath()));
    return text;
}

}  // namespace

// --- Listing and deleting ----------------------------------------------------

void TBoxes::ListFolder(const QByteArray& folder) {
    // 1. A single row of four empty cells.
    AllBox->setUpdatesEnabled(false);
    AllBox->clearContents();
    AllBox->setRowCount(1);
    for (int column = 0; column < 4; ++column) setCell(AllBox, 0, column, {});
    // 2. The folder's messages.
    const QByteArrayList names = folder_listing::messageNames(folder);
    // 3. None: the grid takes no clicks, double-clicks or keys.
    AllBox->setEnabled(!names.isEmpty());
    // 4. One row each, in order. The grid gets all its rows at once, since
    // adding them one by one costs time that grows with the square of their
    // number; FillRow fills the last row listed so far, as if each had just
    // been added.
    if (names.size() > 1) AllBox->setRowCount(static_cast<int>(names.size()));
    // The view hears of the new cells once, not once per cell.
    QAbstractItemModel* model = AllBox->model();
    {
        const QSignalBlocker quiet(model);
        for (qsizetype i = 0; i < names.size(); ++i) {
            m_listedRows = static_cast<int>(i) + 1;
            setCell(AllBox, m_listedRows - 1, 3, names[i]);
            FillRow(names[i], folder);
        }
        m_listedRows = -1;
    }
    emit model->dataChanged(model->index(0, 0), model->index(AllBox->rowCount() - 1, 3));
    AllBox->setCurrentCell(0, 0);
    AllBox->setUpdatesEnabled(true);
}

void TBoxes::FillRow(const QByteArray& name, const QByteArray& folder) {
    const int row = (m_listedRows > 0 ? m_listedRows : AllBox->rowCount()) - 1;
    setCell(AllBox, row, 0, folder_listing::timeOfName(name));
    const folder_listing::Head head = folder_listing::readHead(folder + name);
    if (!head.opened) return;
    setCell(AllBox, row, 1, NameOfAddress(head.address).left(folder_listing::kCellCut));
    setCell(AllBox, row, 2, head.subject);
}

void TBoxes::EnviarClick(QObject* /*Sender*/) {
    if (win1252::fromUnicode(Enviar->text()) == kDeleteCaption) {
        // Deleting the message being read, without a question; a failed
        // delete shows in the new listing.
        const QTableWidgetItem* name = AllBox->item(AllBox->currentRow(), 3);
        const QByteArray folder = currentBox == 1 ? message_file::kInbox : message_file::kOutbox;
        if (name != nullptr && !name->text().isEmpty())
            QFile::remove(paths::native(folder + win1252::fromUnicode(name->text())));
        if (currentBox == 1)
            ActiveImage2Click(this);
        else
            ActiveImage3Click(this);
        return;
    }

    // 1. A recipient must be selected. A text typed over the selection
    // leaves none selected, as the platform's combo box does.
    int selected = para->currentIndex();
    if (selected >= 0 && para->currentText() != para->itemText(selected)) selected = -1;
    if (selected < 0 || selected >= userCount) {
        application::showMessage(noRecipientText(userCount));
        return;
    }
    const QByteArray address = userAddress[static_cast<std::size_t>(selected)];
    const QByteArray subject = win1252::fromUnicode(asunto->text());
    const QByteArray body = bodyOf(Mensaje);
    // A line no pair can carry would make a file that never goes out.
    for (const QByteArray& line : {address, subject}) {
        if (line.size() > message_file::kMaxLine) {
            application::showMessage(
                "Hay una l\xEDnea de m\xE1s de 9999 caracteres: no se puede enviar.");
            return;
        }
    }
    for (const QByteArray& line : message_file::splitLines(body)) {
        if (line.size() > message_file::kMaxLine) {
            application::showMessage(
                "Hay una l\xEDnea de m\xE1s de 9999 caracteres: no se puede enviar.");
            return;
        }
    }

    // 2. to 4. The file, under a name from the local time that replaces no
    // message still waiting in the outbox. The fields are left as they were
    // when the write fails, and the error goes to the default report.
    const QByteArray path = SaveComposed(address, subject, body);

    // 5. Empty the body, the subject and the recipient, whose selection goes too.
    Mensaje->clear();
    asunto->clear();
    para->setCurrentIndex(-1);
    para->setEditText(QString());

    // 6. Transmit it, now or after the transmission under way.
    SendMessageFile(path);
}

QByteArray TBoxes::SaveComposed(const QByteArray& address, const QByteArray& subject,
                                const QByteArray& body) {
    const QDateTime now =
        m_environment.clock != nullptr ? m_environment.clock->now() : QDateTime::currentDateTime();
    return outgoing::saveToOutbox({address, subject, body}, now);
}

// --- Sending -------------------------------------------------------------------

TransmissionQueue& TBoxes::Transmissions() {
    if (!m_transmissions) {
        m_transmissions = std::make_shared<TransmissionQueue>(
            [this](const QByteArray& path) { return TransmitFile(path); },
            [] {
                QByteArrayList paths;
                for (const QByteArray& name : folder_listing::messageNames(message_file::kOutbox))
                    paths.append(message_file::kOutbox + name);
                return paths;
            },
            [this] { m_passStatus = status; },
            [this] {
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
    // 1. Sending.
    status = status::kSending;
    UpdateTrayIcon(NotifyIcon::Modify);
    // 2. and 3. The client's settings and the pairs. The local address is
    // looked up once; it is the same for every pair.
    const QPointer<TBoxes> self(this);
    const QByteArray localAddress = OutBox->GetLocalIP();
    const mail_sender::Outcome outcome =
        mail_sender::transmitFile(*OutBox, path, m_environment.peerMailPort, localAddress);
    if (!self) return false;
    // A post unwound by the program's end changes nothing: the file stays.
    if (outcome == mail_sender::Outcome::Aborted) return false;
    SoundPlayer* sound = m_environment.sound;
    if (outcome == mail_sender::Outcome::Delivered) {
        if (sound != nullptr) sound->play("outbox\\msgout.wav");
        QFile::remove(paths::native(path));
    } else if (sound != nullptr) {
        // 4. Refused or failed: the file stays for the next pass.
        sound->play("outbox\\msgfail.wav");
    }
    // 5. Listening again.
    status = status::kListening;
    UpdateTrayIcon(NotifyIcon::Modify);
    return true;
}

void TBoxes::SendNowTimer(QObject* /*Sender*/) {
    // The pass remembers the status when it starts and puts it back at its end.
    Transmissions().retryPass();
}

// --- Receiving -------------------------------------------------------------------

void TBoxes::InBoxMSG(QObject* /*Sender*/, const QByteArray& sFrom, const QByteArray& sMsg) {
    if (!receiveBuffer) return;
    const QDateTime now =
        m_environment.clock != nullptr ? m_environment.clock->now() : QDateTime::currentDateTime();
    // A steady clock for the buffers' idle bound: the local clock may jump.
    const qint64 steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    const receiver::Outcome outcome = receiveBuffer->receivePair(
        sFrom, sMsg, InBox->PeerAddress(), message_file::kInbox, now, steadyMs);
    if (outcome.kind == receiver::Outcome::StoreFailed ||
        outcome.kind == receiver::Outcome::Dropped) {
        // Not stored: the sender keeps its file and sends it again whole.
        InBox->SetReply("ERROR");
        return;
    }
    if (outcome.kind != receiver::Outcome::Stored) return;
    // Stored: now the sender may let its copy go.
    InBox->SetReply("OK");
    status = status::kNewMessages;
    UpdateTrayIcon(NotifyIcon::Modify);
    if (m_environment.sound != nullptr) m_environment.sound->play("inbox\\newmsg.wav");
    // Enabling it while it runs does not restart its countdown.
    if (!isVisible() && !NewMessage->isActive()) NewMessage->start();
}

void TBoxes::NewMessageTimer(QObject* /*Sender*/) {
    NewMessage->stop();
    show();
    ActiveImage2Click(this);
}
