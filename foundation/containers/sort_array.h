// DSortArray: the server's table type. Fixed-size records, each beginning
// with a signed 64-bit key, kept in the order they were added, with a
// separate index of record numbers sorted by key for binary search. Adding a
// record moves only the small index entries, never the records.
//
// Operations that may lock take a bool: true takes the array's own lock and
// releases it before returning; false leaves the lock to a caller that
// already holds it (or owns the array alone). FindLocked is the one operation
// that returns with the lock still held when it finds the record.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/threads/event.h"

class DSortArray {
 public:
  // Most records stay below this many with a 16-bit index.
  static constexpr int32_t kMax16BitRecords = 65536;

  // An array without a record size; Setup gives it one.
  DSortArray() = default;
  DSortArray(int32_t record_size, int32_t growth_step, bool index16) {
    Setup(record_size, growth_step, index16);
  }
  DSortArray(const DSortArray&) = delete;
  DSortArray& operator=(const DSortArray&) = delete;

  // Sets the record size (at least 8 bytes, the key), the growth step (0: an
  // automatic step of count * 13 / 10 + 100 records) and whether the index is
  // 16 bits wide (at most 65536 records). Done once, before the first Add.
  void Setup(int32_t record_size, int32_t growth_step, bool index16);

  // Waits on the lock (no time limit) when lock is true.
  void Lock(bool lock);
  // Releases the lock when lock is true.
  void Unlock(bool lock);

  // Binary search over the index. Found: position is the key's index
  // position. Not found: position is where the key would be inserted (0 for
  // an empty array, count above every key). Never locks.
  bool Search(int64_t key, int32_t* position) const;

  // Copies record_size bytes in. False on a duplicate key, a full 16-bit
  // index or a buffer that cannot grow; the array is then unchanged.
  bool Add(const void* record, bool lock);

  // The record with key, or null. With lock true a found record is returned
  // with the lock held: read or change it in place (never its key), then call
  // Unlock(true). Null returns with the lock released.
  void* FindLocked(int64_t key, bool lock);

  // Removes the record at index position. False outside 0..count-1. Never
  // locks. Removing the last record frees the buffers.
  bool RemoveAt(int32_t position);
  // Removes the record with key; false when there is none.
  bool Remove(int64_t key, bool lock);

  // Waits on the lock, frees everything and releases the lock. The array
  // stays usable with its settings.
  void Clear();

  // Direct access for owners that walk the table, holding the lock as needed.
  // Record pointers stay valid only until the next Add or removal.
  int32_t count() const { return count_; }
  // The count for a thread that neither holds the lock nor owns the array.
  int32_t LockedCount();
  int32_t capacity() const { return capacity_; }
  int32_t record_size() const { return record_size_; }
  // The record number at index position (rank) i.
  int32_t IndexAt(int32_t position) const { return static_cast<int32_t>(index_[position]); }
  // Record number n in insertion order.
  void* RecordAt(int32_t n) { return records_.data() + static_cast<size_t>(n) * record_size_; }
  const void* RecordAt(int32_t n) const {
    return records_.data() + static_cast<size_t>(n) * record_size_;
  }
  // The record of rank i in key order.
  void* RecordByRank(int32_t position) { return RecordAt(IndexAt(position)); }
  int64_t KeyAt(int32_t n) const;
  // The lock, for owners that wait on it themselves around Search and RemoveAt.
  DEvent& lock_event() { return lock_; }

 private:
  bool Grow();

  DEvent lock_;  // guards records_, index_, count_ and capacity_ for locking callers
  std::vector<uint8_t> records_;  // capacity_ records, count_ in use, in insertion order
  std::vector<uint32_t> index_;   // capacity_ entries: record numbers in ascending key order
  int32_t record_size_ = 0;
  int32_t growth_step_ = 0;
  bool index16_ = true;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};
