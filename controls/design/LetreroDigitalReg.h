#pragma once

#include "platform/design/DesignRegistry.h"

// Design time only: the designer calls it; the program never links it.
namespace LetreroDigital {

// The palette page that holds the sign.
inline constexpr char PalettePage[] = "Zaravu";

// Places TLetreroDigital on its palette page.
void Register(design::ComponentRegistry& registry = design::ComponentRegistry::global());

}  // namespace LetreroDigital
