// DizeZuzu: sending chat lines to the ticked users and showing incoming ones.
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "app/ui/Boxes.h"
#include "app/ui/DesktopNotices.h"
#include "app/ui/Questions.h"
#include "chat/ChatPane.h"
#include "chat/ui/DizeZuzuList.h"
#include "chat/ui/HistoryWindow.h"
#include "chat/ui/PaneAppender.h"
#include "chat/ui/ReachCheckDialog.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "presence/PresenceMonitor.h"

void TBoxes::LineChatKeyPress(QObject* /*Sender*/, char& Key) {
    // Only Enter sends; every other key is the edit's.
    if (Key != 13) return;
    // An empty line is not sent; a line of blanks is, as the user typed it.
    const QString typed = LineChat->text();
    const QByteArray line = win1252::encodeText(typed);
    if (line.isEmpty()) return;
    // Characters the code page cannot carry would arrive as "?": the user may
    // go back and keep the line to mend it.
    // The program goes on while the question is open; another Enter sends
    // nothing until it is answered.
    if (m_askingBeforeSend) return;
    const auto send = [this, line] {
        // The window stays usable while a line goes out, so the line leaves the
        // edit as it is taken: what is typed meanwhile is the next line, and an
        // Enter pressed again does not send this one twice.
        LineChat->clear();
        // The line shows in the own pane, then goes to every ticked user.
        m_session->EnterChatLine(line);
    };
    const QString lost = questions::lostCharacters(typed);
    if (lost.isEmpty()) return send();
    questions::askBeforeSending(this, m_askingBeforeSend, questions::lostCharactersQuestion(lost),
                                QStringLiteral("Enviar as\u00ED"), QStringLiteral("Volver"), send);
}

void TBoxes::StartChatHistory() {
    // The pane starts with its own lines, whatever the history holds; the
    // history is only appended to, and read in its window.
    m_paneAppender = new PaneAppender(DizeZuzu, this);
    m_session->StartChatHistory();
}

void TBoxes::CreateHistoryAccess() {
    // The chat user list's own menu leads to the history too.
    if (!m_userList) return;
    auto* show = new QAction(QStringLiteral("Historial…"), m_userList->UserList);
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    show->setShortcutContext(Qt::WidgetShortcut);
    application::connectGuarded(show, &QAction::triggered, this, [this] { HistoryClick(this); });
    m_userList->UserList->addAction(show);
    m_userList->UserList->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TBoxes::HistoryClick(QObject* /*Sender*/) {
    // Without chat/ the window says there is no history. Today is the
    // session's clock's.
    if (m_historyWindow == nullptr)
        m_historyWindow = new HistoryWindow(
            QDir::current().filePath(QStringLiteral("chat")), [this] { return Now().date(); },
            this);
    m_historyWindow->showNewest();
}

void TBoxes::FlushChatPane() {
    m_paneAppender->flush();
}

void TBoxes::InChatMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg) {
    // The session ticks the sender, marks it reachable and tells the pane;
    // chatArrived brings the notice.
    m_session->InChatMSG(Sender, sFrom, sMsg);
}

void TBoxes::CreatePresence() {
    for (int i = 0; i < m_session->Presence().count(); ++i) ShowPresence(i);
    if (!m_environment.presence) return;
    // The chat view shows the list window: what it shows should be fresh.
    if (m_userList) connect(m_userList, &TDizeZuzuList::Shown, m_session.get(), &Session::ProbeNow);
}

void TBoxes::ShowPresence(int i) {
    if (m_userList) m_userList->ShowPresence(i, m_session->Presence().state(i));
    if (m_discoveryWindow != nullptr) m_discoveryWindow->refresh();
}

void TBoxes::CheckReach(const QByteArray& address) {
    presence::ReachCheckOptions options;
    options.mailPort = m_environment.peerMailPort;
    options.chatPort = m_environment.peerChatPort;
    showReachCheck(this, address, AddressBook(), options);
}
