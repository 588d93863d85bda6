/*
 * Loads the organisation's groups and cuts the list down to what a caller may see. GetGroup reads
 * the flat list, ParentsOf turns it into a child-to-parent map, and UnderListed climbs that map
 * for the filters and for CollectGroupUsers. The filters change the list in place and find
 * ancestors only through it, so give them a list that still holds the parents. ReadGroupChain
 * needs no list and asks the database for one parent at a time.
 */
#include "database/commands/users/user_scope.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "database/core/db_dispatch.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/admin/admin_rights.h"
#include "server/admin/area_rights.h"
#include "server/session/ds_connect.h"

namespace {

bool Contains(const std::vector<int32_t>& ids, int32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// True when group or one of its ancestors (through the list) passes test.
template <typename Test>
bool UnderListed(const std::map<int32_t, int32_t>& parents, int32_t group, Test&& test) {
  // Tests group itself first, then each parent: with 7 under 3 under 1, the order is 7, 3, 1. The
  // set ends the climb when stored parents form a loop. A group missing from the map is still
  // tested, but nothing above it is.
  std::set<int32_t> seen;
  while (group > 0 && seen.insert(group).second) {
    if (test(group)) return true;
    auto it = parents.find(group);
    if (it == parents.end()) return false;
    group = it->second;
  }
  return false;
}

std::map<int32_t, int32_t> ParentsOf(const std::vector<GroupRow>& groups) {
  std::map<int32_t, int32_t> parents;
  for (const GroupRow& g : groups) parents[g.id] = g.parent;
  return parents;
}

}  // namespace

bool GetGroup(MYSQL* db, std::vector<GroupRow>* out) {
  out->clear();
  const int n = ForEachRow(db, "select id,parentid,name from ugroup order by parentid,name", [&](MYSQL_ROW row) {
    GroupRow g;
    g.id = ParseIntText(RowText(row, 0));
    g.parent = ParseIntText(RowText(row, 1));
    g.rec.assign(kGroupRecSize, 0);
    StoreI32(g.rec.data(), g.id);
    StoreI32(g.rec.data() + 4, g.parent);
    // At most 31 bytes, so the name keeps a closing zero before the mark at offset 40.
    if (row[2] != nullptr) memcpy(g.rec.data() + 8, row[2], std::min<size_t>(strlen(row[2]), 31));
    out->push_back(std::move(g));
  });
  if (n < 0) {
    PrintLog(1, "DsDbManager::GetGroup,failed(%s)", SqlError(db));
    return false;
  }
  return true;
}

bool CollectGroupUsers(MYSQL* db, int32_t group, size_t max, std::vector<int64_t>* out) {
  out->clear();
  std::vector<GroupRow> groups;
  if (!GetGroup(db, &groups)) return false;
  const std::map<int32_t, int32_t> parents = ParentsOf(groups);
  // The group itself is included even when it has no row of its own.
  std::vector<int32_t> below{group};
  for (const GroupRow& g : groups) {
    if (g.id != group && UnderListed(parents, g.id, [&](int32_t id) { return id == group; })) below.push_back(g.id);
  }
  std::string sql = "select id from user where groupid in" + SqlIdList(below);
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    // Rows past max are read but dropped, and the result does not tell that the list was cut.
    if (out->size() < max) out->push_back(ParseInt64Text(RowText(row, 0)));
  });
  return n >= 0;
}

void FilterGroupsByAllowed(std::vector<GroupRow>* groups, const AdminScope& caller) {
  const std::span<const int32_t> allowed = caller.groups();
  // No allowed groups means nothing is visible; this is tested before whole_organisation.
  if (allowed.empty()) {
    groups->clear();
    return;
  }
  if (caller.whole_organisation()) return;
  // Built before the erasing starts, so removed groups can still be climbed through.
  const std::map<int32_t, int32_t> parents = ParentsOf(*groups);
  std::erase_if(*groups, [&](const GroupRow& g) {
    return !UnderListed(parents, g.id, [&](int32_t id) {
      return std::find(allowed.begin(), allowed.end(), id) != allowed.end();
    });
  });
}

void FilterGroupsForArea(std::vector<GroupRow>* groups, const AdminScope& caller) {
  if (!caller.HasRight(kAreaUsers)) {
    groups->clear();
    return;
  }
  FilterGroupsByAllowed(groups, caller);
}

int FilterGroupsByRoot(MYSQL* db, int64_t user, std::vector<GroupRow>* groups) {
  std::vector<int32_t> roots;
  std::string sql = "select gid from ugroot where uid=";
  AppendSqlInt(sql, user);
  // Roots that cannot be read must not read as none: that shows everything.
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { roots.push_back(ParseIntText(RowText(row, 0))); }) < 0) {
    PrintLog(1, "DsDbManager::FilterGroupsByRoot,failed(%s)", SqlError(db));
    return -1;
  }
  if (roots.empty()) return 0;
  sql = "select groupid from user where id=";
  AppendSqlInt(sql, user);
  const int64_t own_read = DoAndGetSqlInt(db, sql);
  if (own_read < 0) {
    PrintLog(1, "DsDbManager::FilterGroupsByRoot,failed(%s)", SqlError(db));
    return -1;
  }
  const int32_t own = static_cast<int32_t>(own_read);
  const std::map<int32_t, int32_t> parents = ParentsOf(*groups);
  // Groups above a root or above the user's own group stay, unmarked.
  std::vector<int32_t> above;
  for (int32_t start : roots) {
    // The test never accepts, so the climb visits the root and all its listed ancestors and
    // collects them.
    UnderListed(parents, start, [&](int32_t id) { above.push_back(id); return false; });
  }
  UnderListed(parents, own, [&](int32_t id) { above.push_back(id); return false; });
  // Say 2 and 4 lie under 1, and 3 under 2. For root 2 and own group 4, groups 2 and 3 are marked,
  // 1 and 4 stay unmarked, and another group 5 under 1 is removed.
  std::erase_if(*groups, [&](GroupRow& g) {
    if (UnderListed(parents, g.id, [&](int32_t id) { return Contains(roots, id); })) {
      StoreI32(g.rec.data() + kGroupRecInRootOffset, 1);
      return false;
    }
    return !Contains(above, g.id);
  });
  return 1;
}

void ReadGroupChain(MYSQL* db, int32_t group, int32_t chain[kGroupChainSize]) {
  for (int i = 0; i < kGroupChainSize; ++i) chain[i] = 0;
  for (int i = 0; i < kGroupChainSize && group > 0; ++i) {
    chain[i] = group;
    group = ParentGroupOf(db, group);
  }
}
