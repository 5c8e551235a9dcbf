#pragma once

#include <QString>
#include <QStringList>

#include "cli/CommandLine.h"

// The commands that run without a window: help, version, refused
// arguments and the script commands (--send, --chat, --status, --check),
// which talk to the instance running on the same folder.
namespace client {

// Runs `invocation` (any mode but Run) and returns the exit code. Needs an
// application object; writes to standard output and standard error.
int run(const command_line::Invocation& invocation, const QStringList& arguments);

// The folder the invocation names, prepared when it is the user folder and
// made the working directory. Empty with `error` set (Spanish) when not.
QString enterFolder(const command_line::Invocation& invocation, QString* error);

// A second start: asks the instance on `socketName` to show its window.
// True when one did; false when none runs there. `error` is set when one
// runs but did not answer.
bool showRunning(const QString& socketName, QString* error);

}  // namespace client
