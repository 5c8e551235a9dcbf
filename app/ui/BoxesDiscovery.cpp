// "Equipos en la red": this instance's announcement through the desktop's
// avahi-daemon, the browse for the others, and the window that proposes
// them. The address book stays as it is: nothing found enters the
// recipient or chat lists but through the book's file.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "app/ui/Boxes.h"
#include "controls/ui/actimg.h"
#include "discovery/Announcement.h"
#include "discovery/Publisher.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "platform/ui/Application.h"
#include "presence/PresenceMonitor.h"
#include "transport/SecureIdentity.h"
#include "transport/TrustStore.h"

void TBoxes::CreateDiscovery() {
    if (!m_environment.discovery) return;
    // The chat user list's own menu leads there too.
    if (m_userList) {
        auto* show = new QAction(QStringLiteral("Equipos en la red…"), m_userList->UserList);
        show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        show->setShortcutContext(Qt::WidgetShortcut);
        application::connectGuarded(show, &QAction::triggered, this,
                                    [this] { DiscoveryClick(this); });
        m_userList->UserList->addAction(show);
        m_userList->UserList->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
}

void TBoxes::DiscoveryClick(QObject* /*Sender*/) {
    // Off in this window's environment, the session makes a browse that
    // says so, and the window says it all the same.
    Browser* browser = m_session->DiscoveryBrowser();
    if (m_discoveryWindow == nullptr) {
        DiscoveryWindow::Host host;
        host.book = [this] { return AddressBook(); };
        host.presenceOf = [this](const QByteArray& address) -> std::optional<presence::PeerState> {
            for (const presence::PeerState& peer : m_session->Presence().states())
                if (peer.address == address) return peer;
            return std::nullopt;
        };
        host.pinnedOf = [this](const QByteArray& address) -> std::optional<QByteArray> {
            if (const TrustStore* trust = m_session->Trust()) return trust->pinned(address);
            // An administrator's pin holds without clave/ too.
            return TrustStore(QLatin1String(secure_identity::kFolder), m_environment.addressBooks)
                .pinned(address);
        };
        host.write = [this](const QByteArray& address) {
            Properties1Click(this);
            ActiveImage1Click(ActiveImage1);
            const std::vector<address_book::Entry> book = AddressBook();
            const auto entry = std::find_if(book.begin(), book.end(),
                                            [&](const auto& e) { return e.address == address; });
            m_proposedRecipient.clear();
            if (entry != book.end()) {
                para->setCurrentIndex(static_cast<int>(entry - book.begin()));
            } else {
                // Sent to the address as typed; the lists stay the book's.
                m_proposedRecipient = address;
                para->setCurrentIndex(-1);
                para->setEditText(QString::fromLatin1(address));
            }
            asunto->setFocus();
        };
        host.add = [this](const QByteArray& address, const QString& name) {
            QString refusal = announcement::refusalToAdd(AddressBook(), address);
            if (!refusal.isEmpty()) return refusal;
            // The working folder's own book, never the office's.
            const QString own = m_environment.addressBooks.isEmpty()
                                    ? QStringLiteral("users.cfg")
                                    : m_environment.addressBooks.last();
            if (QFileInfo(own).absoluteFilePath() ==
                QFileInfo(office_book::systemPath()).absoluteFilePath())
                return QStringLiteral("La libreta de la oficina no se escribe desde aquí.");
            QString error;
            if (!announcement::appendToBook(own, announcement::bookLine(address, name), &error))
                return error;
            // Taken at once, as the watcher would a moment later.
            ReloadUsers();
            return QString();
        };
        host.announcement = [this] { return m_session->DiscoveryState(); };
        m_discoveryWindow = new DiscoveryWindow(*browser, std::move(host), this);
        if (Publisher* publisher = m_session->DiscoveryPublisher()) {
            connect(publisher, &Publisher::established, m_discoveryWindow,
                    &DiscoveryWindow::refresh);
            connect(publisher, &Publisher::withdrawn, m_discoveryWindow, &DiscoveryWindow::refresh);
        }
    }
    m_discoveryWindow->refresh();
    m_discoveryWindow->show();
    m_discoveryWindow->raise();
    m_discoveryWindow->activateWindow();
}
