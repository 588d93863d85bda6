// The organisation's groups as the user directory's commands read them: the
// group list narrowed to what an area administrator (the groups its record
// names and what lies below them) or a user (what its root groups let it
// see) may see, group chains, and the users below a group. Whether a
// request reaches a user or a group is its scope's to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "database/core/group_tree.h"
#include "database/core/mysql_api.h"
#include "server/admin/admin_scope.h"

// GroupRec, the 80-byte organisation-group record.
inline constexpr size_t kGroupRecSize = 80;
inline constexpr size_t kGroupRecInRootOffset = 40;
// UserRec, the 128-byte user record of the lists.
inline constexpr size_t kUserRecordSize = 128;
inline constexpr size_t kUserPasswdOffset = 40;
inline constexpr size_t kUserPasswdSize = 20;

struct GroupRow {
  int32_t id = 0;
  int32_t parent = 0;
  std::vector<uint8_t> rec;  // the 80-byte GroupRec
};

// All groups ordered by parent, then name; false when the query failed.
bool GetGroup(MYSQL* db, std::vector<GroupRow>* out);
// Narrows to the subtrees of the administrator's allowed groups.
void FilterGroupsByAllowed(std::vector<GroupRow>* groups, const AdminScope& caller);
// Narrows to what user may see under its root groups: 1 when it has some,
// 0 when it has none (the list stays whole), -1 when they could not be read
// (the list is left as it was and must not be shown).
int FilterGroupsByRoot(MYSQL* db, int64_t user, std::vector<GroupRow>* groups);
// The list an area administrator sees of the groups (125 and 127).
void FilterGroupsForArea(std::vector<GroupRow>* groups, const AdminScope& caller);

// The user's group, then its ancestors, at most ten (a loop in the stored
// tree ends there too); 0 after the last.
void ReadGroupChain(MYSQL* db, int32_t group, int32_t chain[kGroupChainSize]);
// The users of a group and of all groups below it, at most max of them;
// false when the groups or users could not be read.
bool CollectGroupUsers(MYSQL* db, int32_t group, size_t max, std::vector<int64_t>* out);
