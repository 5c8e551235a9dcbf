#include "discovery/Publisher.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTextStream>

#include "discovery/Announcement.h"
#include "discovery/AvahiBus.h"

Publisher::Publisher(const QDBusConnection& bus, QString name, quint16 port, QByteArrayList txt,
                     QObject* parent)
    : QObject(parent), m_bus(bus), m_name(std::move(name)), m_port(port), m_txt(std::move(txt)) {
    qDBusRegisterMetaType<QByteArrayList>();
    m_daemon = new avahi::Presence(m_bus, this);
    if (!m_bus.isConnected()) return;
    m_bus.connect(QLatin1String(avahi::kService), QStringLiteral("/"),
                  QLatin1String(avahi::kServer), QStringLiteral("StateChanged"), this,
                  SLOT(onServerState(int, QString)));
    connect(m_daemon, &avahi::Presence::changed, this, &Publisher::daemonChanged);
}

Publisher::~Publisher() {
    // Sent, not waited for: the daemon drops the group with the connection anyway.
    if (!m_group.isEmpty()) m_bus.send(avahi::call(m_group, avahi::kEntryGroup, "Free"));
}

QString Publisher::reason() const {
    if (!m_bus.isConnected()) return avahi::noBusReason();
    if (m_daemon->known() && !m_daemon->present()) return avahi::noDaemonReason();
    return {};
}

QDBusPendingCallWatcher* Publisher::ask(const QDBusMessage& message) {
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(message, avahi::kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    return watcher;
}

void Publisher::daemonChanged(bool present) {
    if (!present) {
        // Its groups went with it.
        m_group.clear();
        m_making = false;
        drop();
        return;
    }
    connect(ask(avahi::call("/", avahi::kServer, "GetState")), &QDBusPendingCallWatcher::finished,
            this, [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<int> reply = *call;
                if (reply.isValid()) serverState(reply.value());
            });
}

void Publisher::onServerState(int state, const QString& /*error*/) {
    serverState(state);
}

void Publisher::serverState(int state) {
    if (state == avahi::kServerRunning) {
        if (m_group.isEmpty())
            makeGroup();
        else if (m_published.isEmpty())
            addService();
        return;
    }
    // The host's name is being settled again: the records wait for it.
    if (!m_group.isEmpty()) m_bus.send(avahi::call(m_group, avahi::kEntryGroup, "Reset"));
    drop();
}

void Publisher::makeGroup() {
    if (m_making) return;
    m_making = true;
    connect(ask(avahi::call("/", avahi::kServer, "EntryGroupNew")),
            &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                m_making = false;
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (!reply.isValid()) {
                    QTextStream(stderr) << "zaravu: avahi: " << reply.error().message() << Qt::endl;
                    return;
                }
                m_group = reply.value().path();
                m_bus.connect(QLatin1String(avahi::kService), m_group,
                              QLatin1String(avahi::kEntryGroup), QStringLiteral("StateChanged"),
                              this, SLOT(onGroupState(int, QString)));
                addService();
            });
}

void Publisher::addService() {
    QDBusMessage add = avahi::call(m_group, avahi::kEntryGroup, "AddService");
    add << avahi::kAnyInterface << avahi::kIPv4 << 0U << m_name
        << QLatin1String(announcement::kServiceType) << QString() << QString()
        << QVariant::fromValue(m_port) << QVariant::fromValue(m_txt);
    const QString group = m_group;
    connect(
        ask(add), &QDBusPendingCallWatcher::finished, this,
        [this, group](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<> reply = *call;
            if (group != m_group) return;
            if (reply.isError()) {
                // Taken already on this machine: the next name.
                if (reply.error().name() == QLatin1String("org.freedesktop.Avahi.CollisionError"))
                    rename();
                else
                    QTextStream(stderr) << "zaravu: avahi: " << reply.error().message() << Qt::endl;
                return;
            }
            m_bus.send(avahi::call(m_group, avahi::kEntryGroup, "Commit"));
        });
}

void Publisher::onGroupState(int state, const QString& error) {
    if (state == avahi::kGroupEstablished) {
        m_published = m_name;
        emit established(m_published);
    } else if (state == avahi::kGroupCollision) {
        drop();
        rename();
    } else if (state == avahi::kGroupFailure) {
        QTextStream(stderr) << "zaravu: avahi: " << error << Qt::endl;
        drop();
    }
}

void Publisher::rename() {
    QDBusMessage alternative = avahi::call("/", avahi::kServer, "GetAlternativeServiceName");
    alternative << m_name;
    connect(ask(alternative), &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QString> reply = *call;
                if (!reply.isValid() || m_group.isEmpty()) return;
                m_name = reply.value();
                m_bus.send(avahi::call(m_group, avahi::kEntryGroup, "Reset"));
                addService();
            });
}

void Publisher::drop() {
    if (m_published.isEmpty()) return;
    m_published.clear();
    emit withdrawn();
}
