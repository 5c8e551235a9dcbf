#include "mail/SentFolder.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "mail/MessageFile.h"
#include "platform/Paths.h"

namespace sent_folder {

Retired retire(const QByteArray& outboxPath, const QByteArray& sentFolder) {
    const QString native = paths::native(outboxPath);
    if (QFileInfo(paths::native(sentFolder)).isDir()) {
        const QByteArray name = outboxPath.mid(outboxPath.lastIndexOf('\\') + 1);
        try {
            return {true,
                    message_file::moveUnderFreeName(QFile::encodeName(native), sentFolder, name)};
        } catch (const std::runtime_error&) {
            // Kept nowhere is better than sent twice: deleted, as without
            // the folder.
        }
    }
    return {QFile::remove(native), {}};
}

Retired retire(const QByteArray& outboxPath) {
    return retire(outboxPath, message_file::kSent);
}

}  // namespace sent_folder
