// DBlobMap: an ordered map from a 64-bit key to a private copy of a
// fixed-size blob. It holds no map until Reset, which fixes the blob size at
// 16 bytes; Clear returns it to that map-less state. Add and Find never lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "foundation/sys/dm_alloc.h"
#include "platform/threads/event.h"

class DBlobMap {
 public:
  static constexpr int32_t kBlobSize = 16;

  DBlobMap() = default;
  ~DBlobMap() { Clear(); }
  DBlobMap(const DBlobMap&) = delete;
  DBlobMap& operator=(const DBlobMap&) = delete;

  // Holding the lock: a new empty map with 16-byte blobs (any earlier
  // content is freed). True; false when memory runs out.
  bool Reset();
  // Copies blob-size bytes from blob under key. False without a map or when
  // the key is present (the copy is then dropped).
  bool Add(int64_t key, const void* blob);
  // The stored blob, or null when the key is absent or there is no map.
  uint8_t* Find(int64_t key);
  // Holding the lock: frees every blob and the map; blob size 0.
  void Clear();

  int32_t blob_size() const { return blob_size_; }
  bool has_map() const { return map_ != nullptr; }

 private:
  using Blob = std::unique_ptr<uint8_t, DmFreeDeleter>;

  DEvent lock_;  // guards map_ and blob_size_ against a concurrent Reset or Clear
  std::unique_ptr<std::map<int64_t, Blob>> map_;
  int32_t blob_size_ = 0;
};
