// The start-up error box's text for what ended the start.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/ui/Startup.h"
#include "transport/NMMSGServ.h"

// Port 0 gives the first server a free port, and the second asks for that same one, so its
// constructor must throw. FAIL() returns from the test without throwing, so the handler sees only
// the server's own error.
TEST(StartupError, APortTakenByAnotherInstanceIsNamedInTheUsersWords) {
    TNMMSGServ first(0, 3000);
    try {
        TNMMSGServ second(first.Port(), 3000);
        FAIL() << "a second server listened on the same port";
    } catch (const std::exception& error) {
        EXPECT_EQ(startup::errorText(error),
                  "No se puede escuchar en el puerto " + std::to_string(first.Port()) +
                      ": \u00bfhay otro Zaravu en marcha en este equipo?");
    }
}

// An error that is not about a taken port passes through unchanged.
TEST(StartupError, OtherErrorsKeepTheirOwnText) {
    EXPECT_EQ(startup::errorText(std::runtime_error("No se puede abrir el archivo")),
              "No se puede abrir el archivo");
}
