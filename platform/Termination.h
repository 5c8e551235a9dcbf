#pragma once

// A termination request from the system (SIGTERM, SIGINT, SIGHUP) ends the
// event loop the way closing the principal window does, so the windows are
// destroyed in order, the tray icon goes and the exit code is 0.
namespace termination {

void quitOnSignals();

}  // namespace termination
