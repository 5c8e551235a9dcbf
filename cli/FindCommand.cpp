#include "cli/FindCommand.h"

#include "cli/TerminalText.h"
#include "mail/AddressBook.h"
#include "mail/FindIndex.h"
#include "mail/FolderListing.h"

namespace find_command {

QByteArrayList matches(const QByteArray& folder, const QByteArray& text) {
    const std::vector<address_book::Entry> book =
        address_book::LoadUsers(QStringLiteral("users.cfg"));
    const auto nameOf = [&book](const QByteArray& address) {
        return address_book::nameOf(book, address);
    };
    const NameTable names = folder_listing::scanNames(folder);
    const find_index::Index index = find_index::Index::build(folder, names, nameOf);
    QByteArrayList lines;
    for (const std::uint32_t row : index.matches(text)) {
        const QByteArray name = names.name(row);
        const folder_listing::Head head = folder_listing::readHead(folder + name);
        // Peers wrote the subject and may have named the file: what reaches
        // the terminal is shown, never obeyed, and one match stays one line.
        lines.append(terminal_text::row({folder_listing::dateOfName(name),
                                         nameOf(head.address).left(folder_listing::kCellCut),
                                         head.subject, name}));
    }
    return lines;
}

}  // namespace find_command
