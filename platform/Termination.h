#pragma once

// Termination requests from the system (SIGTERM, SIGINT, SIGHUP).
namespace termination {

// From now until quitOnSignals(), a request ends the process at once with
// exit code 0: the start may be held anywhere (a display or a file that
// never answers), and before the event loop runs nothing is stored or
// acknowledged that could be lost.
void endOnSignals();

// A request that the event loop has not carried through within this long
// (the user-interface thread stuck in a long layout, a slow file, ...) ends
// the process at once, exit code 0: every file the program writes is written
// under a ".part" name and renamed into place, so nothing half-written ever
// takes a real name, and the next start removes the parts.
inline constexpr int kGraceMs = 3000;

// From now on a request ends the event loop the way closing the principal
// window does, so the windows are destroyed in order, the tray icon goes
// and the exit code is 0; one not carried through within `graceMs` (until
// the process ends) ends it at once. A second request ends it at once.
// Called when the event loop is about to run.
void quitOnSignals(int graceMs = kGraceMs);

}  // namespace termination
