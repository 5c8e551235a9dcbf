#pragma once

// Termination requests from the system (SIGTERM, SIGINT, SIGHUP).
namespace termination {

// From now until quitOnSignals(), a request ends the process at once with
// exit code 0: the start may be held anywhere (a display or a file that
// never answers), and before the event loop runs nothing is stored or
// acknowledged that could be lost.
void endOnSignals();

// From now on a request ends the event loop the way closing the principal
// window does, so the windows are destroyed in order, the tray icon goes
// and the exit code is 0. Called when the event loop is about to run.
void quitOnSignals();

}  // namespace termination
