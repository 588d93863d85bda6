// Whose events and which sites a check-in request concerns: the users of a
// group or of an administrator's scope, the sites below a folder, and the
// entries an area administrator owns.
#include <set>

#include "database/commands/checkin/checkin.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "server/admin/admin_rights.h"

namespace {

// Folders below one site folder that a request walks at most (a stored
// tree with a loop must not keep a worker).
constexpr size_t kMaxFolderWalk = 100000;
// Users of one group (with its subgroups) that a scope takes.
constexpr size_t kMaxGroupUsers = 100000;

// The users of these groups and all their subgroups.
bool CollectUsersOfGroups(MYSQL* db, std::span<const int32_t> groups, std::vector<int64_t>* ids) {
  for (const int32_t group : groups) {
    std::vector<int64_t> users;
    // The limit applies to each group, not to the sum. A failure stops the loop but leaves the
    // users of earlier groups in *ids, and a user found through two groups is listed twice.
    if (!CollectGroupUsers(db, group, kMaxGroupUsers, &users)) return false;
    ids->insert(ids->end(), users.begin(), users.end());
  }
  return true;
}

}  // namespace

// False means that no user filter applies; true means that only the users in *ids count, and an
// empty list then means nobody. AppendFilters depends on this difference: taking an empty list for
// "no filter" would stretch a delete to everybody's events.
bool GetScopeUserIds(MYSQL* db, const uint8_t* req, const CallerScope& caller, std::vector<int64_t>* ids) {
  ids->clear();
  const int64_t id = LoadI64(req);
  if (id != 0) {
    // One field carries both kinds of id: 12 is looked up as group 12, 9000 and above as a user. A
    // target outside the caller's reach adds nothing, so the request matches nobody.
    if (id < 9000) {
      const int32_t group = static_cast<int32_t>(id);
      if (caller.ReachesGroup(db, group)) CollectUsersOfGroups(db, std::span<const int32_t>(&group, 1), ids);
    } else if (caller.ReachesUser(db, id)) {
      ids->push_back(id);
    }
    return true;
  }
  return ReachedUsers(db, caller, ids);
}

// Returns as GetScopeUserIds does: false for a system administrator or one of the whole
// organisation, true with nothing added for a caller who is no administrator. It appends to *ids
// without clearing, so the caller passes an empty list.
bool ReachedUsers(MYSQL* db, const CallerScope& caller, std::vector<int64_t>* ids) {
  if (caller.system_admin()) return false;
  if (!caller.area_admin()) return true;
  if (caller.whole_organisation()) return false;
  if (!caller.groups().empty()) CollectUsersOfGroups(db, caller.groups(), ids);
  return true;
}

// Walks the tree with an explicit stack instead of recursion, so deep nesting costs no call stack.
// Rows with a positive type are sites and are collected; the others are folders and are queued.
void CollectCheckinSites(MYSQL* db, int64_t folder, std::vector<int64_t>* sites) {
  std::vector<int64_t> pending{folder};
  std::set<int64_t> seen{folder};
  // The limit is tested between folders, so the children of the last folder read may carry the
  // count past it.
  while (!pending.empty() && seen.size() <= kMaxFolderWalk) {
    const int64_t parent = pending.back();
    pending.pop_back();
    std::string sql = "select id,type from checkin_point where pid=";
    AppendSqlInt(sql, parent);
    ForEachRow(db, sql, [&](MYSQL_ROW row) {
      const int64_t id = ColInt(row, 0);
      if (ColInt(row, 1) > 0) {
        sites->push_back(id);
      } else if (seen.insert(id).second) {
        pending.push_back(id);
      }
    });
  }
}

// A site of zero or less means everywhere: *sql stays as it is and the result is true. False means
// that the folder holds no site, and the caller must then skip the statement, because no condition
// was added.
bool AppendCpidFilter(MYSQL* db, const uint8_t* req, std::string* sql) {
  const int64_t site = LoadI64(req + 8);
  if (site <= 0) return true;
  std::string query = "select type from checkin_point where id=";
  AppendSqlInt(query, site);
  std::vector<int64_t> sites;
  // A positive type marks a single site; anything else is walked as a folder.
  if (DoAndGetSqlInt(db, query) > 0) {
    sites.push_back(site);
  } else {
    CollectCheckinSites(db, site, &sites);
  }
  if (sites.empty()) return false;
  if (sites.size() == 1) {
    *sql += " and cpid = ";
    AppendSqlInt(*sql, sites[0]);
  } else {
    *sql += " and cpid in" + SqlIdList(sites);
  }
  return true;
}

void AppendUserFilter(std::string* sql, std::span<const int64_t> ids, size_t max) {
  // No ids means no condition, hence no restriction, so callers have to deal with an empty scope
  // before they come here.
  if (ids.empty()) return;
  // Ids beyond max are left out of the statement, which bounds its length.
  const std::vector<int64_t> taken(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), max)));
  *sql += " and userid in" + SqlIdList(taken);
}

bool OwnsCheckinPoint(MYSQL* db, const CallerScope& caller, int64_t id) {
  if (caller.system_admin()) return true;
  if (!caller.area_admin()) return false;
  std::string sql = "select adminid from checkin_point where id=";
  AppendSqlInt(sql, id);
  // An id without a row keeps -1, so a missing entry is not mistaken for one whose adminid is 0. A
  // failed query also denies ownership.
  int64_t owner = -1;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { owner = ColInt(row, 0); }) < 0) return false;
  return owner == caller.id();
}

// A system administrator gets the list back unchanged, including ids that do not exist. An area
// administrator gets only ids with a matching row, in the order the database returns them.
std::vector<int64_t> OwnedCheckinPoints(MYSQL* db, const CallerScope& caller, std::span<const int64_t> ids) {
  // The test for an empty list also keeps an empty "in" list out of the SQL below.
  if (caller.system_admin() || ids.empty()) return {ids.begin(), ids.end()};
  std::vector<int64_t> owned;
  if (!caller.area_admin()) return owned;
  std::string sql = "select id from checkin_point where adminid=";
  AppendSqlInt(sql, caller.id());
  sql += " and id in" + SqlIdList(std::vector<int64_t>(ids.begin(), ids.end()));
  ForEachRow(db, sql, [&](MYSQL_ROW row) { owned.push_back(ColInt(row, 0)); });
  return owned;
}
