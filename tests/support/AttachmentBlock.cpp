/*
 * Writes the begin line, the name, size and digest headers, an empty line, the bytes in Base64 and
 * the end line, joined by CRLF.
 */
#include "tests/support/AttachmentBlock.h"

#include <QCryptographicHash>

#include "mail/Attachment.h"

namespace testing_support {

QByteArray attachmentBlock(const QByteArray& name, const QByteArray& bytes,
                           const QByteArray& size) {
    // Digest and Base64 both come from bytes, so they agree even when size is false.
    const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QByteArray(attachment::kBeginLine) + "\r\nNombre: " + name + "\r\nTama\xF1o: " + size +
           "\r\nSHA-256: " + sha + "\r\n\r\n" + bytes.toBase64() + "\r\n" + attachment::kEndLine +
           "\r\n";
}

}  // namespace testing_support
