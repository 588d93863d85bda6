// The allocation functions for every raw buffer of the program's own code.
// Each reports to one process-wide hook, g_AllocHook, so allocations can be
// traced in one place; MemTrackHook (installed at start) logs failures.
// A buffer a function returns to its caller is freed by the caller with DmFree.
#pragma once

#include <cstddef>
#include <cstdint>

// kind: 1 allocated, 2 reallocated (block null on failure), 0 about to be freed.
using AllocHookFn = void (*)(void* block, uint32_t tag, uint64_t size, int32_t kind);
extern AllocHookFn g_AllocHook;

void* DmMalloc(uint64_t size, uint32_t tag = 0);
// On failure the old block stays valid and belongs to the caller.
void* DmRealloc(void* block, uint64_t size, uint32_t tag = 0);
void DmFree(void* block);
void* DmMallocZero(uint64_t size, uint32_t tag = 0);
// count bytes of source followed by extra zero bytes.
void* DmMallocCopy(uint64_t count, const void* source, uint64_t extra);

void MemTrackHook(void* block, uint32_t tag, uint64_t size, int32_t kind);

// Zeroes one 64-byte object item slot.
void ClearSlot64(void* slot);

// Frees with DmFree; for std::unique_ptr<T, DmFreeDeleter>.
struct DmFreeDeleter {
  void operator()(void* block) const { DmFree(block); }
};
