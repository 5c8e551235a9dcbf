// The inbox's memory: which messages are unread, and the message taken out
// of a box last, which may come back.
#include "mail/MessageFile.h"
#include "mail/UnreadMarks.h"
#include "session/Session.h"

void Session::MarkRead(const QByteArray& name) {
    if (name.isEmpty() || !m_unread->isUnread(name)) return;
    m_unread->markRead(name);
    emit unreadChanged(name);
    emit statusChanged();  // the tip's count
}

void Session::MarkUnread(const QByteArray& name) {
    if (name.isEmpty() || m_unread->isUnread(name)) return;
    // Without estado/ nothing is kept, so nothing changes.
    m_unread->markUnread(name);
    if (!m_unread->isUnread(name)) return;
    emit unreadChanged(name);
    emit statusChanged();
}

bool Session::TrashMessage(const QByteArray& folder, const QByteArray& name) {
    if (name.isEmpty()) return false;
    const bool left = m_trash.remove(folder, name);
    if (left && folder == message_file::kInbox && m_unread->isUnread(name)) {
        m_unread->forget(name);
        emit unreadChanged(name);
        emit statusChanged();
    }
    return left;
}

std::optional<MessageTrash::Restored> Session::UndoTrash() {
    // A message comes back as it left: read, since it was open or listed.
    return m_trash.undo();
}
