// The organisation's group tree as the scope checks walk it, one step at a
// time: a user's group and each group's parent.
#pragma once

#include <cstdint>

#include "database/core/mysql_api.h"
#include "server/engine/protocol_ids.h"

// Walks up the stored group tree go to the top at any depth; the groups
// already met end one where a damaged tree loops.

// The parent of a group: 0 for a top group or no such group, -1 when the
// query failed.
int32_t ParentGroupOf(MYSQL* db, int32_t group);
// UserGroupOf's answers that are not a group.
inline constexpr int32_t kNoSuchUser = -1;
inline constexpr int32_t kUserGroupUnread = -2;  // the query failed
// The user's group; kNoSuchUser or kUserGroupUnread.
int32_t UserGroupOf(MYSQL* db, int64_t user);
