// users.cfg as any editor, or nobody, may have left it.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "mail/AddressBook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto entries = address_book::parseUsers(content);
    FUZZ_CHECK(entries.size() <= static_cast<std::size_t>(address_book::kMaxEntries));
    for (const address_book::Entry& entry : entries) {
        // An entry is one line cut at its first blank, at most one read long.
        FUZZ_CHECK(!entry.address.contains(' '));
        FUZZ_CHECK(!entry.address.contains('\n') && !entry.name.contains('\n'));
        FUZZ_CHECK(!entry.address.contains('\0') && !entry.name.contains('\0'));
        FUZZ_CHECK(entry.address.size() + 1 + entry.name.size() <= address_book::kReadChunk);
        FUZZ_CHECK(!entry.address.startsWith('#'));
    }
    return 0;
}
