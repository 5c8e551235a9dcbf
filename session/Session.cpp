#include "session/Session.h"

#include <QDBusConnection>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "app/Status.h"
#include "chat/ChatFanOut.h"
#include "chat/ChatHistory.h"
#include "discovery/Announcement.h"
#include "discovery/Browser.h"
#include "discovery/Publisher.h"
#include "mail/BookWatcher.h"
#include "mail/DeliveryState.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "mail/Receiver.h"
#include "mail/SecureMailSender.h"
#include "mail/SecureMarks.h"
#include "mail/TransmissionQueue.h"
#include "mail/UnreadMarks.h"
#include "platform/Clock.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "transport/NMMSGServ.h"
#include "transport/NMMsg.h"
#include "transport/SecureExchanges.h"
#include "transport/SecureListener.h"
#include "transport/TrustStore.h"

namespace {

// The first pass comes soon after the servers listen: a message left in the
// outbox while the program was off need not wait a whole interval more.
constexpr int kFirstPassMs = 10000;

}  // namespace

void Session::Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        emit failure(QByteArray(error.what()));
    }
}

Session::Session(const SessionSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_delivery(std::make_unique<delivery::State>()) {
    setObjectName(QStringLiteral("Session"));
    // The inbox's unread marks, without the files removed while the program
    // was off: one look per unread name, and the file holds few of them (at
    // most UnreadMarks::kMaxNames, whatever the size of the box).
    m_unread = std::make_unique<UnreadMarks>(QDir::currentPath());
    m_unread->forgetGone();
    m_sendNow = new QTimer(this);
    m_sendNow->setObjectName(QStringLiteral("SendNow"));
    // Precise: a coarse timer may drift by a twentieth of its interval.
    m_sendNow->setTimerType(Qt::PreciseTimer);
    m_sendNow->setInterval(std::min(kFirstPassMs, m_settings.retryIntervalMs));
    connect(m_sendNow, &QTimer::timeout, this,
            [this] { Guarded([this] { SendNowTimer(m_sendNow); }); });
    m_sendNow->start();
    // Both servers listen from here on.
    CreateTransport();
    NoteNextPass();
    RecountOutbox();
    // A fresh state: no message being received, listening.
    m_receiveBuffer = std::make_unique<receiver::ReceiveBuffers>();
    m_status = status::kListening;
    // The address book, which names the recipients and the chat users.
    LoadUsers();
    // The twenty chat clients, made once and used again for every line.
    for (TNMMsg*& sender : m_chatSender) sender = new TNMMsg(this);
    // Who is there, for each entry of the book.
    CreatePresence();
    // A changed book is read again while the program runs.
    WatchUsers();
    CreateDiscovery();
}

Session::~Session() {
    End();
}

void Session::End() {
    if (m_ended) return;
    m_ended = true;
    for (TNMMsg*& sender : m_chatSender) {
        delete sender;
        sender = nullptr;
    }
    m_receiveBuffer.reset();
}

QDateTime Session::Now() const {
    return nowOf(m_settings.clock);
}

void Session::CreateTransport() {
    m_outBox = new TNMMsg(this);
    m_outBox->setObjectName(QStringLiteral("OutBox"));
    m_outBox->Port = 6711;
    m_outBox->TimeOut = 3000;
    m_outBox->ReportLevel = 0;

    // A port that another instance holds makes the session's creation fail.
    m_inBox = new TNMMSGServ(m_settings.mailPort, 3000, this);
    m_inBox->setObjectName(QStringLiteral("InBox"));
    // A closing pair is acknowledged only once its message is stored.
    m_inBox->DecideReplyFor("EndMessage");
    connect(m_inBox, &TNMMSGServ::OnMSG, this,
            [this](QObject* sender, const QByteArray& from, const QByteArray& text) {
                Guarded([&] { InBoxMSG(sender, from, text); });
            });
    connect(m_inBox, &TNMMSGServ::OnPairLost, this,
            [this] { Guarded([this] { InBoxPairLost(); }); });

    m_inChat = new TNMMSGServ(m_settings.chatPort, 250, this);
    m_inChat->setObjectName(QStringLiteral("InChat"));
    connect(m_inChat, &TNMMSGServ::OnMSG, this,
            [this](QObject* sender, const QByteArray& from, const QByteArray& text) {
                Guarded([&] { InChatMSG(sender, from, text); });
            });

    // The ports as they are now, so nobody has to guess which were free.
    m_settings.mailPort = m_inBox->Port();
    m_settings.chatPort = m_inChat->Port();
    if (m_settings.peerMailPort == 0) m_settings.peerMailPort = m_inBox->Port();
    if (m_settings.peerChatPort == 0) m_settings.peerChatPort = m_inChat->Port();
    CreateSecureChannel();
}

// --- Status -----------------------------------------------------------------

QByteArray Session::TrayTip() const {
    QByteArray tip = status::StatusText(m_status);
    if (m_outboxCount > 0) tip += "\n" + status::waitingText(m_outboxCount);
    if (m_unread->count() > 0) tip += "\n" + QByteArray::number(m_unread->count()) + " sin leer";
    for (auto it = m_failureTips.crbegin(); it != m_failureTips.crend(); ++it) {
        if (!m_delivery->lastAttempt(it->first)) continue;
        tip += "\n" + it->second;
        break;
    }
    if (m_inboxFull) tip += QByteArray("\n") + status::kInboxFullText;
    if (!m_bookTrouble.isEmpty()) tip += "\n" + m_bookTrouble;
    return tip;
}

// --- Address book -------------------------------------------------------------

void Session::LoadUsers() {
    m_book = office_book::read(m_settings.addressBooks);
    NoteBookSize();
    FillUsers(m_book.book);
}

void Session::FillUsers(const std::vector<address_book::Entry>& book) {
    m_entries.clear();
    for (const address_book::Entry& entry : book) {
        if (m_entries.size() >= std::size_t{address_book::kAddressSlots}) break;
        // The name as the lists show it and give it back.
        m_entries.push_back({entry.address, win1252::encodeText(win1252::decodeText(entry.name))});
    }
}

QByteArray Session::userAddress(int i) const {
    if (i < 0 || i >= userCount()) return {};
    return m_entries[static_cast<std::size_t>(i)].address;
}

QByteArray Session::NameOfAddress(const QByteArray& address) const {
    for (const address_book::Entry& entry : m_entries) {
        if (entry.address == address) return entry.name;
    }
    return address;
}

// --- Presence -------------------------------------------------------------------

void Session::CreatePresence(const presence::PresenceMonitor* previous) {
    m_presence = new presence::PresenceMonitor(
        m_entries, m_settings.peerChatPort, m_settings.presence.value_or(presence::ProbeSettings{}),
        m_settings.clock, this);
    if (previous != nullptr) m_presence->carryOver(*previous);
    if (m_secureMail && m_secureMail->keyFolder) m_presence->setSecurePort(m_secureMail->port);
    for (int i = 0; i < m_presence->count(); ++i) emit presenceChanged(i);
    connect(m_presence, &presence::PresenceMonitor::changed, this,
            [this](int i) { emit presenceChanged(i); });
    if (!m_settings.presence) return;
    // The first round once the event loop runs, so the start is not held up.
    QTimer::singleShot(0, m_presence, &presence::PresenceMonitor::start);
}

void Session::ProbeNow() {
    if (m_presence != nullptr && m_settings.presence) m_presence->probeNow();
}

// --- Discovery ------------------------------------------------------------------

void Session::CreateDiscovery() {
    if (!m_settings.discovery) return;
    const QDBusConnection bus = QDBusConnection::systemBus();
    m_browser = new Browser(bus, Browser::kMaxFound, this);
    if (!announcement::optedOut(m_settings.addressBooks))
        m_publisher = new Publisher(bus, announcement::ownInstanceName(), m_inBox->Port(),
                                    announcement::txtRecords(OwnFingerprint()), this);
}

Browser* Session::DiscoveryBrowser() {
    if (m_browser == nullptr) {
        // Off in this session's settings: the window says so all the same.
        m_browser = new Browser(QDBusConnection(QStringLiteral("zaravu-no-bus")), 0, this);
    }
    return m_browser;
}

QString Session::DiscoveryState() const {
    if (m_browser == nullptr) return {};
    const QString reason = m_browser->reason();
    if (!reason.isEmpty()) return reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.');
    if (m_publisher == nullptr)
        return QStringLiteral(
            "Descubrimiento: este equipo no se anuncia (#anunciar no); "
            "busca los demás.");
    if (m_publisher->publishedName().isEmpty())
        return QStringLiteral("Descubrimiento: anunciándose como «%1».").arg(m_publisher->name());
    return QStringLiteral("Descubrimiento: anunciado como «%1».").arg(m_publisher->publishedName());
}
