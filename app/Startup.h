#pragma once

// Start-up and the program's life: the application, its title, the chat user
// list window first, then the main window, both hidden; the event loop until
// the principal window closes. The exit code is 0 however it ends.
namespace startup {

int run(int argc, char** argv);

}  // namespace startup
