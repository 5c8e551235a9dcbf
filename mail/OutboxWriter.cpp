#include "mail/OutboxWriter.h"

#include <stdexcept>

#include "mail/FolderAdvice.h"
#include "mail/MessageFile.h"

namespace outbox_writer {

const QString kTooBig = QStringLiteral(
    "El mensaje pasa de 64 MiB (67108864 bytes tal como lo guarda el destinatario), lo más que "
    "acepta un Zaravu: no se puede enviar. Pártalo en varios mensajes.");

qsizetype storedSize(const QByteArray& address, const QByteArray& subject, const QByteArray& body) {
    const QByteArrayList lines = message_file::splitLines(body);
    qsizetype size = address.size() + 2 + subject.size() + 2;
    for (const QByteArray& line : lines) size += line.size() + 2;
    return size;
}

QByteArray saveToOutbox(const Mail& mail, const QDateTime& now) {
    const QByteArray bytes = message_file::composedBytes(mail.address, mail.subject, mail.body);
    QByteArray path;
    try {
        path = message_file::kOutbox +
               message_file::writeUnderFreeName(message_file::kOutbox,
                                                message_file::messageName(now), bytes);
    } catch (const std::runtime_error& error) {
        throw folder_advice::notSaved(error,
                                      QStringLiteral("Compruebe que puede escribir en %1/outbox y "
                                                     "que el disco no está lleno."));
    }
    return path;
}

}  // namespace outbox_writer
