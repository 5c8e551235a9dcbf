#pragma once

#include <QString>

class QAbstractItemView;
class QTableWidget;

// The names screen readers give the main window's parts, Spanish like every
// text of the program. The listing's columns have them as header data (the
// header itself stays hidden), so that a table that lists through a model
// answers the same with its model's headerData.
namespace accessible_names {

// The listing's column at `column`: "Hora", "Equipo", "Asunto", "Archivo",
// and the outbox's fifth, "Entrega"; empty past them.
QString columnName(int column);

// Gives every column of the grid its name as header text.
void nameColumns(QTableWidget* grid);

}  // namespace accessible_names
