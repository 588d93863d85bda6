#include "foundation/sys/dm_alloc.h"

#include <cstdlib>
#include <cstring>

#include "foundation/sys/debug_log.h"

// Installed before any server code runs; nothing changes it afterwards.
AllocHookFn g_AllocHook = MemTrackHook;

namespace {
void Report(void* block, uint32_t tag, uint64_t size, int32_t kind) {
  AllocHookFn hook = g_AllocHook;
  if (hook != nullptr) hook(block, tag, size, kind);
}

// No buffer of this program comes near this; a larger request is a bad length
// from somewhere and fails here, the same way under every allocator.
constexpr uint64_t kMaxBlock = 1ull << 40;

// malloc(0) may return null; a zero-byte request still gets a block.
size_t PlatformSize(uint64_t size) {
  if (size > SIZE_MAX) return SIZE_MAX;
  return size == 0 ? 1 : static_cast<size_t>(size);
}
}  // namespace

void* DmMalloc(uint64_t size, uint32_t tag) {
  void* block = size > kMaxBlock ? nullptr : malloc(PlatformSize(size));
  Report(block, tag, size, 1);
  return block;
}

void* DmRealloc(void* block, uint64_t size, uint32_t tag) {
  Report(block, 0, 0, 0);
  void* grown = size > kMaxBlock ? nullptr : realloc(block, PlatformSize(size));
  Report(grown, tag, size, 2);
  return grown;
}

void DmFree(void* block) {
  if (block == nullptr) return;
  Report(block, 0, 0, 0);
  free(block);
}

void* DmMallocZero(uint64_t size, uint32_t tag) {
  void* block = DmMalloc(size, tag);
  if (block != nullptr) memset(block, 0, static_cast<size_t>(size));
  return block;
}

void* DmMallocCopy(uint64_t count, const void* source, uint64_t extra) {
  if (count > UINT64_MAX - extra) return nullptr;
  uint64_t total = count + extra;
  void* block = total > kMaxBlock ? nullptr : malloc(PlatformSize(total));
  Report(block, 0, total, 1);
  if (block == nullptr) return nullptr;
  if (count > 0) memcpy(block, source, static_cast<size_t>(count));
  if (extra > 0) memset(static_cast<char*>(block) + count, 0, static_cast<size_t>(extra));
  return block;
}

void MemTrackHook(void* block, uint32_t, uint64_t size, int32_t kind) {
  if (block == nullptr && (kind == 1 || kind == 2)) {
    // The size is shown as its low 32 bits, as the log always has.
    PrintLog(1, "MemAllocError,size=%d,relloc=%d\n", static_cast<int32_t>(static_cast<uint32_t>(size)),
             kind == 2 ? 1 : 0);
  }
}

void ClearSlot64(void* slot) { memset(slot, 0, 64); }
