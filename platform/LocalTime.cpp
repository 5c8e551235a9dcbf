#include "platform/LocalTime.h"

#include <cstdlib>
#include <ctime>

namespace local_time {

void cacheZone() {
    // The zone as the system has it now; a change of the system's zone is
    // seen at the next start.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

}  // namespace local_time
