// The views of the main window and the navigation between them.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <stdexcept>

#include "app/Status.h"
#include "app/ui/Boxes.h"
#include "app/ui/BoxesPage.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "app/ui/MessageOpener.h"
#include "chat/ui/DizeZuzuList.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"
#include "mail/UnreadMarks.h"
#include "platform/Paths.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"

namespace {

constexpr int kTabStop = 8;

// A label draws its text without tab stops; the tab becomes the blanks up
// to the next stop of eight characters, so "De:\t" reads as a tab would.
QString withTabsExpanded(const QByteArray& text) {
    QByteArray expanded;
    for (const char c : text) {
        if (c != '\t') {
            expanded.append(c);
            continue;
        }
        do expanded.append(' ');
        while (expanded.size() % kTabStop != 0);
    }
    return win1252::decodeText(expanded);
}

}  // namespace

void TBoxes::SetView(View view) {
    m_view = view;
    emit viewShown();
}

void TBoxes::SetEnviarAction(EnviarAction action) {
    m_enviarAction = action;
    Enviar->setText(action == EnviarAction::Delete ? win1252::toUnicode("&Borrar!!")
                                                   : QStringLiteral("&Enviar"));
}

// The three views that show a header with "Para:" and "Asunto:".
void TBoxes::ActiveImage1Click(QObject* /*Sender*/) {
    SetView(View::Compose);
    m_find->close();
    AllBox->hide();
    Label1->setText(QStringLiteral("Para:"));
    Label2->setText(QStringLiteral("Asunto:"));
    para->show();
    asunto->show();
    SetEnviarAction(EnviarAction::Send);
    Enviar->show();
    Mensaje->setReadOnly(false);
    Mensaje->clear();
    Mensaje->show();
    LineChat->hide();
    DizeZuzu->hide();
    ShowReadingExtras(true);
}

void TBoxes::ShowBox() {
    AllBox->show();
    AllBox->takeFocus();
    Label1->setText(QStringLiteral("Para:"));
    Label2->setText(QStringLiteral("Asunto:"));
    para->hide();
    asunto->hide();
    SetEnviarAction(EnviarAction::Send);
    Enviar->hide();
    Mensaje->hide();
    Mensaje->setReadOnly(false);
    Mensaje->clear();
    LineChat->hide();
    DizeZuzu->hide();
    m_find->boxShown(AllBox->listing()->folder());
    ShowReadingExtras(false);
}

void TBoxes::ActiveImage2Click(QObject* /*Sender*/) {
    SetView(View::Inbox);
    // The outbox's delivery column and its arrangement are its own.
    AllBox->arrangeForDelivery(false);
    AllBox->listing()->setDelivery({});
    AllBox->setWordWrap(false);
    ListFolder(message_file::kInbox);
    currentBox = Box::Inbox;
    ShowBox();
}

void TBoxes::ActiveImage3Click(QObject* /*Sender*/) {
    SetView(View::Outbox);
    ListFolder(message_file::kOutbox);
    currentBox = Box::Outbox;
    ShowBox();
    RecountOutbox();
    ShowDelivery();
}

QByteArray TBoxes::BoxFolder() const {
    switch (currentBox) {
        case Box::Inbox:
            return message_file::kInbox;
        case Box::Outbox:
            return message_file::kOutbox;
        case Box::Sent:
            return message_file::kSent;
        case Box::None:
            break;
    }
    return {};
}

void TBoxes::SentBoxClick(QObject* /*Sender*/) {
    // Only a working folder that keeps its sent mail has the box; elsewhere
    // the key says why nothing shows.
    if (!QFileInfo(paths::native(message_file::kSent)).isDir()) {
        application::showMessage("Esta carpeta no tiene enviados/");
        return;
    }
    SetView(View::Sent);
    AllBox->arrangeForDelivery(false);
    AllBox->listing()->setDelivery({});  // delivered already
    AllBox->setWordWrap(false);
    ListFolder(message_file::kSent);
    currentBox = Box::Sent;
    ShowBox();
}

void TBoxes::AllBoxDblClick(QObject* /*Sender*/) {
    SetView(View::Reading);
    // Opening a message clears the new-messages status: the user has seen the mail.
    m_session->SetStatus(status::kListening);
    UpdateTrayIcon(NotifyIcon::Modify);
    // The reading layout, where the send button deletes; a find stays for the way back.
    m_find->hideField();
    AllBox->hide();
    para->hide();
    asunto->hide();
    SetEnviarAction(EnviarAction::Delete);
    Enviar->show();
    Mensaje->setReadOnly(true);
    // A caret in the text, so that a screen reader reads it line by line.
    Mensaje->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    Mensaje->show();
    LineChat->hide();
    DizeZuzu->hide();
    // The keys go to the message read, not to the next button in the chain.
    Mensaje->setFocus(Qt::OtherFocusReason);
    // Then the file; when it cannot be read the error goes to the default
    // report, and the labels and body keep what they showed.
    const int row = AllBox->currentRow();
    const QByteArray folder = BoxFolder();
    const QByteArray name = AllBox->cellText(row, 3);
    const QByteArray path = folder + name;
    // The labels show the row's cells: who sent a received message, whom
    // an outgoing or sent one is for.
    const QString peerLabel = withTabsExpanded((currentBox == Box::Inbox ? "De:\t" : "Para:\t") +
                                               AllBox->cellText(row, 1));
    const QString subjectLabel = win1252::decodeText("Asunto:  " + AllBox->cellText(row, 2));
    const QByteArray received = currentBox == Box::Inbox ? name : QByteArray();
    const auto show = [this, path, peerLabel, subjectLabel,
                       received](const MessageOpener::Opened& opened) {
        m_opener->remember(path, opened);  // for an answer or a forward
        // Shown, a received message is read.
        if (!received.isEmpty()) m_session->MarkRead(received);
        // The address and the subject, shown by the labels, are not part of
        // the body, nor are the attachments that came whole; a damaged one
        // stays as text.
        Mensaje->setPlainText(win1252::decodeText(opened.reading.text.join('\n')));
        Label1->setText(peerLabel);
        ShowSecureReadingMark(received);
        Label2->setText(subjectLabel);
        ShowReadingExtras(false, path, opened.reading);
    };
    if (QFileInfo(paths::native(path)).size() <= MessageOpener::kReadAtOnceBytes) {
        const MessageOpener::Opened opened = MessageOpener::read(path);
        if (!opened.error.empty()) throw std::runtime_error(opened.error);
        show(opened);
        return;
    }
    // A large message is read and checked beside the window, which says so
    // meanwhile; moving on drops what that read finds.
    const QString before = Mensaje->toPlainText();
    ShowReadingExtras(false);
    Label1->setText(peerLabel);
    Label2->setText(subjectLabel);
    Mensaje->setPlainText(QStringLiteral("Abriendo el mensaje\u2026"));
    m_opener->open(path, [this, show, before](const MessageOpener::Opened& opened) {
        if (opened.error.empty()) return show(opened);
        Mensaje->setPlainText(before);
        application::reportError(opened.error.c_str());
    });
}

void TBoxes::AllBoxKeyPress(QObject* Sender, char& Key) {
    if (Key == 13) AllBoxDblClick(Sender);
}

void TBoxes::ActiveImage5Click(QObject* /*Sender*/) {
    if (currentBox == Box::None) return;
    const int row = AllBox->currentRow();
    if (row <= 0) return;
    AllBox->setCurrentCell(row - 1, AllBox->currentColumn() < 0 ? 0 : AllBox->currentColumn());
    if (AllBox->isHidden()) AllBoxDblClick(this);
}

void TBoxes::ActiveImage6Click(QObject* /*Sender*/) {
    if (currentBox == Box::None) return;
    const int row = AllBox->currentRow();
    if (row >= AllBox->rowCount() - 1) return;
    AllBox->setCurrentCell(row + 1, AllBox->currentColumn() < 0 ? 0 : AllBox->currentColumn());
    if (AllBox->isHidden()) AllBoxDblClick(this);
}

namespace {

// Beside the main window, 50 pixels below its top edge. A compositor places
// windows itself: there the list is the main window's transient child, which
// it keeps above its parent.
void placeUserList(TBoxes* boxes) {
    TDizeZuzuList* list = boxes->userListWindow();
    if (list == nullptr) return;
    if (TCoolForm::OnCompositor()) {
        // A pop-up is placed against its parent's own corner.
        list->move(boxes->geometry().topLeft() + QPoint(boxes->width(), 50));
        return;
    }
    const QRect outer = boxes->frameGeometry();
    list->move(outer.x() + outer.width(), outer.y() + 50);
}

}  // namespace

void TBoxes::AttachUserList() {
    if (!m_userList || !TCoolForm::OnCompositor()) return;
    // A compositor stacks its top-levels by focus alone: a top-level list
    // falls behind the main window as soon as that has the focus. A pop-up
    // child stays above its parent and beside it, and moves with it. Given
    // before the list's first showing, when its surface takes its role.
    m_userList->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    m_userList->SetPopUp(true);
    createWinId();
    m_userList->createWinId();
    m_userList->windowHandle()->setTransientParent(windowHandle());
}

void TBoxes::ActiveImage7Click(QObject* /*Sender*/) {
    SetView(View::Chat);
    m_find->close();
    LineChat->show();
    DizeZuzu->show();
    // Placed before it shows: a compositor takes a pop-up's place only then.
    placeUserList(this);
    if (TDizeZuzuList* list = userListWindow()) list->setVisible(!list->isVisible());
    AllBox->hide();
    para->hide();
    asunto->hide();
    Enviar->hide();
    Mensaje->hide();
    ShowReadingExtras(false);
    // The view is opened to type in: the chat line takes the keys, and the
    // list window that has just shown beside does not keep them.
    if (isVisible()) activateWindow();
    LineChat->setFocus();
}

void TBoxes::CoolForm1MouseUp(QObject* /*Sender*/) {
    if (DizeZuzu->isVisible()) placeUserList(this);
}
