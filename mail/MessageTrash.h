#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Deleting a box's message. Where the desktop's trash can take the file (the
// freedesktop.org trash: the file under files/, a .trashinfo under info/
// naming where it was), it goes there, so a file manager can bring it back;
// the last one trashed can also be brought back here at once. Where no trash
// can be used (another file system without a trash of its own at its top),
// the file is deleted and there is nothing to bring back. Either way it
// leaves the box.
class MessageTrash {
public:
    // Takes `name` out of `folder` (a system path with its trailing
    // backslash, "inbox\"). True when the file left the box.
    bool remove(const QByteArray& folder, const QByteArray& name);

    // Whether the message removed last is in the trash to be brought back.
    bool canUndo() const { return m_last.has_value(); }

    // Brings the message removed last back into its folder: under its own
    // name, or the first free variant ("-2", "-3", ... before ".txt") when
    // that was taken meanwhile, never over another file; its .trashinfo
    // goes. Where it went, or none when there is nothing to bring back
    // (nothing trashed, the trash emptied meanwhile, the move refused).
    struct Restored {
        QByteArray folder;  // as given to remove(), "inbox\"
        QByteArray name;    // the name it took there
        bool operator==(const Restored&) const = default;
    };
    std::optional<Restored> undo();

private:
    struct Trashed {
        QByteArray folder;
        QByteArray name;
        QString inTrash;  // the file's path under the trash's files/
    };
    std::optional<Trashed> m_last;
};
