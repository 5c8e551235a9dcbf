#include "discovery/Browser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>

#include "discovery/AvahiBus.h"

Browser::Browser(const QDBusConnection& bus, int maxFound, QObject* parent)
    : QObject(parent), m_bus(bus), m_maxFound(maxFound) {
    qDBusRegisterMetaType<QByteArrayList>();
    m_daemon = new avahi::Presence(m_bus, this);
    connect(m_daemon, &avahi::Presence::changed, this, &Browser::daemonChanged);
}

Browser::~Browser() {
    if (!m_path.isEmpty()) m_bus.send(avahi::call(m_path, avahi::kServiceBrowser, "Free"));
}

QString Browser::reason() const {
    if (!m_bus.isConnected()) return avahi::noBusReason();
    if (m_daemon->known() && !m_daemon->present()) return avahi::noDaemonReason();
    if (!m_failure.isEmpty())
        return QStringLiteral("descubrimiento no disponible: %1").arg(m_failure);
    return {};
}

bool Browser::settled() const {
    return m_settled || !reason().isEmpty();
}

QString Browser::keyOf(int interface, const QString& name) {
    return QString::number(interface) + QLatin1Char('/') + name;
}

void Browser::daemonChanged(bool present) {
    m_path.clear();
    m_failure.clear();
    m_seen.clear();
    m_waiting.clear();
    m_found.clear();
    m_foundKeys.clear();
    m_settled = false;
    tell();
    if (present)
        begin();
    else
        settle();
}

void Browser::begin() {
    // Prepared, then started once its signals are ours, so no result comes
    // before anyone listens.
    QDBusMessage prepare = avahi::call("/", avahi::kServer2, "ServiceBrowserPrepare");
    prepare << avahi::kAnyInterface << avahi::kIPv4 << QLatin1String(announcement::kServiceType)
            << QString() << 0U;
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(prepare, avahi::kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* c) {
        c->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *c;
        if (!reply.isValid()) {
            onFailure(reply.error().message());
            return;
        }
        m_path = reply.value().path();
        const QString service = QLatin1String(avahi::kService);
        const QString interface = QLatin1String(avahi::kServiceBrowser);
        m_bus.connect(service, m_path, interface, QStringLiteral("ItemNew"), this,
                      SLOT(onItemNew(int, int, QString, QString, QString, uint)));
        m_bus.connect(service, m_path, interface, QStringLiteral("ItemRemove"), this,
                      SLOT(onItemRemove(int, int, QString, QString, QString, uint)));
        m_bus.connect(service, m_path, interface, QStringLiteral("AllForNow"), this,
                      SLOT(onAllForNow()));
        m_bus.connect(service, m_path, interface, QStringLiteral("Failure"), this,
                      SLOT(onFailure(QString)));
        m_bus.send(avahi::call(m_path, avahi::kServiceBrowser, "Start"));
    });
}

void Browser::onItemNew(int interface, int /*protocol*/, const QString& name,
                        const QString& /*type*/, const QString& domain, uint flags) {
    if ((flags & avahi::kLookupLocal) != 0) return;
    const QString key = keyOf(interface, name);
    if (m_seen.contains(key)) return;
    // Past the bound nothing more is kept, not even to wait.
    if (m_seen.size() >= m_maxFound) return;
    m_seen.insert(key, ++m_serial);
    m_waiting.emplace_back(key, Item{interface, name, domain});
    resolveMore();
}

void Browser::onItemRemove(int interface, int /*protocol*/, const QString& name,
                           const QString& /*type*/, const QString& /*domain*/, uint /*flags*/) {
    const QString key = keyOf(interface, name);
    if (!m_seen.remove(key)) return;
    std::erase_if(m_waiting, [&key](const auto& waiting) { return waiting.first == key; });
    removeFound(key);
}

void Browser::resolveMore() {
    while (m_resolving < kMaxResolving && !m_waiting.empty()) {
        const QString key = m_waiting.front().first;
        const Item item = m_waiting.front().second;
        m_waiting.pop_front();
        QDBusMessage resolve = avahi::call("/", avahi::kServer, "ResolveService");
        resolve << item.interface << avahi::kIPv4 << item.name
                << QLatin1String(announcement::kServiceType) << item.domain << avahi::kIPv4 << 0U;
        ++m_resolving;
        auto* watcher =
            new QDBusPendingCallWatcher(m_bus.asyncCall(resolve, avahi::kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, key, serial = m_seen.value(key)](QDBusPendingCallWatcher* c) {
                    c->deleteLater();
                    --m_resolving;
                    const QDBusMessage reply = c->reply();
                    // One that does not resolve stays out of the list.
                    if (reply.type() == QDBusMessage::ReplyMessage)
                        resolved(key, serial, reply.arguments());
                    resolveMore();
                    if (m_settled) settle();
                });
    }
}

void Browser::resolved(const QString& key, quint64 serial, const QList<QVariant>& reply) {
    // Gone, or gone and back, since it was asked for.
    if (m_seen.value(key) != serial || reply.size() < 10) return;
    QByteArrayList txt;
    const QVariant& records = reply.at(9);
    if (records.canConvert<QDBusArgument>())
        txt = qdbus_cast<QByteArrayList>(records.value<QDBusArgument>());
    else
        txt = records.value<QByteArrayList>();
    const std::optional<announcement::Peer> peer =
        announcement::peerOf(reply.at(2).toString(), reply.at(7).toString(), txt);
    // This machine's own, seen again from another's cache: not a peer.
    if (!peer || QNetworkInterface::allAddresses().contains(
                     QHostAddress(QString::fromLatin1(peer->address))))
        return;
    removeFound(key);
    m_found.append(*peer);
    m_foundKeys.append(key);
    tell();
}

void Browser::removeFound(const QString& key) {
    const qsizetype at = m_foundKeys.indexOf(key);
    if (at < 0) return;
    m_found.removeAt(at);
    m_foundKeys.removeAt(at);
    tell();
}

void Browser::onAllForNow() {
    m_settled = true;
    settle();
}

void Browser::onFailure(const QString& error) {
    m_failure = error.isEmpty() ? avahi::noDaemonReason() : error;
    settle();
}

void Browser::tell() {
    if (m_telling) return;
    m_telling = true;
    QTimer::singleShot(0, this, [this] {
        m_telling = false;
        emit changed();
    });
}

void Browser::settle() {
    // Once the last of what was known is resolved too.
    if (!settled() || m_resolving > 0 || !m_waiting.empty()) return;
    emit allForNow();
}
