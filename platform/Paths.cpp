/*
 * Swaps separators while still in bytes, then decodes: "inbox\" gives "inbox/".
 */
#include "platform/Paths.h"

#include "platform/Win1252.h"

namespace paths {

QString native(const QByteArray& systemPath) {
    QByteArray path = systemPath;
    path.replace('\\', '/');
    return win1252::toUnicode(path);
}

}  // namespace paths
