// DIdSet: an ordered set of 64-bit ids that its users fill directly and read
// out as an array. Nothing here takes the lock; it is there for owners that
// share a set between threads.
#pragma once

#include <cstdint>
#include <set>

#include "platform/threads/event.h"

class DIdSet {
 public:
  DIdSet() = default;
  DIdSet(const DIdSet&) = delete;
  DIdSet& operator=(const DIdSet&) = delete;

  // The ids in ascending order in a new DmMallocZero array (freed by the
  // caller with DmFree) stored in out; the count. An empty set gives 0 and
  // leaves out unchanged.
  int32_t GetIds(int64_t** out) const;

  // Deletes an ordered set of 32-bit values made with new (the companion
  // that database maintenance builds beside a DIdSet) and nulls the pointer.
  static void FreeMap(std::set<int32_t>** set);

  std::set<int64_t> ids;  // inserted into by the users; a present id is not added again
  DEvent lock;            // for owners sharing the set; guards ids by their convention
};
