#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chat/ui/DizeZuzuList.h"
#include "cli/ui/InstanceHost.h"
#include "mail/AddressBook.h"
#include "mail/Attachment.h"
#include "mail/ListingModel.h"
#include "mail/MailSender.h"
#include "mail/OfficeBook.h"
#include "mail/Receiver.h"
#include "platform/ui/NotifyIcon.h"
#include "presence/Probe.h"
#include "skin/ui/CoolForm.h"

class TActiveImage;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class ListingFind;
class MessageOpener;
class ListingView;
class QTimer;
class BookWatcher;
class Clock;
class DesktopNotifier;
class ChatHistory;
class HistoryBrowser;
class PaneAppender;
class SoundPlayer;
class TNMMsg;
class TNMMSGServ;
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
class TransmissionQueue;
class TrustStore;
namespace secure_client {
class Exchanges;
}
namespace secure_marks {
class Record;
}
namespace transport {
class SecureListener;
}  // namespace transport
namespace secure_mail {
struct Channel;
}  // namespace secure_mail
class ComposeAttachments;
class Browser;
class Publisher;
class DiscoveryWindow;
class ReadingAttachments;

// What the main window needs from outside: the ports (fixed in the program,
// free loopback ports in tests), the notification icon, sound and clock.
// A server port of 0 takes a free port; a peer port of 0 is the window's own
// server of that channel, so a window can post to itself. environment()
// tells the ports as they were resolved.
struct BoxesEnvironment {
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
    NotifyIcon* notifyIcon = nullptr;
    SoundPlayer* sound = nullptr;
    Clock* clock = nullptr;
    DesktopNotifier* notifier = nullptr;  // none: no desktop notifications
    // Probing the address book's chat ports (at start, every minute, when the
    // chat view opens). The program sets it; without it nothing is probed,
    // so a test's peers see only the connections the test makes.
    std::optional<presence::ProbeSettings> presence;
    // The address book's files, read in this order and merged
    // (office_book::sources); watched while the window lives.
    QStringList addressBooks{QStringLiteral("users.cfg")};
    // Announcing and browsing through the system bus's avahi-daemon. The
    // program sets it; tests that need no network leave it off.
    bool discovery = false;
};

// The main window "Boxes": every control of the user interface but the chat
// user list, the message clients and servers of both channels, the timers and
// the state fields the mail and chat handlers share. The handlers read the
// widgets, call the subsystems' logic and write the widgets.
class TBoxes : public QWidget, public InstanceHost {
    Q_OBJECT
public:
    TBoxes(TDizeZuzuList* userListWindow, const BoxesEnvironment& environment,
           QWidget* parent = nullptr);
    ~TBoxes() override;

    // Visible controls, as the form defines them.
    TCoolForm* CoolForm1 = nullptr;
    TActiveImage* ActiveImage1 = nullptr;
    TActiveImage* ActiveImage2 = nullptr;
    TActiveImage* ActiveImage3 = nullptr;
    TActiveImage* ActiveImage4 = nullptr;
    TActiveImage* ActiveImage5 = nullptr;
    TActiveImage* ActiveImage6 = nullptr;
    TActiveImage* ActiveImage7 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* para = nullptr;
    QPushButton* Enviar = nullptr;
    QLineEdit* asunto = nullptr;
    QPlainTextEdit* Mensaje = nullptr;
    ListingView* AllBox = nullptr;
    QPlainTextEdit* DizeZuzu = nullptr;
    QLineEdit* LineChat = nullptr;
    // Attachments, answering and forwarding (BoxesReading.cpp).
    ComposeAttachments* AdjuntosNuevos = nullptr;
    ReadingAttachments* AdjuntosLeidos = nullptr;
    QPushButton* Responder = nullptr;
    QPushButton* Reenviar = nullptr;
    QLabel* Fecha = nullptr;  // the reading view's whole date

    // Non-visual members.
    QIcon imagenOn;
    QIcon imagenOFF;
    QMenu* PopupMenu1 = nullptr;
    QAction* Properties1 = nullptr;
    QAction* Acercade1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Shutdown1 = nullptr;
    // The outbox rows' own menu.
    QMenu* OutboxMenu = nullptr;
    QAction* RetryNow1 = nullptr;
    QAction* DeleteOutbox1 = nullptr;
    QAction* CheckReach1 = nullptr;
    QTimer* SendNow = nullptr;
    QTimer* NewMessage = nullptr;
    TNMMsg* OutBox = nullptr;
    TNMMSGServ* InBox = nullptr;
    TNMMSGServ* InChat = nullptr;

    // State fields.
    qint32 status = 0;
    std::array<QByteArray, 50> userAddress;
    qint32 userCount = 0;
    std::array<TNMMsg*, 20> chatSender{};
    // The messages being received, one buffer per peer address.
    std::unique_ptr<receiver::ReceiveBuffers> receiveBuffer;
    qint32 currentBox = 0;
    qint32 chatIndex = 0;

    // Status and tray icon.
    QByteArray StatusText() const;
    const QIcon& CurrentTrayIcon() const;
    void UpdateTrayIcon(int action);
    // The tip: the status text, then how many messages wait in the outbox
    // and, without desktop notifications, the last failed delivery.
    QByteArray TrayTip() const;
    void TrayMessage(int mouseMessage);

    // Address book.
    void LoadUsers();
    // Reads the book's files again and, when the book changed, rebuilds the
    // recipient and chat lists in its order, keeping the ticks and the chosen
    // recipient of the addresses that remain. A file that named somebody and
    // no longer does leaves the last good book in use, said once.
    void ReloadUsers();
    // Why the book in use is not what its files hold now (or not all of it:
    // a file past a book's bound); empty when it is.
    const QByteArray& BookTrouble() const { return m_bookTrouble; }
    QByteArray NameOfAddress(const QByteArray& address) const override;

    // Handlers, named as the form wires them; Sender is not used.
    void FormDestroy(QObject* Sender);
    void FormCloseQuery(QObject* Sender);
    void Properties1Click(QObject* Sender);
    // The command line's "show": as Properties1Click.
    void ShowWindow() override { Properties1Click(this); }
    QObject* HostObject() override { return this; }
    void Acercade1Click(QObject* Sender);
    void Shutdown1Click(QObject* Sender);
    void ActiveImage1Click(QObject* Sender);
    void ActiveImage2Click(QObject* Sender);
    void ActiveImage3Click(QObject* Sender);
    void ActiveImage4Click(QObject* Sender);
    void ActiveImage5Click(QObject* Sender);
    void ActiveImage6Click(QObject* Sender);
    void ActiveImage7Click(QObject* Sender);
    void AllBoxDblClick(QObject* Sender);
    void AllBoxKeyPress(QObject* Sender, char& Key);
    void EnviarClick(QObject* Sender);
    void CoolForm1MouseUp(QObject* Sender);
    void SendNowTimer(QObject* Sender);
    void NewMessageTimer(QObject* Sender);
    void InBoxMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
    // A pair from InBox's peer was turned away or given up on: the message
    // it belonged to is not to be stored.
    void InBoxPairLost();
    void InChatMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
    void LineChatKeyPress(QObject* Sender, char& Key);
    void ResponderClick(QObject* Sender);
    void ReenviarClick(QObject* Sender);
    // What the views beyond the form show: the compose view's attachments
    // (`compose`), the reading view's date, attachments and answer buttons
    // (`reading`: the message's system path), or neither.
    void ShowReadingExtras(bool compose, const QByteArray& reading = {},
                           const attachment::Reading& blocks = {});
    // The outbox row of the file going out shows how far it is.
    void ShowSendingProgress(const QByteArray& name, int percent);

    // Mail folders and sending.
    // Lists the folder into AllBox: at once its one empty row, then, read in
    // the background, its messages; each row's cells as it is first shown.
    void ListFolder(const QByteArray& folder);
    void SendMessageFile(const QByteArray& path) override;
    // The outbox rows' menu: a retry pass over the row's file, or deleting it.
    void AllBoxContextMenu(const QPoint& position);
    void RetryNow1Click(QObject* Sender);
    void DeleteOutbox1Click(QObject* Sender);
    void CheckReach1Click(QObject* Sender);

    // Where every outbox message stands; lives as long as the window.
    const delivery::State& Delivery() const override;
    // Messages waiting in the outbox, as last counted.
    int OutboxCount() const { return m_outboxCount; }
    // The saving part of composing: the message saved to the outbox under a
    // name from the clock; returns its system path. Throws with the folder
    // and what to do when it cannot be written.
    // With files, their blocks follow the body.
    QByteArray SaveComposed(const QByteArray& address, const QByteArray& subject,
                            const QByteArray& body,
                            const std::vector<attachment::Source>& files = {}) override;
    // Whether an outbox file waits in the transmission queue or is going out.
    bool IsQueued(const QByteArray& path) const override;
    // A chat line for the users at these list positions only, through the
    // same fan-out as a typed line; the ticks are not used for it.
    void ChatTo(const QByteArray& line, const std::vector<int>& recipients) override;
    // Shows the chat lines still waiting for the end of this turn of the loop.
    void FlushChatPane();
    // Whether the day's history is still being read back into the pane (its
    // lines, and the pane's new ones after them, show once it is in).
    bool ChatPaneRestoring() const;

    // Who is there: each address-book entry's presence, probed in the background.
    presence::PresenceMonitor& Presence() { return *m_presence; }
    const presence::PresenceMonitor& Presence() const override { return *m_presence; }
    // The address book as it was loaded: userAddress and the names of para.
    std::vector<address_book::Entry> AddressBook() const override;
    // "Comprobar conexión": the reachability check of an address, in a dialog,
    // against the ports this window posts to.
    void CheckReach(const QByteArray& address);

    // "Equipos en la red" (Ctrl+D, the chat user list's menu): what the
    // browse found, in a window of its own (app/ui/BoxesDiscovery.cpp).
    void DiscoveryClick(QObject* Sender);
    DiscoveryWindow* Discovery() const { return m_discoveryWindow; }
    // Why discovery is off, or what this instance announces; one line.
    QString DiscoveryState() const override;

    // The find field over the box listed (Ctrl+F).
    ListingFind* Find() const { return m_find; }
    // What reads a large message for the reading view off this thread.
    MessageOpener* Opener() const { return m_opener; }

    TDizeZuzuList* userListWindow() const { return m_userList; }
    const BoxesEnvironment& environment() const { return m_environment; }

    // The private channel (app/ui/BoxesSecure.cpp). This instance's
    // fingerprint, "SHA256:hex"; empty without clave/.
    QByteArray OwnFingerprint() const { return m_ownFingerprint; }
    // How an inbox file came: "cifrado, huella …", "sin cifrar, no
    // verificado", or "" when nothing is recorded.
    QByteArray SecureMark(const QByteArray& inboxName) const;
    // The outbox menu's "Aceptar la clave nueva": the key the row's
    // recipient presented becomes its pin, once the user has compared it.
    QAction* AcceptKey1 = nullptr;
    void AcceptKey1Click(QObject* Sender);
    // "Olvidar la clave…": a row's recipient that no longer has the channel
    // loses its first-use pin, once the user has seen which, and is tried
    // unpinned again.
    QAction* ForgetKey1 = nullptr;
    void ForgetKey1Click(QObject* Sender);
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

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateSkin();
    void CreateButtons();
    void CreateTrayImages();
    void CreateMenu();
    void CreateTransport();
    // Tab order, shortcuts and the way to the chat user list (BoxesAccess.cpp).
    void CreateKeyboard();
    void FocusUserList();
    // Every control's accessible name (BoxesAccess.cpp).
    void NameControls();
    // The compose view's note when the address book names nobody.
    void ShowAddressBookNote();
    // On a compositor the chat user list is this window's transient child.
    void AttachUserList();
    void CreateReadingExtras();
    QDateTime Now() const;
    // A new mail opens the window when it is out of view: hidden or minimised.
    bool OutOfView() const;
    void RecountOutbox();
    void NoteNextPass();
    void ShowDelivery();
    void ReportFailure(const delivery::Attempt& attempt, bool quietly);
    QByteArray CurrentOutboxPath() const;
    // One transmission of an outbox file; false when the program is ending.
    bool TransmitFile(const QByteArray& path);
    TransmissionQueue& Transmissions();

    chat::ChatFanOut* ChatLines();  // the chat's sending loop, made on first use
    // A line for the chat pane, shown at the end of this turn of the event
    // loop with the others that came in it; an incoming one may drop the first.
    // Own lines go to the history as "yo> text".
    void ShowChatLine(const QByteArray& line, bool incoming, bool own = false);
    // Posts one chat line to the user at list position i; `done` is told how it ended.
    void PostChatLine(int i, const QByteArray& line, std::function<void(chat::PostOutcome)> done);
    // The same on the plain wire, with the client of the user's slot.
    void PostPlainChatLine(int i, const QByteArray& line,
                           std::function<void(chat::PostOutcome)> done);
    // After the chat user list is filled; a monitor made again for a new
    // book takes the states of the addresses that remain from `previous`.
    void CreatePresence(const presence::PresenceMonitor* previous = nullptr);
    void FillUsers(const std::vector<address_book::Entry>& book);
    void FillUserList(const std::vector<QByteArray>& ticked);
    void WatchUsers();
    void NoteBookSize();         // after a book is taken
    void CreateSecureChannel();  // after the servers listen
    void CreateKeyActions();     // the outbox menu's entries for keys
    // The lock (or the warning of a plain one) and the tooltip of an inbox row.
    ListingModel::RowMark SecureRowMark(const QByteArray& name) const;
    // The reading view's picture and words of how the message came, after
    // "De:"; none for an empty name.
    void ShowSecureReadingMark(const QByteArray& name);
    // Records how a stored inbox file came, and tells of a plain one from
    // an address whose key is pinned.
    void NoteArrival(const QByteArray& name, const QByteArray& peer, const QByteArray& fingerprint);
    // The pinned peers' only channel stops before the servers it feeds.
    std::shared_ptr<transport::SecureListener> m_secureListener;
    std::shared_ptr<secure_mail::Channel> m_secureMail;
    std::shared_ptr<TrustStore> m_trust;
    std::unique_ptr<secure_marks::Record> m_secureMarks;  // where clave/ is
    secure_client::Exchanges* m_secureChats = nullptr;    // owned as a child, made on first use
    QByteArray m_ownFingerprint;
    void StartChatHistory();           // after the pane's first lines
    void CreateDiscovery();            // after the private channel, whose fingerprint it announces
    Browser* m_browser = nullptr;      // owned as a child, with discovery
    Publisher* m_publisher = nullptr;  // owned as a child, unless opted out
    DiscoveryWindow* m_discoveryWindow = nullptr;  // owned as a child, made on first use
    QByteArray m_proposedRecipient;                // the found workstation "Escribir" put in para
    bool m_askingBeforeSend = false;  // a question before a mail or a line goes is open

    QPointer<TDizeZuzuList> m_userList;
    chat::ChatFanOut* m_chatLines = nullptr;          // owned as a child
    ListingFind* m_find = nullptr;                    // owned as a child
    MessageOpener* m_opener = nullptr;                // owned as a child
    PaneAppender* m_paneAppender = nullptr;           // owned as a child, made at start
    std::shared_ptr<ChatHistory> m_chatHistory;       // none without a usable chat/
    HistoryBrowser* m_historyBrowser = nullptr;       // owned as a child, with the history
    presence::PresenceMonitor* m_presence = nullptr;  // owned as a child
    BoxesEnvironment m_environment;
    bool m_destroyed = false;
    // Mail transmissions take turns on OutBox; held by pointer so that this
    // header needs no definition of the queue (the destructor has one).
    std::unique_ptr<TransmissionQueue> m_transmissions;
    // The interval of the retry passes after the first, which comes 10 s
    // after the servers listen.
    qint32 m_passStatus = 0;  // what a retry pass found and puts back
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
    void TellInboxFull();
    office_book::Reading m_book;           // the last good reading of the book
    BookWatcher* m_bookWatcher = nullptr;  // owned as a child
    QByteArray m_bookTrouble;
    // The main window's keys going to the user list (a compositor's pop-up).
    QObject* m_keysToList = nullptr;
    QByteArray m_sendingName;  // the outbox file going out, and how far
    int m_sendingPercent = -1;
};
