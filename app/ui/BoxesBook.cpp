// The main window's address book read again while the program runs: the
// recipient list, the chat user list and who is there follow the book's
// files as they are edited, replaced, deleted and restored.
#include <QComboBox>
#include <QFileInfo>
#include <QListWidget>
#include <QTextStream>
#include <QTimer>

#include "app/ui/Boxes.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"
#include "chat/ChatFanOut.h"
#include "discovery/ui/DiscoveryWindow.h"
#include "mail/BookWatcher.h"
#include "platform/BookFile.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "presence/PresenceMonitor.h"

namespace {

bool sameBook(const std::vector<address_book::Entry>& a,
              const std::vector<address_book::Entry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.address == y.address && x.name == y.name;
    });
}

// Said in the tip and on standard error while the last good book stands in
// for a file that named somebody and no longer does (Windows-1252).
QByteArray troubleText(const QString& path) {
    const QFileInfo file(path);
    const QByteArray name = win1252::fromUnicode(file.absoluteFilePath());
    if (!file.isFile() || !file.isReadable())
        return "No se puede leer la libreta de direcciones " + name +
               ": se sigue usando la anterior.";
    return "La libreta de direcciones " + name +
           " no nombra ning\xFAn equipo: se sigue usando la anterior.";
}

// Said in the tip while a file of the book is past a book's bound, of which
// only the start was read; empty while none is.
QByteArray sizeTrouble(const office_book::Reading& reading) {
    const QString large = office_book::tooLargeSource(reading);
    return large.isEmpty() ? QByteArray() : book_file::tooLargeText(large);
}

}  // namespace

void TBoxes::WatchUsers() {
    m_bookWatcher = new BookWatcher(m_environment.addressBooks, BookWatcher::kQuietMs, this);
    application::connectGuarded(m_bookWatcher, &BookWatcher::changed, this,
                                [this] { ReloadUsers(); });
}

void TBoxes::NoteBookSize() {
    // Standard error has said it already, once (platform/BookFile); the tip
    // says it for as long as it holds.
    const QByteArray trouble = sizeTrouble(m_book);
    if (trouble == m_bookTrouble) return;
    m_bookTrouble = trouble;
    UpdateTrayIcon(NotifyIcon::Modify);
}

void TBoxes::FillUserList(const std::vector<QByteArray>& ticked) {
    if (!m_userList) return;
    m_userList->UserList->clear();
    for (int i = 0; i < para->count(); ++i) {
        auto* item = new QListWidgetItem(para->itemText(i), m_userList->UserList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const QByteArray& address = userAddress[static_cast<std::size_t>(i)];
        const bool wasTicked = std::find(ticked.begin(), ticked.end(), address) != ticked.end();
        item->setCheckState(wasTicked ? Qt::Checked : Qt::Unchecked);
    }
}

void TBoxes::ReloadUsers() {
    // A chat line going out walks the list by position: the lists change
    // once it has reached everyone.
    if (m_chatLines != nullptr && m_chatLines->Sending()) {
        QTimer::singleShot(BookWatcher::kQuietMs, this,
                           [this] { application::guarded([this] { ReloadUsers(); }); });
        return;
    }
    const office_book::Reading reading = office_book::read(m_environment.addressBooks);
    const QString lost = office_book::lostSource(m_book, reading);
    if (!lost.isEmpty()) {
        if (m_bookTrouble.isEmpty() || m_bookTrouble == sizeTrouble(m_book)) {
            m_bookTrouble = troubleText(lost);
            QTextStream(stderr) << "zaravu: " << win1252::toUnicode(m_bookTrouble) << Qt::endl;
            UpdateTrayIcon(NotifyIcon::Modify);
        }
        return;
    }
    const bool unchanged = sameBook(reading.book, AddressBook());
    m_book = reading;
    NoteBookSize();
    if (unchanged) return;

    // What the user chose, by address, so that it survives a new order.
    int selected = para->currentIndex();
    if (selected >= 0 && para->currentText() != para->itemText(selected)) selected = -1;
    const QByteArray chosen = selected >= 0 && selected < userCount
                                  ? userAddress[static_cast<std::size_t>(selected)]
                                  : QByteArray();
    const QString typed = para->currentText();
    std::vector<QByteArray> ticked;
    for (int i = 0; m_userList && i < m_userList->UserList->count() && i < userCount; ++i)
        if (m_userList->UserList->item(i)->checkState() == Qt::Checked)
            ticked.push_back(userAddress[static_cast<std::size_t>(i)]);

    para->clear();
    userAddress.fill(QByteArray());
    FillUsers(reading.book);
    para->setCurrentIndex(-1);
    const auto stays = std::find(userAddress.begin(), userAddress.begin() + userCount, chosen);
    if (!chosen.isEmpty() && stays != userAddress.begin() + userCount)
        para->setCurrentIndex(static_cast<int>(stays - userAddress.begin()));
    else
        para->setEditText(typed);  // gone: the text stays, and "&Enviar" says it is nobody
    FillUserList(ticked);
    // The listing shows and finds peers by their names.
    AllBox->listing()->peerNamesChanged();
    m_find->peerNamesChanged();

    // Who is there: states carried over by address, new entries probed.
    presence::PresenceMonitor* previous = m_presence;
    previous->disconnect(this);
    CreatePresence(previous);
    previous->deleteLater();
    if (m_discoveryWindow != nullptr) m_discoveryWindow->refresh();
}
