// Favourite packages: a run of 192-byte FavoriteItemRec headers, each
// object's header followed by its datalen data bytes (folders carry none).
// Export (235, 785) and import (237, 787).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "database/commands/share_lib/share_lib.h"
#include "database/core/mysql_api.h"

class DbCmdContext;
class DsDbManager;

// Offsets inside a package header beyond FavoriteItemRec's named fields.
inline constexpr size_t kPkgLocalId = 24, kPkgLocalParent = 28, kPkgFlags = 168;
// Result of an import whose package is damaged: nothing was stored.
inline constexpr int32_t kFavPkgDamaged = -100;

// A read-only session: an area administrator without the favourites write right.
bool IsFavoriteReadOnly(DbCmdContext& ctx);

// DsDbManager::GetDsFavoritePkg: the number of headers; body = the request's
// first 40 bytes and the items; stopped when the size limit cut it.
int32_t GetDsFavoritePkg(MYSQL* db, std::span<const uint8_t> request, const ShareLibCaller& who, bool read_only,
                         std::vector<uint8_t>* body, bool* stopped);

// Checks a package whole before anything is stored: at least one header,
// every object's data inside the package. A tail shorter than a header after
// the last item is left unread. False for a damaged package.
bool IsFavoritePkgWhole(std::span<const uint8_t> pkg);

// SetDsFavoritePkg: stores the package in one transaction; the answer ids,
// or kFavPkgDamaged (nothing stored). first_id, when given: the id of the
// package's first item once stored, else 0.
int32_t SetDsFavoritePkg(DsDbManager* worker, const ShareLibCaller& who, std::span<const uint8_t> pkg, uint32_t now,
                         std::vector<int64_t>* ids, int64_t* first_id = nullptr);

void DealFavoriteExportCmd(DbCmdContext& ctx);  // 235, 785
void DealFavoriteImportCmd(DbCmdContext& ctx);  // 237, 787
