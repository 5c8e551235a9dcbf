#pragma once

#include <QByteArrayList>
#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QDBusMessage;

namespace avahi {
class Presence;
}  // namespace avahi

// This instance's announcement: one DNS-SD service in one entry group of the
// local avahi-daemon, made when the daemon runs and made again when it comes
// back. A name another workstation holds gives way to the daemon's
// alternative ("… #2"). The daemon withdraws the group when this program's
// bus connection ends, however it ends; the destructor asks first.
class Publisher : public QObject {
    Q_OBJECT
public:
    Publisher(const QDBusConnection& bus, QString name, quint16 port, QByteArrayList txt,
              QObject* parent = nullptr);
    ~Publisher() override;

    // The name under which the service is established; empty while it is not.
    const QString& publishedName() const { return m_published; }
    // The name asked for last (after a collision, the alternative).
    const QString& name() const { return m_name; }
    // Empty while the daemon can be asked; else why not (Spanish).
    QString reason() const;

signals:
    void established(const QString& name);
    void withdrawn();

private slots:
    void onServerState(int state, const QString& error);
    void onGroupState(int state, const QString& error);

private:
    void daemonChanged(bool present);
    void serverState(int state);
    void makeGroup();
    void addService();
    void rename();
    void drop();
    QDBusPendingCallWatcher* ask(const QDBusMessage& message);

    QDBusConnection m_bus;
    avahi::Presence* m_daemon = nullptr;
    QString m_name;
    quint16 m_port;
    QByteArrayList m_txt;
    QString m_group;  // the entry group's object path; empty without one
    bool m_making = false;
    QString m_published;
};
