// Handing memory the allocator keeps but no longer uses back to the system.
// After many sessions that held large queues have gone, the C allocator keeps
// their freed memory for reuse; the process would stay at its peak size.
#pragma once

#include <cstdint>

// Hands free heap memory back to the system when the allocator holds more
// than keep_free_bytes of it free and that is at least half its heap. True
// when it trimmed.
bool TrimHeapAbove(int64_t keep_free_bytes);
