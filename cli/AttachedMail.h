#pragma once

#include <QString>
#include <QTextStream>

#include "cli/CommandLine.h"

// Messages with files on the command line: `--send ... --attach` and
// `--extract`. A path of its own beside the plain --send, so the body
// handover of that one stays as it is; the message itself is saved by
// mail/AttachedOutbox.
namespace attached_mail {

// Exit code of --extract when a block is damaged (the intact ones are written).
inline constexpr int kDamaged = 2;

// --send with --attach, in the working folder `folder`, with the body read:
// checked as a plain --send is, the files against the bound, then saved to
// the outbox and handed to the instance running there (or left for its next
// start). Returns the exit code.
int send(const QString& folder, const command_line::Invocation& invocation, const QString& body,
         QTextStream& out, QTextStream& err);

// --extract: every intact attachment of the message file `messageFile` into
// `folder` (the current one when empty), one line per file written; an
// existing file is never replaced; at most attachment::kMaxBlocks files come
// from one message, and the blocks past them are said to stay text. 0 when
// all were written, 1 when one could not be, kDamaged when a block is damaged
// or past the bound.
int extract(const QString& messageFile, const QString& folder, QTextStream& out, QTextStream& err);

}  // namespace attached_mail
