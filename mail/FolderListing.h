#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <cstdint>
#include <functional>
#include <string_view>

#include "mail/NameTable.h"

// The rows of a mailbox folder as the listing grid shows them.
namespace folder_listing {

inline constexpr qsizetype kCellCut = 197;

// The bare names of the messages in `folder` (a system path with its
// trailing backslash): plain files (or links to them) whose names end in
// ".txt" in any letter case, hidden ones too, in ascending byte order of
// their names. A missing folder has none.
QByteArrayList messageNames(const QByteArray& folder);
// The same names in one table; safe on any thread. With `firstSorted`, only
// that many come first in their order (NameTable::sortFirst); with 0 they
// stay in the directory's order.
NameTable scanNames(const QByteArray& folder, qsizetype firstSorted = -1);
// The same names one by one in the directory's order, in the code page,
// with no table: what a pass over a folder of any size needs. `sizeHint`,
// where given, first hears roughly how many bytes the names take. False
// for a folder that cannot be read.
bool forEachName(const QByteArray& folder, const std::function<void(std::string_view name)>& take,
                 const std::function<void(qsizetype bytes)>& sizeHint = {});

// The same pass with each file's modification time (nanoseconds since the
// epoch), the time it was stored or saved, read from the directory as the
// entry is: what the listing orders its rows by.
bool forEachNameAndTime(const QByteArray& folder,
                        const std::function<void(std::string_view name, std::int64_t time)>& take,
                        const std::function<void(qsizetype bytes)>& sizeHint = {});
// The names in the order their files arrived (NameTable::sortByTime): the
// order of the listing, where messageNames() gives the retry pass's.
NameTable scanArrivals(const QByteArray& folder);

// The name of the listing's column: "Hora", "Equipo", "Asunto", "Archivo",
// and the outbox's fifth, "Entrega"; empty past them. Screen readers give it.
QByteArray columnTitle(int column);

// The whole date and time of a message name ("2002-05-12 @ 14.30'457.txt"):
// "12/05/2002 14.30". Empty for a name not of that form.
QByteArray dateOfName(const QByteArray& name);

// Column 0: the 5 characters of the name from its 14th on (the hour and the
// minute), fewer when the name ends before.
QByteArray timeOfName(const QByteArray& name);

// The first two lines of a message file, each without its line end and cut
// to 197 bytes. A line the file lacks is empty; a last line without a line
// end counts as it stands. Anything but a plain file counts as not opened,
// and the open never blocks.
struct Head {
    bool opened = false;
    QByteArray address;
    QByteArray subject;
    bool attachments = false;  // it ends with an attachment block (mail/Attachment)
};
Head readHead(const QByteArray& systemPath);

}  // namespace folder_listing
