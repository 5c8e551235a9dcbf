#include "app/ui/AccessibleNames.h"

#include <QTableWidget>
#include <array>

#include "platform/Win1252.h"

namespace accessible_names {

QString columnName(int column) {
    static const std::array<const char*, 5> kColumns = {"Hora", "Equipo", "Asunto", "Archivo",
                                                        "Entrega"};
    if (column < 0 || column >= static_cast<int>(kColumns.size())) return {};
    return win1252::toUnicode(kColumns[static_cast<std::size_t>(column)]);
}

void nameColumns(QTableWidget* grid) {
    for (int column = 0; column < grid->columnCount(); ++column) {
        if (grid->horizontalHeaderItem(column) != nullptr) continue;
        grid->setHorizontalHeaderItem(column, new QTableWidgetItem(columnName(column)));
    }
}

}  // namespace accessible_names
