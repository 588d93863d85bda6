// The favourites package check on any bytes: short tails and negative or
// oversize lengths. Its verdict must equal a second, plain walk of the same
// rules (items one after another while a full header remains), and a package
// it calls whole must be one the importer can walk without leaving it, up to
// a tail shorter than a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/pkg.h"
#include "objects/records/favorites.h"

namespace {

bool PlainVerdict(std::span<const uint8_t> pkg) {
  if (pkg.size() < kFavoriteItemRecLen) return false;
  uint64_t at = 0;
  while (at + kFavoriteItemRecLen <= pkg.size()) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    at += kFavoriteItemRecLen;
    if (h.type != kFavoriteFolderType) {
      if (h.datalen < 0) return false;
      at += static_cast<uint64_t>(h.datalen);
      if (at > pkg.size()) return false;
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
