/*
 * Appends records to one byte buffer and keeps a parallel array of pairs, so that sorting moves
 * small pairs instead of whole records. A record size has to be set before the first Add, which
 * refuses records narrower than the key. SortUnique orders the pairs and, where keys repeat,
 * rebuilds the buffers around the survivors. Add and SortUnique change the buffers without
 * locking, so callers must keep other threads away meanwhile.
 */
#include "foundation/containers/key_index.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr int64_t kMaxBufferBytes = int64_t{1} << 31;

template <typename Pair>
void StableSortPairs(std::vector<Pair>& pairs, int32_t count,
                     int (*compare)(const void*, const void*)) {
  // Only the first count pairs take part: the array may be longer, and its zeroed spare pairs
  // would sort in as key 0.
  std::stable_sort(pairs.begin(), pairs.begin() + count,
                   [compare](const Pair& a, const Pair& b) { return compare(&a, &b) < 0; });
}

// Positions (into the sorted pairs) of the last pair of each run of equal keys.
template <typename Pair>
std::vector<int32_t> LastOfEachKey(const std::vector<Pair>& pairs, int32_t count) {
  // Stable sorting leaves equal keys in the order added, so a run's end is the newest. Keys 5, 3,
  // 5 sort to records 1, 0, 2, and positions 0 and 2 are kept.
  std::vector<int32_t> kept;
  for (int32_t k = 0; k < count; ++k) {
    if (k == count - 1 || pairs[k].key != pairs[k + 1].key) kept.push_back(k);
  }
  return kept;
}
}  // namespace

int CompareInt64(const void* a, const void* b) {
  int64_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareUInt32(const void* a, const void* b) {
  uint32_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void DKeyIndex::Setup(int32_t record_size, int32_t growth_step, int key32) {
  DEventLock hold(lock_);
  record_size_ = record_size;
  growth_step_ = growth_step;
  key32_ = key32 != 0;
}

bool DKeyIndex::Grow() {
  // With no set step, an empty index grows to 100 records; full at 100 it adds 130 + 100 and
  // reaches 330.
  int64_t step = growth_step_ > 0 ? growth_step_ : int64_t{count_} * 13 / 10 + 100;
  int64_t new_capacity = int64_t{count_} + step;
  // Add lets no record under 4 bytes through, so this limit also keeps new_capacity below 2^29,
  // within int32.
  if (new_capacity * record_size_ >= kMaxBufferBytes) return false;
  try {
    records_.resize(static_cast<size_t>(new_capacity * record_size_));
    if (key32_) narrow_.resize(static_cast<size_t>(new_capacity));
    else wide_.resize(static_cast<size_t>(new_capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Raised only after both buffers have grown, so a throw from the second leaves the old limit in
  // force.
  capacity_ = static_cast<int32_t>(new_capacity);
  return true;
}

bool DKeyIndex::Add(const void* record) {
  int32_t key_width = key32_ ? 4 : 8;
  if (record == nullptr || record_size_ < key_width) return false;
  if (capacity_ < count_ + 1 && !Grow()) return false;
  if (key32_) {
    uint32_t key;
    memcpy(&key, record, sizeof key);
    narrow_[count_] = {key, count_};
  } else {
    int64_t key;
    memcpy(&key, record, sizeof key);
    wide_[count_] = {key, count_, 0};
  }
  memcpy(records_.data() + static_cast<size_t>(count_) * record_size_, record,
         static_cast<size_t>(record_size_));
  ++count_;
  return true;
}

bool DKeyIndex::SortUnique() {
  try {
    std::vector<int32_t> kept;
    if (key32_) {
      StableSortPairs(narrow_, count_, CompareUInt32);
      kept = LastOfEachKey(narrow_, count_);
    } else {
      StableSortPairs(wide_, count_, CompareInt64);
      kept = LastOfEachKey(wide_, count_);
    }
    if (static_cast<int32_t>(kept.size()) == count_) return true;  // no duplicates

    // Rebuild with one record per key, in key order.
    int32_t n = static_cast<int32_t>(kept.size());
    size_t size = static_cast<size_t>(record_size_);
    // Sized to capacity_, not n, so that capacity_ stays true after the swap and Add can fill the
    // rest.
    std::vector<uint8_t> records(static_cast<size_t>(capacity_) * size);
    std::vector<KeyPairWide> wide(key32_ ? 0 : static_cast<size_t>(capacity_));
    std::vector<KeyPairNarrow> narrow(key32_ ? static_cast<size_t>(capacity_) : 0);
    for (int32_t k = 0; k < n; ++k) {
      int32_t from_pair = kept[static_cast<size_t>(k)];
      int32_t from_record;
      if (key32_) {
        from_record = narrow_[from_pair].record;
        narrow[k] = {narrow_[from_pair].key, k};
      } else {
        from_record = wide_[from_pair].record;
        wide[k] = {wide_[from_pair].key, k, 0};
      }
      memcpy(records.data() + static_cast<size_t>(k) * size,
             records_.data() + static_cast<size_t>(from_record) * size, size);
    }
    records_.swap(records);
    wide_.swap(wide);
    narrow_.swap(narrow);
    count_ = n;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool DKeyIndex::CopyFrom(DKeyIndex* destination, const DKeyIndex* source) {
  if (destination == nullptr || source == nullptr || destination == source) return true;
  try {
    destination->records_ = source->records_;
    destination->wide_ = source->wide_;
    destination->narrow_ = source->narrow_;
  } catch (const std::bad_alloc&) {
    // Some buffers may already hold the source's data under the old counters, so all go; record
    // size, growth step and key width stay the destination's own.
    destination->Clear();
    return false;
  }
  destination->record_size_ = source->record_size_;
  destination->growth_step_ = source->growth_step_;
  destination->capacity_ = source->capacity_;
  destination->count_ = source->count_;
  destination->key32_ = source->key32_;
  return true;
}

void DKeyIndex::Clear() {
  DEventLock hold(lock_);
  // Swapping with an empty vector releases the memory, which clear() would keep. Setup's values
  // remain, so Add can fill the index again.
  std::vector<uint8_t>().swap(records_);
  std::vector<KeyPairWide>().swap(wide_);
  std::vector<KeyPairNarrow>().swap(narrow_);
  capacity_ = 0;
  count_ = 0;
}
