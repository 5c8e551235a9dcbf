// DizeZuzu: sending chat lines to the ticked users and showing incoming ones.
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
#include <tuple>

#include "app/ui/Boxes.h"
#include "app/ui/DesktopNotices.h"
#include "app/ui/Questions.h"
#include "chat/ChatFanOut.h"
#include "chat/ChatHistory.h"
#include "chat/ChatPane.h"
#include "chat/ui/DizeZuzuList.h"
#include "chat/ui/HistoryBrowser.h"
#include "chat/ui/PaneAppender.h"
#include "chat/ui/ReachCheckDialog.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "mail/SecureMailSender.h"
#include "mail/TransmissionQueue.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"

namespace {

constexpr int kChatTimeOutMs = 250;
// The wait for the reply once the line is written. A peer answers as soon as
// it has read the pair, within milliseconds; a busy machine or a slow link
// may take longer, and such a line has still been handed over. Three seconds
// is far past that, and short enough that a peer which hangs after taking the
// connection holds up the other users' posts only briefly.
constexpr int kChatReplyTimeOutMs = 3000;

}  // namespace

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
        ChatLines()->enter(line);
    };
    const QString lost = questions::lostCharacters(typed);
    if (lost.isEmpty()) return send();
    questions::askBeforeSending(this, m_askingBeforeSend, questions::lostCharactersQuestion(lost),
                                QStringLiteral("Enviar as\u00ED"), QStringLiteral("Volver"), send);
}

chat::ChatFanOut* TBoxes::ChatLines() {
    if (m_chatLines != nullptr) return m_chatLines;
    chat::FanOutHooks hooks;
    hooks.itemCount = [this] { return m_userList ? m_userList->UserList->count() : 0; };
    hooks.isTicked = [this](int i) {
        const QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr;
        return item != nullptr && item->checkState() == Qt::Checked;
    };
    hooks.untick = [this](int i) {
        if (QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr)
            item->setCheckState(Qt::Unchecked);
    };
    hooks.itemText = [this](int i) {
        const QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr;
        return item != nullptr ? win1252::encodeText(item->text()) : QByteArray();
    };
    // One client per slot, so that every slot index has its client.
    static_assert(std::tuple_size_v<decltype(chatSender)> == chat::kSenderSlots);
    hooks.post = [this](int i, const QByteArray& line, chat::PostDone done) {
        PostChatLine(i, line, std::move(done));
    };
    hooks.appendLine = [this](const QByteArray& line) { ShowChatLine(line, false); };
    hooks.appendOwnLine = [this](const QByteArray& line) { ShowChatLine(line, false, true); };
    // A retry pass or a composed mail asked for while a line goes out starts
    // when the line has reached everyone, not inside one of its posts.
    hooks.holdWhileSending = [this] { return Transmissions().hold(); };
    m_chatLines = new chat::ChatFanOut(std::move(hooks), chatIndex, this);
    return m_chatLines;
}

// The one place that hands one chat line to one user; the post runs beside
// the other users' posts.
void TBoxes::PostChatLine(int i, const QByteArray& line, chat::PostDone done) {
    // The private channel where the user has it, beside the other users'
    // posts; the plain wire where the user has not.
    const QPointer<TBoxes> self(this);
    const auto plainAfter = [self, i, line, done](std::optional<chat::PostOutcome> secure) mutable {
        if (secure) return done(*secure);
        if (!self) return done(chat::PostOutcome::Unwound);
        self->PostPlainChatLine(i, line, std::move(done));
    };
    const QByteArray& address = userAddress.at(static_cast<std::size_t>(i));
    const presence::State lastSeen =
        m_presence != nullptr && i < m_presence->count() && m_presence->state(i).address == address
            ? m_presence->state(i).state
            : presence::State::Unknown;
    if (SecureChatPost(address, OutBox->GetLocalIP(), line, plainAfter, lastSeen)) return;
    PostPlainChatLine(i, line, std::move(done));
}

// The client of the user's slot is set up as the chat uses it. One client
// may carry several posts at once (slot 0 serves every position from 20
// on); each takes the fields as set here.
void TBoxes::PostPlainChatLine(int i, const QByteArray& line, chat::PostDone done) {
    TNMMsg* sender = chatSender[static_cast<std::size_t>(chat::senderSlot(i))];
    if (sender == nullptr) {
        // Freed: the window is going.
        QTimer::singleShot(0, [done = std::move(done)] { done(chat::PostOutcome::Unwound); });
        return;
    }
    sender->ReportLevel = 0;
    sender->Host = userAddress.at(static_cast<std::size_t>(i));
    sender->FromName = OutBox->GetLocalIP();
    sender->Port = m_environment.peerChatPort;
    sender->TimeOut = kChatTimeOutMs;
    sender->ReplyTimeOut = kChatReplyTimeOutMs;
    // What the reply says is not looked at, but that one came is: a server
    // that closes without a byte of it has dropped the line. Nothing of the
    // window is touched when the post ends: it may be gone.
    sender->Post(line, [done = std::move(done)](const PostResult& result) {
        if (result.handedOver && !result.reply.isEmpty()) return done(chat::PostOutcome::Sent);
        done(result.kind == SockErrorKind::Aborted ? chat::PostOutcome::Unwound
                                                   : chat::PostOutcome::Failed);
    });
}

void TBoxes::ShowChatLine(const QByteArray& line, bool incoming, bool own) {
    m_paneAppender->add(line, incoming);
    if (m_chatHistory) {
        const QByteArray shown = chat::visibleLine(line);
        m_chatHistory->append(Now(), own ? chat_history::ownLine(shown) : shown);
    }
}

void TBoxes::StartChatHistory() {
    m_paneAppender = new PaneAppender(DizeZuzu, this);
    const QString folder = QDir::current().filePath(QStringLiteral("chat"));
    // The day's last lines again, as many as the pane holds below its bound,
    // so that the 200-line rule goes on as before. The history's thread reads
    // them, cut to a chat line's length, while the window goes on; lines
    // that come meanwhile wait and follow them.
    chat_history::ReadBack readBack;
    readBack.day = Now().date();
    readBack.count = chat::kPaneTrimAt - 1 - DizeZuzu->document()->blockCount();
    readBack.done = [appender = m_paneAppender](const QByteArrayList& lines) {
        QByteArrayList shown;
        shown.reserve(lines.size());
        for (const QByteArray& line : lines) shown.append(chat::visibleLine(line));
        // The appender, a child of the window, outlives this thread, which
        // the window's own members end first.
        QMetaObject::invokeMethod(
            appender, [appender, shown] { appender->restore(shown); }, Qt::QueuedConnection);
    };
    m_paneAppender->holdForRestore();
    m_chatHistory = ChatHistory::open(folder, std::move(readBack));
    if (!m_chatHistory) return m_paneAppender->restore({});
    // Page Up at the top of the pane steps back through the days.
    m_historyBrowser = new HistoryBrowser(
        DizeZuzu, folder, [this] { return Now().date(); }, this);
}

bool TBoxes::ChatPaneRestoring() const {
    return m_paneAppender != nullptr && m_paneAppender->restoring();
}

void TBoxes::FlushChatPane() {
    m_paneAppender->flush();
}

void TBoxes::InChatMSG(QObject* /*Sender*/, const QByteArray& sFrom, const QByteArray& sMsg) {
    // The connection's peer names the sender: the from-name is only a claim.
    // Outside a delivery (a direct call) there is no peer, and the claim stands.
    const QByteArray peer = InChat != nullptr ? InChat->PeerAddress() : QByteArray();
    const QByteArray from = peer.isEmpty() ? sFrom : peer;
    // Every entry of that address is ticked, so that an answer goes back to it.
    for (int i = 0; i < userCount; ++i) {
        if (userAddress[static_cast<std::size_t>(i)] != from) continue;
        if (QListWidgetItem* item = m_userList ? m_userList->UserList->item(i) : nullptr)
            item->setCheckState(Qt::Checked);
    }
    // A line is the surest sign that its sender's Zaravu is there.
    if (m_presence != nullptr) m_presence->markReachable(from);
    // The line shows under the sender's display name. Only an incoming line
    // ever makes the pane shorter: the appender drops the first line when
    // this one brings it to exactly 200.
    ShowChatLine(chat::incomingLine(NameOfAddress(from), sMsg), true);
    desktop_notices::chatLine(*this, from, sMsg);
}

void TBoxes::CreatePresence(const presence::PresenceMonitor* previous) {
    m_presence = new presence::PresenceMonitor(
        AddressBook(), m_environment.peerChatPort,
        m_environment.presence.value_or(presence::ProbeSettings{}), m_environment.clock, this);
    if (previous != nullptr) m_presence->carryOver(*previous);
    if (m_secureMail && m_secureMail->keyFolder) m_presence->setSecurePort(m_secureMail->port);
    const auto show = [this](int i) {
        if (m_userList) m_userList->ShowPresence(i, m_presence->state(i));
        if (m_discoveryWindow != nullptr) m_discoveryWindow->refresh();
    };
    for (int i = 0; i < m_presence->count(); ++i) show(i);
    connect(m_presence, &presence::PresenceMonitor::changed, this, show);
    if (!m_environment.presence) return;
    // The chat view shows the list window: what it shows should be fresh.
    if (m_userList)
        connect(m_userList, &TDizeZuzuList::Shown, m_presence,
                &presence::PresenceMonitor::probeNow);
    // The first round once the event loop runs, so the start is not held up.
    QTimer::singleShot(0, m_presence, &presence::PresenceMonitor::start);
}

void TBoxes::CheckReach(const QByteArray& address) {
    presence::ReachCheckOptions options;
    options.mailPort = m_environment.peerMailPort;
    options.chatPort = m_environment.peerChatPort;
    showReachCheck(this, address, AddressBook(), options);
}
