/*
 * Registers TLetreroDigital with the component registry it is handed, under PalettePage.
 */
#include "controls/LetreroDigitalReg.h"

#include "controls/LetreroDigital.h"

namespace LetreroDigital {

void Register(design::ComponentRegistry& registry) {
    registry.registerComponent<TLetreroDigital>(PalettePage);
}

}  // namespace LetreroDigital
