#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/DesktopNotifier.h"

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// DesktopNotifier on the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Calls are asynchronous,
// so a slow or hung service never holds the window. Without a session bus or
// a service nothing is sent and nothing fails.
class DBusNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit DBusNotifier(QObject* parent = nullptr);
    explicit DBusNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DBusNotifier() override;

    void notify(const QString& title, const QString& body,
                std::function<void()> activated = {}) override;
    void notifyReplacing(const QString& tag, const QString& title, const QString& body,
                         std::function<void()> activated = {}) override;
    bool available() const override;

    static const QString kService;

signals:
    // The service came or went (available() changed).
    void availabilityChanged(bool available);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        std::function<void()> activated;
        QString tag;
    };
    struct Request {
        QString title;
        QString body;
        std::function<void()> activated;
    };
    void send(const QString& tag, Request request, uint replacesId);
    void sent(QDBusPendingCallWatcher* watcher, const QString& tag,
              std::function<void()> activated);
    QString bodyText(const QString& body) const;
    void forgetTag(uint id);
    // Follows the service's name: asked once without waiting, then told by
    // the bus as it comes and goes, so no notice waits on the bus.
    void followService();
    void setPresence(bool owned, bool activatable);
    void askCapabilities();

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_owned = false;        // the name has an owner now
    bool m_activatable = false;  // the bus starts the service on a call
    bool m_markup = false;
    QHash<uint, Shown> m_shown;   // notifications the service still shows
    QHash<QString, uint> m_tags;  // the shown notification of each tag
    // A tagged request whose earlier notification has no id yet: sent as its
    // replacement once the id arrives.
    QHash<QString, std::optional<Request>> m_waiting;
};
