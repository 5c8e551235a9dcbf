/*
 * Hands TLetreroDigital to the given registry under PalettePage; nothing registers until Register
 * is called.
 */
#include "controls/design/LetreroDigitalReg.h"

#include "controls/ui/LetreroDigital.h"

namespace LetreroDigital {

void Register(design::ComponentRegistry& registry) {
    registry.registerComponent<TLetreroDigital>(PalettePage);
}

}  // namespace LetreroDigital
