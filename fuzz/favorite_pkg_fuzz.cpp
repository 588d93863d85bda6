// The favourites package check on any bytes: short tails, negative or
// oversize lengths and nesting. Its verdict must equal a second, plain walk
// of the same rules (items one after another while a full header remains,
// each folder's depth found by following the chain of local parents), and a
// package it calls whole must be one the importer can walk without leaving
// it, up to a tail shorter than a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/pkg.h"
#include "objects/records/favorites.h"

namespace {

struct Made {
  bool has_parent;
  int32_t parent;  // local id of the folder it was made under
};

int DepthOf(const std::map<int32_t, Made>& made, int32_t local) {
  int depth = 0;
  for (auto it = made.find(local); it != made.end() && it->second.has_parent; it = made.find(it->second.parent)) {
    if (++depth > kFavoriteMaxDepth + 1) break;  // already too deep; no need to walk on
  }
  return depth;
}

bool PlainVerdict(std::span<const uint8_t> pkg) {
  if (pkg.size() < kFavoriteItemRecLen) return false;
  std::map<int32_t, Made> made;
  uint64_t at = 0;
  while (at + kFavoriteItemRecLen <= pkg.size()) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    at += kFavoriteItemRecLen;
    if (h.type != kFavoriteFolderType) {
      if (h.datalen < 0) return false;
      at += static_cast<uint64_t>(h.datalen);
      if (at > pkg.size()) return false;
    }
    const bool under_made = h.pid == 0 && made.count(h.ParentID) != 0;
    const int depth = under_made ? DepthOf(made, h.ParentID) + 1 : 0;
    if (depth > kFavoriteMaxDepth) return false;
    if (h.type == kFavoriteFolderType && h.id == 0 && made.count(h.ObjID) == 0) {
      made[h.ObjID] = {under_made, h.ParentID};
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> pkg(data, size);
  const bool whole = IsFavoritePkgWhole(pkg);
  if (whole != PlainVerdict(pkg)) abort();
  if (!whole) return 0;
  // The importer's own walk: full headers while they remain, then the data.
  size_t at = 0;
  while (pkg.size() - at >= kFavoriteItemRecLen) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    const size_t datalen = h.type == kFavoriteFolderType ? 0 : static_cast<size_t>(h.datalen);
    if (datalen > pkg.size() - at - kFavoriteItemRecLen) abort();
    at += kFavoriteItemRecLen + datalen;
  }
  if (at > pkg.size() || pkg.size() - at >= kFavoriteItemRecLen) abort();
  return 0;
}
