#include "platform/Memory.h"

#include <malloc.h>

namespace memory {

void preferMappedBuffers() {
    // Setting the threshold also turns off its dynamic adjustment.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace memory
