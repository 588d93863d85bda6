// Favourite history: the versions kept in favorite_bak, listed (273),
// restored (275), made by the administrators' moves (277) and counted or
// purged (353).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

class DbCmdContext;

inline constexpr size_t kVersionRecSize = 176;
inline constexpr size_t kRestoreRecSize = 688;

// One version of an item as 273 answers it.
struct VersionRec {
  int64_t id = 0, pid = 0, userid = 0, oper = 0;
  int32_t status = 0;
  uint32_t vtime = 0, mtime = 0;
  int32_t type = 0, datalen = 0, live = 0;
  std::string name;
};
void StoreVersionRec(const VersionRec& v, uint8_t* out);

// Inserts v before the first record with a smaller version time; a record
// with mtime 0, or with the id and mtime of one already listed, is not taken.
void InsertVersionSorted(const VersionRec& v, std::vector<VersionRec>* list);

// The versions of id (mode 0) or of a folder's present (bit 0) and removed
// (bit 1) children; a failed query ends the list with what it holds.
std::vector<VersionRec> GetFavoriteHistory(MYSQL* db, int64_t id, uint8_t mode);

void DealFavoriteHistoryCmd(DbCmdContext& ctx);  // 273
void DealFavoriteRestoreCmd(DbCmdContext& ctx);  // 275
void DealFavoriteMoveCmd(DbCmdContext& ctx);     // 277
void DealFavoritePurgeCmd(DbCmdContext& ctx);    // 353
