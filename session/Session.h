#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/Status.h"
#include "mail/AddressBook.h"
#include "mail/Attachment.h"
#include "mail/MailSender.h"
#include "mail/MessageTrash.h"
#include "mail/OfficeBook.h"
#include "presence/PresenceState.h"
#include "presence/Probe.h"

class BookWatcher;
class Browser;
class ChatHistory;
class Clock;
class DesktopNotifier;
class Publisher;
class QTimer;
class SoundPlayer;
class TNMMSGServ;
class TNMMsg;
class TransmissionQueue;
class TrustStore;
class UnreadMarks;
namespace chat {
class ChatFanOut;
enum class PostOutcome;
}  // namespace chat
namespace delivery {
class State;
struct Attempt;
}  // namespace delivery
namespace presence {
class PresenceMonitor;
}  // namespace presence
namespace receiver {
class ReceiveBuffers;
}  // namespace receiver
namespace secure_client {
class Exchanges;
}  // namespace secure_client
namespace secure_mail {
struct Channel;
}  // namespace secure_mail
namespace secure_marks {
class Record;
}  // namespace secure_marks
namespace transport {
class SecureListener;
}  // namespace transport

// What the running instance's engine needs from outside: the ports (fixed in
// the program, free loopback ports in tests), the sound, clock and desktop
// notifier, the book's files and what runs in the background. A server port
// of 0 takes a free port; a peer port of 0 is the session's own server of
// that channel, so a session can post to itself. Session::settings() tells
// the ports as they were resolved.
struct SessionSettings {
    quint16 mailPort = 6711;      // InBox listens here
    quint16 chatPort = 6712;      // InChat listens here
    quint16 peerMailPort = 6711;  // where mail is posted to
    quint16 peerChatPort = 6712;  // where chat lines are posted to
    // The private channel, where the working folder has clave/.
    quint16 securePort = 6713;
    quint16 peerSecurePort = 6713;
    // SendNow's retry pass: every 5 minutes (start-up lets a test shorten it).
    int retryIntervalMs = 300000;
    // How long a mail post may take.
    int mailTimeOutMs = mail_sender::kMailTimeOutMs;
    SoundPlayer* sound = nullptr;
    Clock* clock = nullptr;
    DesktopNotifier* notifier = nullptr;  // none: no desktop notifications
    // Probing the address book's chat ports (at start, every minute, when the
    // chat view opens). The program sets it; without it nothing is probed,
    // so a test's peers see only the connections the test makes.
    std::optional<presence::ProbeSettings> presence;
    // The address book's files, read in this order and merged
    // (office_book::sources); watched while the session lives.
    QStringList addressBooks{QStringLiteral("users.cfg")};
    // Announcing and browsing through the system bus's avahi-daemon. The
    // program sets it; tests that need no network leave it off.
    bool discovery = false;
};

// The chat user list as the session reads and ticks it, by list position
// (row i is entry i of the book). The window gives it; without it the list
// is empty.
struct ChatList {
    std::function<int()> count;
    std::function<bool(int)> isTicked;
    std::function<void(int)> tick;
    std::function<void(int)> untick;
    std::function<QByteArray(int)> text;  // the row's name, Windows-1252
};

// The running instance below its windows: both servers (InBox 6711, InChat
// 6712), the mail client OutBox and the twenty chat clients, the queue of
// transmissions and where each outbox message stands, the messages being
// received, the tray's status, the address book and its watcher, who is
// there, the chat's sending loop and history, the private channel and the
// announcement on the network. It owns no widget: what the user should see
// it tells by its signals, and the window shows it.
class Session : public QObject {
    Q_OBJECT
public:
    // Both servers listen once it is made; a port another instance holds
    // makes the construction fail.
    explicit Session(const SessionSettings& settings, QObject* parent = nullptr);
    ~Session() override;

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The settings with the ports as they were resolved.
    const SessionSettings& settings() const { return m_settings; }
    QDateTime Now() const;

    // The transport, by the names the design gives them.
    TNMMsg* OutBox() const { return m_outBox; }
    TNMMSGServ* InBox() const { return m_inBox; }
    TNMMSGServ* InChat() const { return m_inChat; }
    const std::array<TNMMsg*, 20>& chatSender() const { return m_chatSender; }

    // The tray's status code (app/Status) and the tip that goes with it:
    // the status text, then how many messages wait in the outbox and,
    // without desktop notifications, the last failed delivery.
    status::Code status() const { return m_status; }
    void SetStatus(status::Code code) { m_status = code; }
    QByteArray TrayTip() const;

    // --- Mail ---
    // A mail pair arrived at InBox; the closing pair's reply is set here.
    void InBoxMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
    // A pair from InBox's peer was turned away or given up on: the message
    // it belonged to is not to be stored.
    void InBoxPairLost();
    // The messages being received, one buffer per peer address; none once
    // the session is ending.
    receiver::ReceiveBuffers* ReceiveBuffers() const { return m_receiveBuffer.get(); }
    void SetReceiveBuffers(std::unique_ptr<receiver::ReceiveBuffers> buffers);
    // The message saved to the outbox under a name from the clock; returns
    // its system path. Throws with the folder and what to do when it cannot
    // be written. With files, their blocks follow the body.
    QByteArray SaveComposed(const QByteArray& address, const QByteArray& subject,
                            const QByteArray& body,
                            const std::vector<attachment::Source>& files = {});
    // A transmission of an outbox file, now or after the one under way.
    void SendMessageFile(const QByteArray& path);
    // A retry pass over one outbox file.
    void RetryFile(const QByteArray& path);
    // The retry passes' timer: the first pass 10 s after the servers
    // listen, then one every interval.
    QTimer* SendNow() const { return m_sendNow; }
    // SendNow's pass over the whole outbox.
    void SendNowTimer(QObject* Sender);
    // Whether an outbox file waits in the transmission queue or is going out.
    bool IsQueued(const QByteArray& path) const;
    // Whether a transmission runs, or the queue is taking its next one.
    bool IsTransmitting() const;
    // Where every outbox message stands; lives as long as the session.
    const delivery::State& Delivery() const;
    // Messages waiting in the outbox, as last counted; counted again here.
    int OutboxCount() const { return m_outboxCount; }
    void RecountOutbox();
    // The outbox file going out (its name) and how far it is, or -1.
    const QByteArray& SendingName() const { return m_sendingName; }
    int SendingPercent() const { return m_sendingPercent; }
    // Held while the chat's line goes out: a pass or a composed mail asked
    // for meanwhile starts when the line has reached everyone.
    std::shared_ptr<void> HoldTransmissions();

    // --- The inbox's memory (session/SessionInbox.cpp) ---
    // Which inbox messages are unread (estado/noleidos.txt of the working
    // folder); read at start, where names of files gone meanwhile are
    // dropped. A stored message is unread until it is opened.
    const UnreadMarks& Unread() const { return *m_unread; }
    // A message opened in the reading view, or marked unread again by the
    // user; unreadChanged tells the listing and the tip.
    void MarkRead(const QByteArray& name);
    void MarkUnread(const QByteArray& name);
    // Takes a box's message away (to the desktop's trash where it can go,
    // deleted elsewhere); `folder` is a system path, "inbox\\". True when
    // the file left the box. An inbox message is no longer unread.
    bool TrashMessage(const QByteArray& folder, const QByteArray& name);
    // Brings the message trashed last back into its box; where it went, or
    // none when there is nothing to bring back.
    std::optional<MessageTrash::Restored> UndoTrash();
    bool CanUndoTrash() const { return m_trash.canUndo(); }

    // --- Address book ---
    void LoadUsers();
    // Reads the book's files again; when the book changed, bookChanged tells
    // the window, and who is there is asked anew for the new entries. A file
    // that named somebody and no longer does leaves the last good book in
    // use, said once.
    void ReloadUsers();
    const std::vector<address_book::Entry>& AddressBook() const { return m_entries; }
    int userCount() const { return static_cast<int>(m_entries.size()); }
    // The address of entry i; empty for a slot past the entries.
    QByteArray userAddress(int i) const;
    QByteArray NameOfAddress(const QByteArray& address) const;
    // Why the book in use is not what its files hold now (or not all of it:
    // a file past a book's bound); empty when it is.
    const QByteArray& BookTrouble() const { return m_bookTrouble; }

    // --- Presence ---
    presence::PresenceMonitor& Presence() { return *m_presence; }
    const presence::PresenceMonitor& Presence() const { return *m_presence; }
    // A fresh round, as when the chat view opens.
    void ProbeNow();

    // --- Chat ---
    void SetChatList(ChatList list) { m_chatList = std::move(list); }
    // A chat line arrived at InChat.
    void InChatMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
    // The line shows in the own pane, then goes to every ticked user.
    void EnterChatLine(const QByteArray& line);
    // A chat line for the users at these list positions only, through the
    // same fan-out as a typed line; the ticks are not used for it.
    void ChatTo(const QByteArray& line, const std::vector<int>& recipients);
    // Whether a chat line is still reaching its users.
    bool ChatSending() const;
    qint32 chatIndex() const { return m_chatIndex; }
    // Opens the history in chat/, appended to with every line the pane
    // shows; false without a usable chat/.
    bool StartChatHistory();

    // --- The private channel ---
    // This instance's fingerprint, "SHA256:hex"; empty without clave/.
    QByteArray OwnFingerprint() const { return m_ownFingerprint; }
    // Whether the working folder has clave/ (and so the keys' menu entries).
    bool HasKeyFolder() const;
    // How an inbox file came: "cifrado, huella …", "sin cifrar, no
    // verificado", or "" when nothing is recorded.
    QByteArray SecureMark(const QByteArray& inboxName) const;
    // The pins; none before the private channel is set up.
    TrustStore* Trust() const { return m_trust.get(); }
    // How a chat line goes to `address`. False: on the plain wire, the
    // channel not tried. True: the private channel is tried beside the
    // caller, and `ended` later gets its outcome, or nothing when the plain
    // wire is the way after all (a peer without the channel). A pinned
    // address never gets the plain wire: failing the channel, the line fails.
    using SecureChatEnded = std::function<void(std::optional<chat::PostOutcome>)>;
    // `lastSeen`: what the latest presence round found at the user's chat
    // port. An unpinned user is never kept waiting twice: one found silent
    // gets the plain wire at once, and one not asked yet has its plain port
    // asked beside the channel, so that silence on both ends the line there.
    bool SecureChatPost(const QByteArray& address, const QByteArray& from, const QByteArray& line,
                        SecureChatEnded ended, presence::State lastSeen);

    // --- Discovery ---
    // The browse, once discovery is on (or made off for the window that says so).
    Browser* DiscoveryBrowser();
    Publisher* DiscoveryPublisher() const { return m_publisher; }
    // Why discovery is off, or what this instance announces; one line.
    QString DiscoveryState() const;

    // Ends the clients and the receiving, once; the destructor does it too.
    void End();

signals:
    // The status, the outbox count, a failure or the book's trouble changed:
    // the tray's picture and tip follow.
    void statusChanged();
    // A message was stored in the inbox under `name`.
    void mailStored(const QByteArray& name);
    // The inbox message `name` was read or marked unread (again).
    void unreadChanged(const QByteArray& name);
    // An outbox file goes out: how far it is.
    void sendingProgress(const QByteArray& name, int percent);
    // An outbox file was delivered and removed.
    void delivered(const QByteArray& name);
    // Where the outbox messages stand changed.
    void deliveryChanged();
    // The user asked, from a notice, to see the outbox.
    void outboxAsked();
    // A line for the chat pane (an incoming one may drop the pane's first).
    void chatLine(const QByteArray& line, bool incoming);
    // A chat line came from `address` (after it showed in the pane).
    void chatArrived(const QByteArray& address, const QByteArray& text);
    // The book changed; `previous` is the one it replaces.
    void bookChanged(const std::vector<address_book::Entry>& previous);
    // What is known of the book entry at position i changed.
    void presenceChanged(int i);
    // Who is there is asked anew, for the book that changed.
    void presenceRenewed();
    // The command line asked for the window.
    void showRequested();
    // A handler of the session failed; `what` is the exception's message (UTF-8).
    void failure(const QByteArray& what);

private:
    void CreateTransport();
    void CreateSecureChannel();
    void CreateDiscovery();
    // After the book is read; a monitor made again for a new book takes the
    // states of the addresses that remain from `previous`.
    void CreatePresence(const presence::PresenceMonitor* previous = nullptr);
    void FillUsers(const std::vector<address_book::Entry>& book);
    void WatchUsers();
    void NoteBookSize();  // after a book is taken
    void NoteNextPass();
    TransmissionQueue& Transmissions();
    // Starts one transmission of an outbox file; `ended` hears false when
    // the program is ending.
    void TransmitFile(const QByteArray& path, const std::function<void(bool)>& ended);
    // What a transmission that was not aborted leaves: status, record, sound,
    // the file retired when delivered, the report.
    void Transmitted(const QByteArray& path, mail_sender::Result result);
    void ReportFailure(const delivery::Attempt& attempt, bool quietly);
    void TellInboxFull();
    // Records how a stored inbox file came, and tells of a plain one from
    // an address whose key is pinned.
    void NoteArrival(const QByteArray& name, const QByteArray& peer, const QByteArray& fingerprint);
    chat::ChatFanOut* ChatLines();  // the chat's sending loop, made on first use
    // A line for the chat pane and, where there is one, the history; own
    // lines go to the history as "yo> text", an unsent one (it went to
    // nobody) as "yo (no enviado)> text".
    void ShowChatLine(const QByteArray& line, bool incoming, bool own = false, bool unsent = false);
    // Posts one chat line to the user at list position i; `done` is told how it ended.
    void PostChatLine(int i, const QByteArray& line, std::function<void(chat::PostOutcome)> done);
    // The same on the plain wire, with the client of the user's slot.
    void PostPlainChatLine(int i, const QByteArray& line,
                           std::function<void(chat::PostOutcome)> done);
    // Runs a handler, its exception told by failure().
    void Guarded(const std::function<void()>& body);

    SessionSettings m_settings;
    TNMMsg* m_outBox = nullptr;      // owned as a child
    TNMMSGServ* m_inBox = nullptr;   // owned as a child
    TNMMSGServ* m_inChat = nullptr;  // owned as a child
    std::array<TNMMsg*, 20> m_chatSender{};
    QTimer* m_sendNow = nullptr;  // owned as a child
    status::Code m_status = status::kListening;
    std::unique_ptr<receiver::ReceiveBuffers> m_receiveBuffer;
    bool m_ended = false;

    // Mail transmissions take turns on OutBox.
    std::unique_ptr<TransmissionQueue> m_transmissions;
    status::Code m_passStatus = status::kListening;  // what a retry pass found and puts back
    bool m_inPass = false;
    bool m_wholePass = false;  // the timer's pass, not one the user asked for
    std::unique_ptr<delivery::State> m_delivery;
    int m_outboxCount = 0;
    // Failures told in the tip, the latest last: (outbox file, line). The tip
    // shows the latest whose file still has a failed attempt.
    QList<std::pair<QByteArray, QByteArray>> m_failureTips;
    // The disk's free margin refused the last message that came in: said
    // once, in a notification and the tip, until a message is stored again.
    bool m_inboxFull = false;
    std::unique_ptr<UnreadMarks> m_unread;
    MessageTrash m_trash;      // the last message taken out of a box
    QByteArray m_sendingName;  // the outbox file going out, and how far
    int m_sendingPercent = -1;

    // The book: the last good reading and its entries (names as the lists
    // show them), at most address_book::kAddressSlots.
    office_book::Reading m_book;
    std::vector<address_book::Entry> m_entries;
    BookWatcher* m_bookWatcher = nullptr;  // owned as a child
    QByteArray m_bookTrouble;
    presence::PresenceMonitor* m_presence = nullptr;  // owned as a child

    ChatList m_chatList;
    qint32 m_chatIndex = 0;
    chat::ChatFanOut* m_chatLines = nullptr;     // owned as a child
    std::shared_ptr<ChatHistory> m_chatHistory;  // none without a usable chat/

    // The pinned peers' only channel stops before the servers it feeds.
    std::shared_ptr<transport::SecureListener> m_secureListener;
    std::shared_ptr<secure_mail::Channel> m_secureMail;
    std::shared_ptr<TrustStore> m_trust;
    std::unique_ptr<secure_marks::Record> m_secureMarks;  // where clave/ is
    secure_client::Exchanges* m_secureChats = nullptr;    // owned as a child, made on first use
    QByteArray m_ownFingerprint;

    Browser* m_browser = nullptr;      // owned as a child, with discovery
    Publisher* m_publisher = nullptr;  // owned as a child, unless opted out
};
