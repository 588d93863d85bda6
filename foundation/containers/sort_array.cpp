/*
 * Finds records by halving a list of record numbers and keeps that list in step with the packed
 * records. Search supplies a rank or an insertion point, which Add, FindLocked and Remove then act
 * on. Add enlarges both buffers through Grow when they are full, and RemoveAt closes the gap in
 * both. Keys are read from the records themselves, so a key changed in place would break the order
 * that Search relies on.
 */
#include "foundation/containers/sort_array.h"

#include <cstring>
#include <new>

namespace {
// Record size times capacity stays below 2^31 bytes.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 31;
}  // namespace

void DSortArray::Setup(int32_t record_size, int32_t growth_step, bool index16) {
  DEventLock hold(lock_);
  record_size_ = record_size;
  growth_step_ = growth_step;
  index16_ = index16;
}

void DSortArray::Lock(bool lock) {
  if (lock) lock_.Wait();
}

int32_t DSortArray::LockedCount() {
  DEventLock guard(lock_);
  return count_;
}

void DSortArray::Unlock(bool lock) {
  if (lock) lock_.Set();
}

int64_t DSortArray::KeyAt(int32_t n) const {
  int64_t key;
  memcpy(&key, RecordAt(n), sizeof key);
  return key;
}

bool DSortArray::Search(int64_t key, int32_t* position) const {
  int32_t pos = 0;
  bool found = false;
  int32_t lo = 0;
  int32_t hi = count_ - 1;
  // With keys 10, 20, 30 and key 25, rank 1 holds 20, so pos becomes 2; rank 2 holds 30, so pos
  // stays 2, the insertion point.
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int64_t k = KeyAt(IndexAt(mid));
    if (k == key) {
      pos = mid;
      found = true;
      break;
    }
    if (key < k) {
      pos = mid;
      hi = mid - 1;
    } else {
      pos = mid + 1;
      lo = mid + 1;
    }
  }
  if (position != nullptr) *position = pos;
  return found;
}

bool DSortArray::Grow() {
  // The automatic step is 100 from an empty array and 230 from 100 records, giving a capacity of
  // 330.
  int64_t step = growth_step_ > 0 ? growth_step_ : int64_t{count_} * 13 / 10 + 100;
  int64_t new_capacity = int64_t{count_} + step;
  if (index16_ && new_capacity > kMax16BitRecords) new_capacity = kMax16BitRecords;
  if (new_capacity <= count_ || new_capacity * record_size_ >= kMaxBufferBytes) return false;
  try {
    // capacity_ changes only after both resizes succeed, so a failed allocation leaves the old
    // limit in force.
    records_.resize(static_cast<size_t>(new_capacity * record_size_));
    index_.resize(static_cast<size_t>(new_capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  capacity_ = static_cast<int32_t>(new_capacity);
  return true;
}

bool DSortArray::Add(const void* record, bool lock) {
  if (record == nullptr || record_size_ < static_cast<int32_t>(sizeof(int64_t))) return false;
  if (index16_ && count_ >= kMax16BitRecords) return false;
  Lock(lock);
  int64_t key;
  memcpy(&key, record, sizeof key);
  int32_t position = 0;
  if (Search(key, &position) || (capacity_ < count_ + 1 && !Grow())) {
    Unlock(lock);
    return false;
  }
  // Adding key 20 to keys 10 and 30, held as records 0 and 1, turns the index from 0, 1 into 0, 2,
  // 1.
  memmove(index_.data() + position + 1, index_.data() + position,
          static_cast<size_t>(count_ - position) * sizeof(index_[0]));
  index_[position] = static_cast<uint32_t>(count_);
  memcpy(RecordAt(count_), record, static_cast<size_t>(record_size_));
  ++count_;
  Unlock(lock);
  return true;
}

void* DSortArray::FindLocked(int64_t key, bool lock) {
  Lock(lock);
  int32_t position = 0;
  if (!Search(key, &position)) {
    Unlock(lock);
    return nullptr;
  }
  return RecordByRank(position);
}

bool DSortArray::RemoveAt(int32_t position) {
  if (position < 0 || position >= count_) return false;
  uint32_t removed = index_[position];
  memmove(index_.data() + position, index_.data() + position + 1,
          static_cast<size_t>(count_ - position - 1) * sizeof(index_[0]));
  // Records behind the gap move down by one, so their numbers must too: removing rank 1 from 2, 0,
  // 1 leaves 2, 1, which becomes 1, 0.
  for (int32_t i = 0; i < count_ - 1; ++i) {
    if (index_[i] > removed) --index_[i];
  }
  uint8_t* gap = static_cast<uint8_t*>(RecordAt(static_cast<int32_t>(removed)));
  memmove(gap, gap + record_size_,
          static_cast<size_t>(count_ - 1 - static_cast<int32_t>(removed)) * record_size_);
  --count_;
  if (count_ == 0) {
    // Swapping with an empty vector gives the memory back; clear() would keep it allocated.
    std::vector<uint8_t>().swap(records_);
    std::vector<uint32_t>().swap(index_);
    capacity_ = 0;
  }
  return true;
}

bool DSortArray::Remove(int64_t key, bool lock) {
  Lock(lock);
  int32_t position = 0;
  bool removed = Search(key, &position) && RemoveAt(position);
  Unlock(lock);
  return removed;
}

void DSortArray::Clear() {
  DEventLock hold(lock_);
  std::vector<uint8_t>().swap(records_);
  std::vector<uint32_t>().swap(index_);
  capacity_ = 0;
  count_ = 0;
}
