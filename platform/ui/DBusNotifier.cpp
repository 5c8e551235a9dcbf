/*
 * Shows desktop notifications through the session bus and runs a handler when one is clicked. The
 * constructor subscribes to the server's signals and starts tracking whether a server runs or can
 * be started; setPresence gathers those answers and decides availability. A request goes through
 * notifyReplacing and send, and its reply reaches sent, which files the server's id with the
 * handler and tag. Clicks and closings are then looked up by that id. Method calls are
 * asynchronous, so replies and signals need a running event loop.
 */
#include "platform/ui/DBusNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

const QString DBusNotifier::kService = QStringLiteral("org.freedesktop.Notifications");

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// The name the desktop knows the program by: its desktop entry and icon.
const QString kAppName = QStringLiteral("zaravu");
}  // namespace

DBusNotifier::DBusNotifier(QObject* parent) : DBusNotifier(QDBusConnection::sessionBus(), parent) {}

DBusNotifier::DBusNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    // With no bus nothing is subscribed, and available() stays false, so notify does nothing.
    if (!m_bus.isConnected()) return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    followService();
}

void DBusNotifier::followService() {
    // The watcher is set up before the first query, so a change of owner after that query is still
    // seen.
    m_watcher =
        new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                setPresence(!owner.isEmpty(), m_activatable);
            });
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    const QString path = QStringLiteral("/org/freedesktop/DBus");
    auto* owned = new QDBusPendingCallWatcher(
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(bus, path, bus, QStringLiteral("NameHasOwner"))
            << kService),
        this);
    connect(owned, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<bool> reply = *call;
        // A change the watcher told meanwhile is newer than this answer.
        if (reply.isValid() && reply.value()) setPresence(true, m_activatable);
        call->deleteLater();
    });
    // A service the bus starts on the first call counts too.
    auto* startable =
        new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage::createMethodCall(
                                        bus, path, bus, QStringLiteral("ListActivatableNames"))),
                                    this);
    connect(startable, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QStringList> reply = *call;
                // Only the activatable half is new here; the owner state is passed back as it
                // stands.
                if (reply.isValid()) setPresence(m_owned, reply.value().contains(kService));
                call->deleteLater();
            });
}

void DBusNotifier::setPresence(bool owned, bool activatable) {
    // Taken before the fields change, so the signal at the end goes out only when availability
    // really flips.
    const bool was = available();
    const bool newOwner = owned && !m_owned;
    m_owned = owned;
    m_activatable = activatable;
    // A new server may read markup where the old one did not.
    if (newOwner || (!was && available())) askCapabilities();
    // Ids belong to one server's run, so a later server could give the same numbers to other
    // notifications. The waiting tags stay: sent() removes each when its call ends, with a reply
    // or an error.
    if (!owned) {
        // What the old server showed is gone with it.
        m_shown.clear();
        m_tags.clear();
    }
    if (was != available()) emit availabilityChanged(available());
}

void DBusNotifier::askCapabilities() {
    // Text for a service that reads markup must have its markup characters escaped.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QStringList> reply = *call;
                // On an error the previous setting stays.
                if (reply.isValid())
                    m_markup = reply.value().contains(QStringLiteral("body-markup"));
                call->deleteLater();
            });
}

DBusNotifier::~DBusNotifier() = default;

bool DBusNotifier::available() const {
    // Known without asking: the bus tells the watcher of every change.
    return m_bus.isConnected() && (m_owned || m_activatable);
}

void DBusNotifier::notify(const QString& title, const QString& body,
                          std::function<void()> activated) {
    notifyReplacing(QString(), title, body, std::move(activated));
}

void DBusNotifier::notifyReplacing(const QString& tag, const QString& title, const QString& body,
                                   std::function<void()> activated) {
    // Dropped, not kept for later: the handler will never run.
    if (!available()) return;
    Request request{title, body, std::move(activated)};
    // A tag in m_waiting has a call under way, and its value is the request to send next, if there
    // is one. With three quick requests under one tag, the first is sent, the second waits and the
    // third overwrites it, so the server sees only the first and third.
    if (!tag.isEmpty() && m_waiting.contains(tag)) {
        // The earlier one's id is on its way: this replaces it when it comes.
        m_waiting[tag] = std::move(request);
        return;
    }
    // Id 0 asks for a new notification; a known id replaces the one on screen.
    send(tag, std::move(request), tag.isEmpty() ? 0 : m_tags.value(tag, 0));
}

void DBusNotifier::send(const QString& tag, Request request, uint replacesId) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Without a handler no action is offered, so a click has nothing to invoke.
    QStringList actions;
    // "default" is the action of a click on the notification itself.
    if (request.activated) actions << kDefaultAction << QStringLiteral("Abrir");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kAppName);
    // The order and types of the arguments are fixed by the Notify method. The last, -1, leaves
    // the display time to the server.
    call << kAppName << replacesId << kAppName << request.title << bodyText(request.body) << actions
         << hints << qint32(-1);
    QDBusPendingCallWatcher* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // An empty entry marks the call as under way with nothing waiting yet; later requests for the
    // tag fill it.
    if (!tag.isEmpty()) m_waiting.insert(tag, std::nullopt);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, tag, activated = std::move(request.activated)](QDBusPendingCallWatcher* w) {
                sent(w, tag, activated);
            });
}

void DBusNotifier::sent(QDBusPendingCallWatcher* watcher, const QString& tag,
                        std::function<void()> activated) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    std::optional<Request> next;
    // Taking the entry ends the tag's wait even when the call failed; otherwise later requests
    // under the tag would wait for ever.
    if (!tag.isEmpty()) next = m_waiting.take(tag);
    if (reply.isValid()) {
        const uint id = reply.value();
        // A replacement usually comes back with the same id, so the old handler and tag are
        // dropped before the new ones are stored.
        forgetTag(id);
        m_shown.insert(id, Shown{std::move(activated), tag});
        if (!tag.isEmpty()) m_tags.insert(tag, id);
    }
    // A refused call shows nothing; a request that waited for it goes on its own.
    if (next) send(tag, std::move(*next), tag.isEmpty() ? 0 : m_tags.value(tag, 0));
}

QString DBusNotifier::bodyText(const QString& body) const {
    // Escaping for a server that shows plain text would put the entities themselves on screen.
    // Until a server has reported its capabilities, the last known setting applies.
    return m_markup ? body.toHtmlEscaped() : body;
}

void DBusNotifier::forgetTag(uint id) {
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd()) return;
    // The tag may already belong to a newer notification: if it moved from id 7 to id 8, the
    // closing of 7 must not remove the link to 8.
    if (!shown->tag.isEmpty() && m_tags.value(shown->tag) == id) m_tags.remove(shown->tag);
    m_shown.erase(shown);
}

void DBusNotifier::onActionInvoked(uint id, const QString& action) {
    const auto shown = m_shown.constFind(id);
    // Ids not recorded here, such as those of other programs, are ignored, as is any action but
    // the click.
    if (shown == m_shown.constEnd() || action != kDefaultAction || !shown->activated) return;
    // Copied first: the handler may raise a notification of its own.
    const std::function<void()> activated = shown->activated;
    activated();
}

void DBusNotifier::onNotificationClosed(uint id, uint /*reason*/) {
    // Drops the handler as well, so a closed notification can no longer run it, and the next
    // request under its tag starts a new one.
    forgetTag(id);
}
