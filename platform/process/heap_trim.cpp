#include "platform/process/heap_trim.h"

#include <malloc.h>

namespace {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
constexpr bool kHasMallinfo2 = true;
#else
constexpr bool kHasMallinfo2 = false;
#endif

struct HeapFigures {
  int64_t heap = -1;  // bytes the heaps took from the system
  int64_t free = -1;  // of those, free
};

HeapFigures ReadHeap() {
  HeapFigures f;
  if constexpr (kHasMallinfo2) {
    const struct mallinfo2 info = mallinfo2();
    f.heap = static_cast<int64_t>(info.arena);
    f.free = static_cast<int64_t>(info.fordblks);
  }
  return f;
}
}  // namespace

bool TrimHeapAbove(int64_t keep_free_bytes) {
  const HeapFigures f = ReadHeap();
  if (f.free < 0) return false;
  // Trimming locks the allocator's heaps for a moment: only when much is free
  // and most of the heap is, as after sessions went, not under a steady load.
  if (f.free <= keep_free_bytes || f.free * 2 < f.heap) return false;
  malloc_trim(0);
  return true;
}
