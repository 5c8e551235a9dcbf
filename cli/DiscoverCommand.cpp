#include "cli/DiscoverCommand.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>
#include <algorithm>

#include "cli/AppLoop.h"
#include "discovery/Announcement.h"
#include "discovery/AvahiBus.h"
#include "discovery/Browser.h"
#include "mail/OfficeBook.h"

namespace discover_command {

int run(int waitSeconds, const QStringList& books, QTextStream& out, QTextStream& err) {
    const QDBusConnection bus = QDBusConnection::systemBus();
    Browser browser(bus);
    // On the command's own loop: it ends at the wait's end, or at once when
    // the daemon is found missing.
    if (browser.reason().isEmpty()) {
        QTimer wait;
        wait.setSingleShot(true);
        app_loop::run([&](const app_loop::Finish& finish) {
            QObject::connect(&wait, &QTimer::timeout, &wait, [finish] { finish(0); });
            QObject::connect(&browser, &Browser::allForNow, &browser, [&browser, finish] {
                if (!browser.reason().isEmpty()) finish(0);
            });
            wait.start(waitSeconds * 1000);
        });
    }
    if (const QString reason = browser.reason(); !reason.isEmpty()) {
        err << "zaravu: " << reason << Qt::endl;
        return kUnavailable;
    }
    const std::vector<address_book::Entry> book = office_book::load(books);
    for (const announcement::Peer& peer : browser.found()) {
        const bool inBook = std::any_of(book.begin(), book.end(), [&peer](const auto& entry) {
            return entry.address == peer.address;
        });
        out << QString::fromLatin1(peer.address) << '\t' << peer.name << '\t'
            << (peer.fingerprint.isEmpty() ? QString() : QStringLiteral("cifrado")) << '\t'
            << (inBook ? QStringLiteral("en la libreta") : QString()) << '\n';
    }
    out.flush();
    return browser.found().isEmpty() ? kNothing : kFound;
}

namespace {

QString sentence(const QString& reason) {
    return reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.');
}

}  // namespace

QString stateLine(const QStringList& books) {
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return sentence(avahi::noBusReason());
    QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr || !names->isServiceRegistered(QLatin1String(avahi::kService)).value())
        return sentence(avahi::noDaemonReason());
    if (announcement::optedOut(books))
        return QStringLiteral(
            "Descubrimiento: este equipo no se anuncia (#anunciar no); "
            "busca los demás.");
    return QStringLiteral("Descubrimiento: Zaravu se anuncia al arrancar como «%1».")
        .arg(announcement::ownInstanceName());
}

}  // namespace discover_command
