// The session's address book read again while the program runs: the book's
// files as they are edited, replaced, deleted and restored, and who is there
// for the entries of the new book.
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include "chat/ChatFanOut.h"
#include "mail/BookWatcher.h"
#include "platform/BookFile.h"
#include "platform/Win1252.h"
#include "presence/PresenceMonitor.h"
#include "session/Session.h"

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

void Session::WatchUsers() {
    m_bookWatcher = new BookWatcher(m_settings.addressBooks, BookWatcher::kQuietMs, this);
    connect(m_bookWatcher, &BookWatcher::changed, this,
            [this] { Guarded([this] { ReloadUsers(); }); });
}

void Session::NoteBookSize() {
    // Standard error has said it already, once (platform/BookFile); the tip
    // says it for as long as it holds.
    const QByteArray trouble = sizeTrouble(m_book);
    if (trouble == m_bookTrouble) return;
    m_bookTrouble = trouble;
    emit statusChanged();
}

void Session::ReloadUsers() {
    // A chat line going out walks the list by position: the lists change
    // once it has reached everyone.
    if (m_chatLines != nullptr && m_chatLines->Sending()) {
        QTimer::singleShot(BookWatcher::kQuietMs, this,
                           [this] { Guarded([this] { ReloadUsers(); }); });
        return;
    }
    const office_book::Reading reading = office_book::read(m_settings.addressBooks);
    const QString lost = office_book::lostSource(m_book, reading);
    if (!lost.isEmpty()) {
        if (m_bookTrouble.isEmpty() || m_bookTrouble == sizeTrouble(m_book)) {
            m_bookTrouble = troubleText(lost);
            QTextStream(stderr) << "zaravu: " << win1252::toUnicode(m_bookTrouble) << Qt::endl;
            emit statusChanged();
        }
        return;
    }
    const std::vector<address_book::Entry> previous = m_entries;
    FillUsers(reading.book);
    const bool unchanged = sameBook(m_entries, previous);
    m_book = reading;
    NoteBookSize();
    if (unchanged) return;
    // The lists follow, in the book's order.
    emit bookChanged(previous);

    // Who is there: states carried over by address, new entries probed.
    presence::PresenceMonitor* former = m_presence;
    former->disconnect(this);
    CreatePresence(former);
    former->deleteLater();
    emit presenceRenewed();
}
