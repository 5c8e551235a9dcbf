// The attachment blocks of a message body, as the reading view, --extract
// and a forward read them: whatever a peer put between the marker lines.
#include <QBuffer>
#include <QByteArray>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "mail/Attachment.h"
#include "mail/MessageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArrayList lines = message_file::splitLines(bytes);
    const attachment::Reading reading = attachment::read(lines);

    // The text and the intact blocks together are every line, in order: a
    // block is taken out whole or left whole.
    QByteArrayList rebuilt;
    qsizetype next = 0;
    qsizetype textAt = 0;
    for (const attachment::Found& block : reading.blocks) {
        FUZZ_CHECK(block.firstLine >= next && block.firstLine < block.endLine);
        FUZZ_CHECK(block.endLine <= lines.size());
        FUZZ_CHECK(lines[block.firstLine] == attachment::kBeginLine);
        FUZZ_CHECK(block.intact == block.problem.isEmpty());
        const qsizetype before = block.firstLine - next;
        rebuilt += reading.text.mid(textAt, before);
        textAt += before;
        if (block.intact) {
            rebuilt += lines.mid(block.firstLine, block.endLine - block.firstLine);
        } else {
            rebuilt += reading.text.mid(textAt, block.endLine - block.firstLine);
            textAt += block.endLine - block.firstLine;
        }
        next = block.endLine;
    }
    rebuilt += reading.text.mid(textAt);
    FUZZ_CHECK(rebuilt == lines);

    for (const attachment::Found& block : reading.blocks) {
        // A saved name never leaves the folder chosen for it.
        const QByteArray name = attachment::safeFileName(block.name);
        FUZZ_CHECK(!name.isEmpty() && name != "." && name != "..");
        FUZZ_CHECK(!name.contains('/') && !name.contains('\\') && !name.contains('\0'));
        if (!block.intact) continue;
        // An intact block gives back exactly the bytes its header names.
        QByteArray decoded;
        QBuffer out(&decoded);
        out.open(QIODevice::WriteOnly);
        QString error;
        FUZZ_CHECK(attachment::decodeTo(lines, block, out, &error));
        FUZZ_CHECK(decoded.size() == block.size);
        FUZZ_CHECK(QCryptographicHash::hash(decoded, QCryptographicHash::Sha256).toHex() ==
                   block.sha256.toLower());
    }
    return 0;
}
