#pragma once

#include <QByteArray>
#include <QDateTime>
#include <vector>

#include "mail/Attachment.h"
#include "mail/OutboxWriter.h"

// A composed message with attachment blocks saved into the outbox: a path
// of its own beside the plain save, so that the bytes of a message without
// files stay as they are.
namespace attached_outbox {

// Saves the message with one block per file after its body into "outbox\"
// of the working directory, under a name from `now` that replaces no
// message still waiting; returns its system path. Throws std::runtime_error
// with the file layer's message and what to do; nothing is left behind then.
QByteArray saveToOutbox(const outbox_writer::Mail& mail,
                        const std::vector<attachment::Source>& files, const QDateTime& now);

}  // namespace attached_outbox
