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
#include "mail/Attachment.h"
#include "mail/ListingModel.h"
#include "platform/ui/NotifyIcon.h"
#include "session/Session.h"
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
class HistoryWindow;
class PaneAppender;
namespace delivery {
class State;
struct Attempt;
}  // namespace delivery
class ComposeAttachments;
class DiscoveryWindow;
class ReadingAttachments;

// What the main window needs from outside: its session's settings (the
// ports, the sound, clock and notifier, the book's files, presence and
// discovery) and the notification icon. environment() tells the ports as the
// session resolved them.
struct BoxesEnvironment : SessionSettings {
    NotifyIcon* notifyIcon = nullptr;
};

// The main window "Boxes": every control of the user interface but the chat
// user list, over the session that runs the servers, clients and state of
// both channels (session/Session). The handlers read the widgets, call the
// session or the subsystems' logic and write the widgets; the window shows
// what the session's signals tell.
class TBoxes : public QWidget {
    Q_OBJECT
public:
    TBoxes(TDizeZuzuList* userListWindow, const BoxesEnvironment& environment,
           QWidget* parent = nullptr);
    ~TBoxes() override;

    // The box the box views last listed, `None` until one is: the reading
    // view, the delete and previous/next work on its folder. The numbers
    // are the ones the form's field always held.
    enum class Box : qint32 { None = 0, Inbox = 1, Outbox = 2, Sent = 4 };
    // The view shown, as the view handlers put it up.
    enum class View { Compose, Inbox, Outbox, Sent, Reading, Chat };
    View view() const { return m_view; }

    // The servers, clients and state below the window; lives as long as it.
    Session& session() { return *m_session; }
    const Session& session() const { return *m_session; }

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
    const QByteArray& BookTrouble() const { return m_session->BookTrouble(); }
    QByteArray NameOfAddress(const QByteArray& address) const;

    // Handlers, named as the form wires them; Sender is not used.
    void FormDestroy(QObject* Sender);
    void FormCloseQuery(QObject* Sender);
    void Properties1Click(QObject* Sender);
    void Acercade1Click(QObject* Sender);
    void Shutdown1Click(QObject* Sender);
    void ActiveImage1Click(QObject* Sender);
    void ActiveImage2Click(QObject* Sender);
    void ActiveImage3Click(QObject* Sender);
    void ActiveImage4Click(QObject* Sender);
    void ActiveImage5Click(QObject* Sender);
    void ActiveImage6Click(QObject* Sender);
    void ActiveImage7Click(QObject* Sender);
    // Ctrl+4: the sent mail kept in enviados/, listed as a box.
    void SentBoxClick(QObject* Sender);
    // The current box's folder as a system path ("inbox\\"), empty for none.
    QByteArray BoxFolder() const;
    void AllBoxDblClick(QObject* Sender);
    void AllBoxKeyPress(QObject* Sender, char& Key);
    void EnviarClick(QObject* Sender);
    void CoolForm1MouseUp(QObject* Sender);
    void SendNowTimer(QObject* Sender);
    void NewMessageTimer(QObject* Sender);
    // A pair arrived at InBox or InChat: the session's handlers.
    void InBoxMSG(QObject* Sender, const QByteArray& sFrom, const QByteArray& sMsg);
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
    void SendMessageFile(const QByteArray& path);
    // The outbox rows' menu: a retry pass over the row's file, or deleting it.
    void AllBoxContextMenu(const QPoint& position);
    void RetryNow1Click(QObject* Sender);
    void DeleteOutbox1Click(QObject* Sender);
    void CheckReach1Click(QObject* Sender);

    // Where every outbox message stands; lives as long as the window.
    const delivery::State& Delivery() const;
    // Messages waiting in the outbox, as last counted.
    int OutboxCount() const { return m_session->OutboxCount(); }
    // The saving part of composing: the message saved to the outbox under a
    // name from the clock; returns its system path. Throws with the folder
    // and what to do when it cannot be written.
    // With files, their blocks follow the body.
    QByteArray SaveComposed(const QByteArray& address, const QByteArray& subject,
                            const QByteArray& body,
                            const std::vector<attachment::Source>& files = {});
    // A chat line for the users at these list positions only, through the
    // same fan-out as a typed line; the ticks are not used for it.
    void ChatTo(const QByteArray& line, const std::vector<int>& recipients);
    // Shows the chat lines still waiting for the end of this turn of the loop.
    void FlushChatPane();

    // The address book as it was loaded: the session's addresses and the names of para.
    std::vector<address_book::Entry> AddressBook() const;
    // "Comprobar conexión": the reachability check of an address, in a dialog,
    // against the ports this window posts to.
    void CheckReach(const QByteArray& address);

    // "Equipos en la red" (Ctrl+D, the chat user list's menu): what the
    // browse found, in a window of its own (app/ui/BoxesDiscovery.cpp).
    void DiscoveryClick(QObject* Sender);
    // "Historial" (Ctrl+H): the chat's history by day in a window of its
    // own, today's first; the pane goes on behind it.
    void HistoryClick(QObject* Sender);
    DiscoveryWindow* Discovery() const { return m_discoveryWindow; }

    // The find field over the box listed (Ctrl+F).
    ListingFind* Find() const { return m_find; }
    // What reads a large message for the reading view off this thread.
    MessageOpener* Opener() const { return m_opener; }

    TDizeZuzuList* userListWindow() const { return m_userList; }
    const BoxesEnvironment& environment() const { return m_environment; }

    // The private channel (app/ui/BoxesSecure.cpp). This instance's
    // fingerprint, "SHA256:hex"; empty without clave/.
    QByteArray OwnFingerprint() const { return m_session->OwnFingerprint(); }
    // How an inbox file came: "cifrado, huella …", "sin cifrar, no
    // verificado", or "" when nothing is recorded.
    QByteArray SecureMark(const QByteArray& inboxName) const;
    // The outbox menu's "Aceptar la clave nueva": the key the row's
    // recipient presented becomes its pin, once the user has compared it.
    void AcceptKey1Click(QObject* Sender);
    // "Olvidar la clave…": a row's recipient that no longer has the channel
    // loses its first-use pin, once the user has seen which, and is tried
    // unpinned again.
    void ForgetKey1Click(QObject* Sender);

signals:
    // A view handler has put up its view (also the one already shown, as a
    // second click on "Entrada" does): what waited for an earlier one, such
    // as a notification's message to open, is no longer wanted.
    void viewShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls by their names, for the window's helpers and the tests.
    friend class BoxesPage;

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
    QTimer* NewMessage = nullptr;
    // The outbox menu's entries for keys, where the working folder has clave/.
    QAction* AcceptKey1 = nullptr;
    QAction* ForgetKey1 = nullptr;

    // State fields.
    Box currentBox = Box::None;
    View m_view = View::Compose;  // the form opens on the compose layout
    // What "&Enviar" does: the reading view makes it "&Borrar!!", which deletes.
    enum class EnviarAction { Send, Delete };
    EnviarAction m_enviarAction = EnviarAction::Send;
    // The inbox's current message as read (Ctrl+U marks it unread again),
    // and the last one taken out of a box brought back (Ctrl+Z).
    void MarkCurrentUnread();
    void UndoDelete();
    // After the inbox is listed for new mail: its newest unread row is the current one.
    void CurrentToNewestUnread();

    // Records the view a handler puts up, and tells of it.
    void SetView(View view);
    // The caption of "Enviar" and what a click on it does, together.
    void SetEnviarAction(EnviarAction action);
    // The layout shared by the inbox and outbox views.
    void ShowBox();
    void CreateControls();
    void CreateSkin();
    void CreateButtons();
    void CreateTrayImages();
    void CreateMenu();
    // The session's signals, to what the window shows.
    void ConnectSession();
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
    void ShowPresence(int i);
    // A new mail opens the window when it is out of view: hidden or minimised.
    bool OutOfView() const;
    void RecountOutbox();
    void ShowDelivery();
    QByteArray CurrentOutboxPath() const;

    // After the chat user list is filled: who is there beside each name.
    void CreatePresence();
    void FillUsers(const std::vector<address_book::Entry>& book);
    void FillUserList(const std::vector<QByteArray>& ticked);
    // The session's book changed: the recipient and chat lists follow, in
    // its order, keeping the ticks and the chosen recipient of the
    // addresses that remain.
    void BookChanged(const std::vector<address_book::Entry>& previous);
    void CreateKeyActions();  // the outbox menu's entries for keys
    // The lock (or the warning of a plain one) and the tooltip of an inbox row.
    ListingModel::RowMark SecureRowMark(const QByteArray& name) const;
    // The reading view's picture and words of how the message came, after
    // "De:"; none for an empty name.
    void ShowSecureReadingMark(const QByteArray& name);
    void StartChatHistory();     // after the pane's first lines
    void CreateHistoryAccess();  // the chat user list's way to the history
    void CreateDiscovery();      // the chat user list's way to the found workstations
    DiscoveryWindow* m_discoveryWindow = nullptr;  // owned as a child, made on first use
    QByteArray m_proposedRecipient;                // the found workstation "Escribir" put in para
    bool m_askingBeforeSend = false;  // a question before a mail or a line goes is open

    // Made first and ended last but for the widgets, which its signals reach.
    std::unique_ptr<Session> m_session;
    QPointer<TDizeZuzuList> m_userList;
    ListingFind* m_find = nullptr;             // owned as a child
    MessageOpener* m_opener = nullptr;         // owned as a child
    PaneAppender* m_paneAppender = nullptr;    // owned as a child, made at start
    HistoryWindow* m_historyWindow = nullptr;  // owned as a child, made on first use
    BoxesEnvironment m_environment;
    bool m_destroyed = false;
    // The main window's keys going to the user list (a compositor's pop-up).
    QObject* m_keysToList = nullptr;
};
