/*
 * Looks for lines longer than message_file::kMaxLine bytes; one of exactly that length passes, and
 * the body is split only when address and subject both fit.
 */
#include "mail/LineLimit.h"

#include "mail/MessageFile.h"

namespace line_limit {

qsizetype firstOverlong(const QByteArrayList& lines, qsizetype from) {
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].size() > message_file::kMaxLine) return i;
    return -1;
}

bool holdsOverlong(const QByteArray& address, const QByteArray& subject, const QByteArray& body) {
    return firstOverlong({address, subject}) >= 0 ||
           firstOverlong(message_file::splitLines(body)) >= 0;
}

}  // namespace line_limit
