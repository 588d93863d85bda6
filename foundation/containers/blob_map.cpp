/*
 * Gives every key its own heap copy of the blob, owned by the map entry, so a pointer from Find
 * survives later Adds but dangles after Reset or Clear.
 */
#include "foundation/containers/blob_map.h"

#include <cstring>
#include <new>

bool DBlobMap::Reset() {
  DEventLock hold(lock_);
  map_.reset();
  blob_size_ = 0;
  try {
    map_ = std::make_unique<std::map<int64_t, Blob>>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only once the map exists, so a failed Reset leaves what Clear would.
  blob_size_ = kBlobSize;
  return true;
}

bool DBlobMap::Add(int64_t key, const void* blob) {
  if (map_ == nullptr || blob == nullptr || map_->count(key) != 0) return false;
  // The Blob frees the copy if emplace throws.
  Blob copy(static_cast<uint8_t*>(DmMalloc(static_cast<uint64_t>(blob_size_))));
  if (copy == nullptr) return false;
  memcpy(copy.get(), blob, static_cast<size_t>(blob_size_));
  try {
    return map_->emplace(key, std::move(copy)).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint8_t* DBlobMap::Find(int64_t key) {
  if (map_ == nullptr) return nullptr;
  auto it = map_->find(key);
  return it == map_->end() ? nullptr : it->second.get();
}

void DBlobMap::Clear() {
  DEventLock hold(lock_);
  map_.reset();
  blob_size_ = 0;
}
