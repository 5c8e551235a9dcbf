/*
 * Takes each column's title from the folder listing and converts it to Unicode.
 */
#include "app/ui/AccessibleNames.h"

#include "mail/FolderListing.h"
#include "platform/Win1252.h"

namespace accessible_names {

QString columnName(int column) {
    return win1252::toUnicode(folder_listing::columnTitle(column));
}

}  // namespace accessible_names
