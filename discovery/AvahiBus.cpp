#include "discovery/AvahiBus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace avahi {

QString noBusReason() {
    return QStringLiteral("descubrimiento no disponible: no hay bus del sistema (D-Bus)");
}

QString noDaemonReason() {
    return QStringLiteral("descubrimiento no disponible: avahi-daemon no responde");
}

QDBusMessage call(const QString& path, const char* interface, const char* method) {
    return QDBusMessage::createMethodCall(QLatin1String(kService), path, QLatin1String(interface),
                                          QLatin1String(method));
}

QDBusMessage call(const char* path, const char* interface, const char* method) {
    return call(QLatin1String(path), interface, method);
}

Presence::Presence(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected()) {
        m_known = true;
        return;
    }
    m_watcher = new QDBusServiceWatcher(QLatin1String(kService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { take(!owner.isEmpty()); });
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    auto* asked = new QDBusPendingCallWatcher(
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon,
                                           QStringLiteral("NameHasOwner"))
                << QLatin1String(kService),
            kCallTimeoutMs),
        this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* c) {
        c->deleteLater();
        const QDBusPendingReply<bool> reply = *c;
        // A change the watcher told meanwhile is newer than this answer.
        if (!m_known) take(reply.isValid() && reply.value());
    });
}

void Presence::take(bool present) {
    const bool was = m_present;
    const bool first = !m_known;
    m_present = present;
    m_known = true;
    if (first || was != present) emit changed(present);
}

}  // namespace avahi
