// DKeyIndex: an append-only array of fixed-size records with (key, record
// number) pairs, filled once, then sorted and made unique, then only read.
// A record's key is its leading int64, or its leading uint32 when the index
// has 32-bit keys.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/threads/event.h"

struct KeyPairWide {
  int64_t key;
  int32_t record;
  int32_t zero;
};
static_assert(sizeof(KeyPairWide) == 16);

struct KeyPairNarrow {
  uint32_t key;
  int32_t record;
};
static_assert(sizeof(KeyPairNarrow) == 8);

// qsort-style comparators: -1, 0 or 1 as the value at a is less than, equal
// to or greater than the one at b. They read only the first field of a pair.
int CompareInt64(const void* a, const void* b);
int CompareUInt32(const void* a, const void* b);

class DKeyIndex {
 public:
  DKeyIndex() = default;
  DKeyIndex(const DKeyIndex&) = delete;
  DKeyIndex& operator=(const DKeyIndex&) = delete;

  // Holding the lock: record size (at least the key's width), growth step (0:
  // count * 13 / 10 + 100 records at a time) and key width.
  void Setup(int32_t record_size, int32_t growth_step, int key32);

  // Appends a copy of the record and its pair. Never locks, never checks for
  // duplicates. False when a buffer cannot grow.
  bool Add(const void* record);

  // Sorts the pairs by key, keeping the order of equal keys, and keeps one
  // record per key: the last one added. Afterwards the records stand in
  // ascending key order and pair k names record k. Never locks. False (and
  // the index unchanged) when memory runs out.
  bool SortUnique();

  // Makes destination a copy of source (nothing when they are the same
  // object). False, with destination emptied, when memory runs out.
  static bool CopyFrom(DKeyIndex* destination, const DKeyIndex* source);

  // Holding the lock: frees the buffers; count and capacity become 0.
  void Clear();

  int32_t count() const { return count_; }
  int32_t record_size() const { return record_size_; }
  bool key32() const { return key32_; }
  const void* RecordAt(int32_t n) const {
    return records_.data() + static_cast<size_t>(n) * record_size_;
  }
  // The pairs of the active key width; count() of them.
  const KeyPairWide* wide_pairs() const { return wide_.data(); }
  const KeyPairNarrow* narrow_pairs() const { return narrow_.data(); }
  DEvent& lock_event() { return lock_; }

 private:
  bool Grow();

  DEvent lock_;  // held by Setup and Clear against an owner's concurrent reset
  std::vector<uint8_t> records_;      // capacity_ records, count_ in use
  std::vector<KeyPairWide> wide_;     // pairs when the keys are 64-bit
  std::vector<KeyPairNarrow> narrow_; // pairs when the keys are 32-bit
  int32_t record_size_ = 0;
  int32_t growth_step_ = 0;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  bool key32_ = false;
};
