#pragma once

#include <QString>

// The names screen readers give the main window's parts, Spanish like every
// text of the program. The listing's columns have them as header data (the
// header itself stays hidden), so that a table that lists through a model
// answers the same with its model's headerData.
namespace accessible_names {

// The listing's column at `column`: "Hora", "Equipo", "Asunto", "Archivo",
// and the outbox's fifth, "Entrega"; empty past them.
QString columnName(int column);

}  // namespace accessible_names
