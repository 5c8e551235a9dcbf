// What the reading and compose views carry beyond the form: attachments,
// the whole date, answering and forwarding, and a transmission's progress.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCursor>
#include <stdexcept>

#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingView.h"
#include "app/ui/MailAttachments.h"
#include "app/ui/MessageOpener.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "mail/Reply.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

QPushButton* answerButton(QWidget* window, const char* caption, const char* name,
                          const QString& accessible, const QKeySequence& keys, int x) {
    auto* button = new QPushButton(win1252::toUnicode(caption), window);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, attachment_layout::kAnswerTop, 95, 25);
    button->setShortcut(keys);
    button->setAccessibleName(accessible);
    button->setToolTip(accessible + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                       QLatin1Char(')'));
    button->hide();
    return button;
}

// The message shown in the reading view, as answering and forwarding need it.
struct Shown {
    QByteArray name;
    QByteArray address;
    QByteArray subject;
    QByteArrayList lines;  // the body, blocks and all; read for a forward only
    attachment::Reading reading;
};

}  // namespace

void TBoxes::CreateReadingExtras() {
    AdjuntosNuevos = new ComposeAttachments(this, Mensaje);
    AdjuntosLeidos = new ReadingAttachments(this, Mensaje, m_opener);
    Responder =
        answerButton(this, "Responder", "Responder", QStringLiteral("Responder al remitente"),
                     QKeySequence(Qt::CTRL | Qt::Key_R), 80);
    Reenviar = answerButton(this, "Reenviar", "Reenviar", QStringLiteral("Reenviar el mensaje"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), 181);
    application::connectGuarded(Responder, &QPushButton::clicked, this,
                                [this] { ResponderClick(Responder); });
    application::connectGuarded(Reenviar, &QPushButton::clicked, this,
                                [this] { ReenviarClick(Reenviar); });
    Fecha = new QLabel(this);
    Fecha->setObjectName(QStringLiteral("Fecha"));
    // It ends before "&Borrar!!" and lets clicks through: over the button's
    // last rows it took the clicks meant for it.
    Fecha->setGeometry(80, 92, 272, 16);
    Fecha->setAttribute(Qt::WA_TransparentForMouseEvents);
    Fecha->setTextFormat(Qt::PlainText);
    // Its name is its text, the date itself; what it is, the description.
    Fecha->setAccessibleDescription(QStringLiteral("Fecha del mensaje"));
    Fecha->hide();
    // The compose view shows as the window opens.
    AdjuntosNuevos->setShown(true);
    AllBox->listing()->setAttachmentMark(&attachment_mark::withPaperclip);
}

void TBoxes::ShowReadingExtras(bool compose, const QByteArray& reading,
                               const attachment::Reading& blocks) {
    // Every view shown drops what a read of a message under way finds.
    m_opener->cancel();
    if (compose) AdjuntosNuevos->clear();  // they go with the body
    AdjuntosNuevos->setShown(compose);
    const bool isReading = !reading.isEmpty();
    if (isReading) {
        AdjuntosLeidos->showFor(reading, blocks);
        const QByteArray name = reading.mid(reading.lastIndexOf('\\') + 1);
        const QByteArray when = reply::wholeDateOfName(name);
        Fecha->setText(win1252::toUnicode("Fecha:  " + (when.isEmpty() ? QByteArray("-") : when)));
    } else {
        AdjuntosLeidos->hide();
        ShowSecureReadingMark({});
    }
    Fecha->setVisible(isReading);
    // A received message has a sender to answer, a sent one its recipient.
    Responder->setVisible(isReading && (currentBox == Box::Inbox || currentBox == Box::Sent));
    Reenviar->setVisible(isReading && (currentBox == Box::Inbox || currentBox == Box::Sent));
}

namespace {

Shown shownMessage(const TBoxes& boxes, bool withLines) {
    Shown shown;
    shown.name = BoxesPage(boxes).AllBox()->cellText(BoxesPage(boxes).AllBox()->currentRow(), 3);
    if (shown.name.isEmpty()) return shown;
    const QByteArray path = boxes.BoxFolder() + shown.name;
    // A forward copies the blocks from the lines themselves.
    if (withLines) {
        shown.lines = message_file::readLines(path);
        shown.address = shown.lines.value(0);
        shown.subject = shown.lines.value(1);
        shown.lines.remove(0, std::min<qsizetype>(2, shown.lines.size()));
    }
    // What the reading view read and checked stands while the file is as it
    // was: a large message is not read and decoded again.
    if (const MessageOpener::Opened* known = boxes.Opener()->remembered(path)) {
        shown.address = known->address;
        shown.subject = known->subject;
        shown.reading = known->reading;
        return shown;
    }
    if (withLines) {
        shown.reading = attachment::read(shown.lines);
        return shown;
    }
    MessageOpener::Opened opened = MessageOpener::read(path);
    if (!opened.error.empty()) throw std::runtime_error(opened.error);
    shown.address = std::move(opened.address);
    shown.subject = std::move(opened.subject);
    shown.reading = std::move(opened.reading);
    return shown;
}

void startBody(QPlainTextEdit* body, const QByteArray& text) {
    body->setPlainText(win1252::decodeText(text));
    body->moveCursor(QTextCursor::Start);
    body->setFocus();
}

}  // namespace

void TBoxes::ResponderClick(QObject* /*Sender*/) {
    if ((currentBox != Box::Inbox && currentBox != Box::Sent) || m_view != View::Reading) return;
    const Shown shown = shownMessage(*this, false);
    if (shown.name.isEmpty()) return;
    int entry = -1;
    for (int i = 0; i < m_session->userCount() && entry < 0; ++i)
        if (m_session->userAddress(i) == shown.address) entry = i;
    const bool sent = currentBox == Box::Sent;
    const QByteArray sender = NameOfAddress(shown.address);
    QByteArray quoted =
        reply::quotedBody(shown.name, sent ? QByteArray() : sender, shown.reading.text);
    // A sent message's answer goes to its recipient, and it was the user
    // who wrote the quoted text: ", escribí:".
    if (sent) {
        const qsizetype at = quoted.indexOf(" escribi\xF3:");
        if (at >= 0) quoted.replace(at, 10, "escrib\xED:");
    }
    ActiveImage1Click(this);
    para->setCurrentIndex(entry);
    if (entry < 0) para->setEditText(QString());
    asunto->setText(win1252::decodeText(reply::answerSubject(shown.subject)));
    startBody(Mensaje, quoted);
    if (entry < 0)
        application::showMessage((sent ? "El destinatario " : "El remitente ") + shown.address +
                                 " no est\xE1 en la libreta de direcciones (users.cfg): elija "
                                 "usted el destinatario.");
}

void TBoxes::ReenviarClick(QObject* /*Sender*/) {
    if ((currentBox != Box::Inbox && currentBox != Box::Sent) || m_view != View::Reading) return;
    const Shown shown = shownMessage(*this, true);
    if (shown.name.isEmpty()) return;
    // The intact attachments go along: copies in the private folder of
    // "Abrir", taken before the compose view lets the reading view go.
    const QStringList copies = AdjuntosLeidos->copiesForForwarding(shown.lines, shown.reading);
    ActiveImage1Click(this);
    para->setCurrentIndex(-1);
    para->setEditText(QString());
    asunto->setText(win1252::decodeText(reply::forwardSubject(shown.subject)));
    // A sent message was written here: "De: yo", as the chat's history says.
    const QByteArray writer =
        currentBox == Box::Sent ? QByteArray("yo") : NameOfAddress(shown.address);
    startBody(Mensaje, reply::forwardedBody(shown.name, writer, shown.subject, shown.reading.text));
    // A forward has no recipient yet: the keys go to choosing one.
    para->setFocus();
    if (!copies.isEmpty()) AdjuntosNuevos->add(copies);
}

void TBoxes::ShowSendingProgress(const QByteArray& /*name*/, int /*percent*/) {
    // The session holds which file it is and how far (SendingName, SendingPercent).
    // The outbox's delivery column asks the state of each row it shows.
    if (m_view == View::Outbox) AllBox->listing()->deliveryChanged();
}
