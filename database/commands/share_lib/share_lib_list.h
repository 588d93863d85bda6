// Listing one library folder, shared by the listing (747) and the search (831).
#pragma once

#include <cstdint>
#include <vector>

#include "database/commands/share_lib/share_lib.h"
#include "database/commands/users/user_scope.h"

// Rows a listing or a search takes at most.
inline constexpr int32_t kShareLibListMax = 10000;

struct ShareLibListArgs {
  int64_t folder = 0;
  int64_t crypt_id = 0;   // presented for the folder
  int32_t first = 0;
  int32_t rows = 0;       // 0 or less: all (up to kShareLibListMax)
  bool count_only = false;
};

struct ListedRow {
  ShareLibRow row;
  int32_t rights = 0;  // the caller's rights on the row
};

// Lists a folder: the number of rows listed (with count_only, of rows found),
// 0 when refused or failed, kSlCryptId for a foreign crypt id. *folder_rights
// gets the caller's rights on the folder.
int ListShareLib(MYSQL* db, const ShareLibListArgs& args, const ShareLibCaller& who, const AdminScope& org,
                 uint32_t now, std::vector<ListedRow>* out, int32_t* folder_rights);
