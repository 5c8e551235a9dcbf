#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>

#include "discovery/Announcement.h"

namespace avahi {
class Presence;
}  // namespace avahi

// The workstations that announce the service, as the local avahi-daemon
// finds them: each browse result resolved to its IPv4 address and TXT
// records, a few at a time, so a flood of announcements costs the window one
// small step per reply. Those this machine announces, and any at one of its
// addresses, are left out. Bounded:
// at most `maxFound` listed, and no more waiting to be resolved.
class Browser : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFound = 500;
    static constexpr int kMaxResolving = 8;

    explicit Browser(const QDBusConnection& bus, int maxFound = kMaxFound,
                     QObject* parent = nullptr);
    ~Browser() override;

    // In the order they were resolved.
    const QList<announcement::Peer>& found() const { return m_found; }
    // Empty while the daemon can be asked; else why not (Spanish).
    QString reason() const;
    // Whether the daemon has said it has told everything it knows now, or
    // discovery is off.
    bool settled() const;

signals:
    // What found() holds changed; told once per turn of the event loop.
    void changed();
    // settled() became true.
    void allForNow();

private slots:
    void onItemNew(int interface, int protocol, const QString& name, const QString& type,
                   const QString& domain, uint flags);
    void onItemRemove(int interface, int protocol, const QString& name, const QString& type,
                      const QString& domain, uint flags);
    void onAllForNow();
    void onFailure(const QString& error);

private:
    struct Item {
        int interface = 0;
        QString name;
        QString domain;
    };
    static QString keyOf(int interface, const QString& name);
    void daemonChanged(bool present);
    void begin();
    void resolveMore();
    void resolved(const QString& key, quint64 serial, const QList<QVariant>& reply);
    void removeFound(const QString& key);
    void tell();
    void settle();

    QDBusConnection m_bus;
    int m_maxFound;
    avahi::Presence* m_daemon = nullptr;
    QString m_path;  // the browser's object path; empty without one
    QString m_failure;
    bool m_settled = false;
    bool m_telling = false;
    quint64 m_serial = 0;
    QHash<QString, quint64> m_seen;  // announced and not removed, with the serial of the sighting
    std::deque<std::pair<QString, Item>> m_waiting;  // to be resolved
    int m_resolving = 0;
    QList<announcement::Peer> m_found;
    QList<QString> m_foundKeys;  // beside m_found
};
