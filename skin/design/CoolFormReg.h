#pragma once

#include "platform/design/DesignRegistry.h"

// Design time only: the designer calls it; the program never links it.
namespace CoolForm {

// The palette page that holds the skin component.
inline constexpr char PalettePage[] = "Zaravu";

// Places TCoolForm on its palette page and makes TCoolMaskEditor the editor
// of its "Mask" property (of type TRegionType).
void Register(design::ComponentRegistry& registry = design::ComponentRegistry::global());

}  // namespace CoolForm
