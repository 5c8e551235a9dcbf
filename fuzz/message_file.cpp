// A message file as the views and the listing read it: whatever a peer or
// another program left in the folder.
#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFolder.h"
#include "mail/FolderListing.h"
#include "mail/MessageFile.h"
#include "platform/Win1252.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFolder folder;
    static const bool made = QDir().mkpath(QStringLiteral("inbox"));
    FUZZ_CHECK(made);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FuzzFolder::write(QStringLiteral("inbox/m.txt"), bytes);

    const QByteArrayList lines = message_file::readLines("inbox\\m.txt");
    FUZZ_CHECK(lines == message_file::splitLines(bytes));
    for (const QByteArray& line : lines) FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
    // Lines without line ends survive being stored as the receiver stores them.
    FUZZ_CHECK(message_file::splitLines(message_file::receivedBytes(lines)) == lines);

    // The listing's first two cells are the first two lines, cut.
    const folder_listing::Head head = folder_listing::readHead("inbox\\m.txt");
    FUZZ_CHECK(head.opened);
    FUZZ_CHECK(head.address == lines.value(0).left(197));
    FUZZ_CHECK(head.subject == lines.value(1).left(197));

    // The reading view shows the lines after the address and the subject.
    QByteArrayList body = lines;
    body.remove(0, std::min<qsizetype>(2, body.size()));
    const QByteArray shown = body.join('\n');
    FUZZ_CHECK(win1252::fromUnicode(win1252::toUnicode(shown)) == shown);
    return 0;
}
