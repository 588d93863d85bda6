// Who asks, and what of the user directory it may touch. The system
// administrator reaches everything; an area administrator only the groups
// its record names and what lies below them (found by walking a group's
// ancestors, with a depth bound against loops in the stored tree); users
// only what their root groups let them see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "database/core/group_tree.h"
#include "database/core/mysql_api.h"
#include "server/admin/admin_scope.h"

class DbCmdContext;
class DsCommu;
class DsConnect;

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

// What the handlers copy of the requesting session while its slot is locked.
struct DbCaller {
  int64_t id = 0;
  bool service_admin = false;
  bool area_admin = false;
  int64_t rights = 0;             // an area administrator's rightb
  std::vector<int32_t> groups;    // its allowed organisation groups
  int32_t chain[10] = {};         // a user's group, then its ancestors
  DsCommu* commu = nullptr;
  bool whole_organisation() const { return groups.size() == 1 && groups[0] == 0; }
};
DbCaller ReadCaller(DbCmdContext& ctx);
// The same for a session (slot locked) taken as id: the id the commands act
// for, or its login identity.
DbCaller CallerOf(const DsConnect& session, int64_t id);
// The caller as its login identity, whoever the session acts for: the
// scope of the administrators' own commands, which acting as a user does
// not change.
DbCaller ReadLoginCaller(DbCmdContext& ctx);
// The scope of id with an area administrator's record (AreaAdminRec), for
// no session in particular.
DbCaller AreaCallerOf(int64_t id, std::span<const uint8_t> rec);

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

// True when the caller may act on this group (0 = the top: the system
// administrator only).
bool GroupInScope(MYSQL* db, const DbCaller& caller, int32_t group);
// The user's group, then its ancestors, at most ten (a loop in the stored
// tree ends there too); 0 after the last.
void ReadGroupChain(MYSQL* db, int32_t group, int32_t chain[kGroupChainSize]);
// The users of a group and of all groups below it, at most max of them;
// false when the groups or users could not be read.
bool CollectGroupUsers(MYSQL* db, int32_t group, size_t max, std::vector<int64_t>* out);
// True when the caller may act on this existing user.
bool UserInScope(MYSQL* db, const DbCaller& caller, int64_t user);
// True when an administrator may act on this user: any id for the system
// administrator, an existing user of its scope for an area administrator.
bool AdminMayTouchUser(MYSQL* db, const DbCaller& caller, int64_t user);
// True for administrators (system or area); users get nothing of the
// administrators' commands.
inline bool IsAdministrator(const DbCaller& caller) { return caller.service_admin || caller.area_admin; }
