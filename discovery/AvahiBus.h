#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;

// The parts of avahi-daemon's D-Bus API that discovery uses, on the system
// bus. Every call is asynchronous: a slow or hung daemon never holds the
// window.
namespace avahi {

inline constexpr char kService[] = "org.freedesktop.Avahi";
inline constexpr char kServer[] = "org.freedesktop.Avahi.Server";
inline constexpr char kServer2[] = "org.freedesktop.Avahi.Server2";
inline constexpr char kEntryGroup[] = "org.freedesktop.Avahi.EntryGroup";
inline constexpr char kServiceBrowser[] = "org.freedesktop.Avahi.ServiceBrowser";

inline constexpr int kAnyInterface = -1;
inline constexpr int kIPv4 = 0;
// The daemon's and an entry group's states.
inline constexpr int kServerRunning = 2;
inline constexpr int kGroupEstablished = 2;
inline constexpr int kGroupCollision = 3;
inline constexpr int kGroupFailure = 4;
// A browse result announced by this machine.
inline constexpr uint kLookupLocal = 8;
// How long one call may wait for the daemon.
inline constexpr int kCallTimeoutMs = 5000;

// Why discovery is off, as --status, --discover and the window say it.
QString noBusReason();
QString noDaemonReason();

QDBusMessage call(const char* path, const char* interface, const char* method);
QDBusMessage call(const QString& path, const char* interface, const char* method);

// Follows the daemon's name on the bus: asked once without waiting, then
// told by the bus as the daemon comes and goes.
class Presence : public QObject {
    Q_OBJECT
public:
    explicit Presence(const QDBusConnection& bus, QObject* parent = nullptr);
    // Whether the daemon is there now; false until the first answer.
    bool present() const { return m_present; }
    // Whether that first answer (or a change) has come.
    bool known() const { return m_known; }
    const QDBusConnection& bus() const { return m_bus; }

signals:
    void changed(bool present);

private:
    void take(bool present);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_present = false;
    bool m_known = false;
};

}  // namespace avahi
