#pragma once

// The local time zone, read once. With TZ unset the C library asks the file
// system about /etc/localtime at every conversion to local time (a stat per
// call; three per chat line shown); named in TZ, the zone is read once.
namespace local_time {

// Sets TZ to ":/etc/localtime" unless it is set already (a zone of the
// user's, or empty for UTC, is kept), then loads the zone. Call before any
// thread starts: it changes the environment.
void cacheZone();

}  // namespace local_time
