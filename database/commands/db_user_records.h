// Per-user records the login and the user commands share: the detail record
// kept as text in user_detail, the location settings of user_sta_set and the
// device bound to a user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "database/core/mysql_api.h"

// UserDetailRec: 184 bytes, stored base64 ("_-" alphabet, no padding).
inline constexpr size_t kUserDetailSize = 184;
inline constexpr size_t kDetailSyncMinuteOffset = 36;  // int32 automatic-synchronisation minutes
inline constexpr size_t kDetailSyncTimeOffset = 40;    // uint32 last synchronisation time
inline constexpr size_t kDetailMachineOffset = 44;     // int64 machine the two apply to (0 = any)
using UserDetailRec = std::array<uint8_t, kUserDetailSize>;

// Reads and decodes the user's detail record. False when there is none, it
// does not decode to 184 bytes or the query failed (*failed set then); the
// record is then zero but for the id.
bool GetOneUserDetail(MYSQL* db, int32_t user_id, UserDetailRec* out, bool* failed = nullptr);
// Writes the record as the user's detail text (the comment is kept).
bool SetUserDetail(MYSQL* db, int32_t user_id, const UserDetailRec& rec);

// The location settings the login passes on.
struct UserStaSet {
  int32_t llgetday = 0;
  int32_t llgetinterval = 0;
  int32_t llsaveday = 0;
};
// The user's row of user_sta_set; false when there is none or the query failed.
bool GetUserStaSetInfo(MYSQL* db, int64_t user_id, UserStaSet* out);
// The device bound to the user: 0 none, -1 the query failed.
int64_t GetUserDevId(MYSQL* db, int64_t user_id);
