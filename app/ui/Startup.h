#pragma once

// Start-up and the program's life: the application, its title, the chat user
// list window first, then the main window, both hidden; the event loop until
// the principal window closes. The exit code is 0 however it ends.
#include <exception>
#include <string>

namespace startup {

int run(int argc, char** argv);

// The text of the start-up error box for what ended the start.
std::string errorText(const std::exception& error);

// The retry pass's interval: ZARAVU_TEST_RETRY_INTERVAL_MS when it is a
// positive number, so that a test can watch passes come without waiting
// minutes for each; `usual` otherwise.
int retryIntervalMs(int usual);

}  // namespace startup
