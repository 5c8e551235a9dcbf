#pragma once

// How the process takes memory from the system.
namespace memory {

// Buffers of a mebibyte and more get mappings of their own, whatever was
// freed before. A message of tens of megabytes grows line by line as it
// arrives; in a mapping each growth moves pages instead of copying them, so
// the peak stays near the message's size, and a freed message goes back to
// the system at once. Without this the allocator raises its threshold after
// the first large free, and the next message grows by copies on the heap,
// twice its size at the peak.
void preferMappedBuffers();

}  // namespace memory
