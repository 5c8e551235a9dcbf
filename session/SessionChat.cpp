// The session's chat: sending a line to the ticked users, posting it to one
// of them, the lines for the pane and the history, and incoming lines.
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <tuple>

#include "chat/ChatFanOut.h"
#include "chat/ChatHistory.h"
#include "chat/ChatPane.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "session/Session.h"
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

void Session::EnterChatLine(const QByteArray& line) {
    ChatLines()->enter(line);
}

void Session::ChatTo(const QByteArray& line, const std::vector<int>& recipients) {
    ChatLines()->enterFor(line, recipients);
}

bool Session::ChatSending() const {
    return m_chatLines != nullptr && m_chatLines->Sending();
}

chat::ChatFanOut* Session::ChatLines() {
    if (m_chatLines != nullptr) return m_chatLines;
    chat::FanOutHooks hooks;
    hooks.itemCount = [this] { return m_chatList.count ? m_chatList.count() : 0; };
    hooks.isTicked = [this](int i) { return m_chatList.isTicked && m_chatList.isTicked(i); };
    hooks.untick = [this](int i) {
        if (m_chatList.untick) m_chatList.untick(i);
    };
    hooks.itemText = [this](int i) { return m_chatList.text ? m_chatList.text(i) : QByteArray(); };
    // One client per slot, so that every slot index has its client.
    static_assert(std::tuple_size_v<decltype(m_chatSender)> == chat::kSenderSlots);
    hooks.post = [this](int i, const QByteArray& line, chat::PostDone done) {
        PostChatLine(i, line, std::move(done));
    };
    hooks.appendLine = [this](const QByteArray& line) { ShowChatLine(line, false); };
    hooks.appendOwnLine = [this](const QByteArray& line) { ShowChatLine(line, false, true); };
    hooks.appendUnsentOwnLine = [this](const QByteArray& line) {
        ShowChatLine(line, false, true, true);
    };
    // A retry pass or a composed mail asked for while a line goes out starts
    // when the line has reached everyone, not inside one of its posts.
    hooks.holdWhileSending = [this] { return HoldTransmissions(); };
    m_chatLines = new chat::ChatFanOut(std::move(hooks), m_chatIndex, this);
    return m_chatLines;
}

// The one place that hands one chat line to one user; the post runs beside
// the other users' posts.
void Session::PostChatLine(int i, const QByteArray& line, chat::PostDone done) {
    // The private channel where the user has it, beside the other users'
    // posts; the plain wire where the user has not.
    const QPointer<Session> self(this);
    const auto plainAfter = [self, i, line, done](std::optional<chat::PostOutcome> secure) mutable {
        if (secure) return done(*secure);
        if (!self) return done(chat::PostOutcome::Unwound);
        self->PostPlainChatLine(i, line, std::move(done));
    };
    const QByteArray& address = m_entries.at(static_cast<std::size_t>(i)).address;
    const presence::State lastSeen =
        m_presence != nullptr && i < m_presence->count() && m_presence->state(i).address == address
            ? m_presence->state(i).state
            : presence::State::Unknown;
    if (SecureChatPost(address, m_outBox->GetLocalIP(), line, plainAfter, lastSeen)) return;
    PostPlainChatLine(i, line, std::move(done));
}

// The client of the user's slot is set up as the chat uses it. One client
// may carry several posts at once (slot 0 serves every position from 20
// on); each takes the fields as set here.
void Session::PostPlainChatLine(int i, const QByteArray& line, chat::PostDone done) {
    TNMMsg* sender = m_chatSender[static_cast<std::size_t>(chat::senderSlot(i))];
    if (sender == nullptr) {
        // Freed: the session is going.
        QTimer::singleShot(0, [done = std::move(done)] { done(chat::PostOutcome::Unwound); });
        return;
    }
    sender->ReportLevel = 0;
    sender->Host = m_entries.at(static_cast<std::size_t>(i)).address;
    sender->FromName = m_outBox->GetLocalIP();
    sender->Port = m_settings.peerChatPort;
    sender->TimeOut = kChatTimeOutMs;
    sender->ReplyTimeOut = kChatReplyTimeOutMs;
    // What the reply says is not looked at, but that one came is: a server
    // that closes without a byte of it has dropped the line. Nothing of the
    // session is touched when the post ends: it may be gone.
    sender->Post(line, [done = std::move(done)](const PostResult& result) {
        if (result.handedOver && !result.reply.isEmpty()) return done(chat::PostOutcome::Sent);
        done(result.kind == SockErrorKind::Aborted ? chat::PostOutcome::Unwound
                                                   : chat::PostOutcome::Failed);
    });
}

void Session::ShowChatLine(const QByteArray& line, bool incoming, bool own, bool unsent) {
    // The pane shows an unsent line as any own line; only the history says
    // it went nowhere.
    emit chatLine(line, incoming);
    if (m_chatHistory) {
        const QByteArray shown = chat::visibleLine(line);
        m_chatHistory->append(Now(), !own     ? shown
                                     : unsent ? chat_history::unsentOwnLine(shown)
                                              : chat_history::ownLine(shown));
    }
}

bool Session::StartChatHistory() {
    // Only appended to: the pane starts with its own lines whatever the
    // folder holds, and the history is read in a window of its own.
    m_chatHistory = ChatHistory::open(QDir::current().filePath(QStringLiteral("chat")));
    return m_chatHistory != nullptr;
}

void Session::InChatMSG(QObject* /*Sender*/, const QByteArray& sFrom, const QByteArray& sMsg) {
    // The connection's peer names the sender: the from-name is only a claim.
    // Outside a delivery (a direct call) there is no peer, and the claim stands.
    const QByteArray peer = m_inChat != nullptr ? m_inChat->PeerAddress() : QByteArray();
    const QByteArray from = peer.isEmpty() ? sFrom : peer;
    // Every entry of that address is ticked, so that an answer goes back to it.
    for (int i = 0; i < userCount(); ++i) {
        if (m_entries[static_cast<std::size_t>(i)].address != from) continue;
        if (m_chatList.tick) m_chatList.tick(i);
    }
    // A line is the surest sign that its sender's Zaravu is there.
    if (m_presence != nullptr) m_presence->markReachable(from);
    // The line shows under the sender's display name. Only an incoming line
    // ever makes the pane shorter: the appender drops the first line when
    // this one brings it to exactly 200.
    ShowChatLine(chat::incomingLine(NameOfAddress(from), sMsg), true);
    emit chatArrived(from, sMsg);
}
