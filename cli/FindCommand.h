#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <cstddef>
#include <functional>

// `zaravu --find TEXT [--box inbox|outbox|enviados]`: the messages of a box that the
// find field would show for TEXT, without a window.
namespace find_command {

// One line per match, in the listing's order: the whole date and time from
// the file name, the peer's display name (from users.cfg in the current
// folder), the subject and the file name, separated by tabs, in the code
// page. `folder` is "inbox\", "outbox\" or "enviados\". Control bytes within a field,
// tabs and line ends among them, show as cli/TerminalText makes them.
//
// The files are read one at a time and only the matches' names are kept,
// sorted in runs of a few megabytes in a spill file and merged as the lines
// are given: the memory stays the same at any size of the box. Returns how
// many lines were given. `runBytes`: the names held before a run is spilled.
inline constexpr std::size_t kRunBytes = std::size_t{4} << 20;
qsizetype forEachMatch(const QByteArray& folder, const QByteArray& text,
                       const std::function<void(const QByteArray& line)>& take,
                       std::size_t runBytes = kRunBytes);
// The same lines in a list.
QByteArrayList matches(const QByteArray& folder, const QByteArray& text);

}  // namespace find_command
