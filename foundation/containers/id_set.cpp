/*
 * Copies the ids into a flat array for callers and disposes of the companion set.
 */
#include "foundation/containers/id_set.h"

#include "foundation/sys/dm_alloc.h"

int32_t DIdSet::GetIds(int64_t** out) const {
  // At most 268435455 ids pass, keeping the array's bytes within INT32_MAX.
  if (out == nullptr || ids.empty() || ids.size() > INT32_MAX / sizeof(int64_t)) return 0;
  auto* array = static_cast<int64_t*>(DmMallocZero(ids.size() * sizeof(int64_t)));
  if (array == nullptr) return 0;
  int32_t n = 0;
  for (int64_t id : ids) array[n++] = id;
  *out = array;
  return n;
}

void DIdSet::FreeMap(std::set<int32_t>** set) {
  if (set == nullptr) return;
  delete *set;
  *set = nullptr;
}
