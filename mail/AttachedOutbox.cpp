#include "mail/AttachedOutbox.h"

#include <QIODevice>
#include <stdexcept>

#include "mail/FolderAdvice.h"
#include "mail/MessageFile.h"

namespace attached_outbox {

QByteArray saveToOutbox(const outbox_writer::Mail& mail,
                        const std::vector<attachment::Source>& files, const QDateTime& now) {
    const QByteArray head = message_file::composedBytes(mail.address, mail.subject, mail.body);
    QByteArray path;
    try {
        path = message_file::kOutbox +
               message_file::writeUnderFreeName(
                   message_file::kOutbox, message_file::messageName(now),
                   [&](QIODevice& part) { attachment::writeMessage(part, head, files); });
    } catch (const std::runtime_error& error) {
        throw folder_advice::notSaved(error, QStringLiteral("Compruebe que los adjuntos se pueden "
                                                            "leer, que puede escribir en %1/outbox "
                                                            "y que el disco no está lleno."));
    }
    return path;
}

}  // namespace attached_outbox
