#pragma once

#include <QByteArray>
#include <QByteArrayList>

// `zaravu --find TEXT [--box inbox|outbox]`: the messages of a box that the
// find field would show for TEXT, without a window.
namespace find_command {

// One line per match, in the listing's order: the whole date and time from
// the file name, the peer's display name (from users.cfg in the current
// folder), the subject and the file name, separated by tabs, in the code
// page. `folder` is "inbox\" or "outbox\". Control bytes within a field,
// tabs and line ends among them, show as cli/TerminalText makes them.
QByteArrayList matches(const QByteArray& folder, const QByteArray& text);

}  // namespace find_command
