#pragma once

#include <functional>

// The command line's waits run on the application's own event loop, the
// one loop of a command's process: a command starts its work from the loop
// and ends the loop with its exit code. No command waits in a loop of its own.
namespace app_loop {

// Ends the loop with the command's exit code.
using Finish = std::function<void(int code)>;

// Calls `start` from the application's event loop once it runs, and returns
// the code the first call of `finish` gives. Needs an application object
// whose loop is not running yet.
int run(const std::function<void(const Finish& finish)>& start);

}  // namespace app_loop
