/*
 * Decides whether a request may touch a group or a user. A user question becomes a group question
 * through UserGroupOf, and ReachesGroup climbs from that group through ParentGroupOf until it
 * meets one of the administrator's groups. RequestScope puts its questions to the login's scope,
 * not to the acting one.
 */
#include "database/core/request_scope.h"

#include <algorithm>
#include <set>

bool CallerScope::ReachesGroup(MYSQL* db, int32_t group) const {
  if (system_admin()) return true;
  if (!area_admin() || groups().empty()) return false;
  if (whole_organisation()) return true;
  const std::span<const int32_t> named = groups();
  std::set<int32_t> seen;
  // With group 5 named and 12 below it, 12 does not match, its parent 5 does. A repeated group or
  // the top, 0, ends the climb with a refusal.
  while (group > 0 && seen.insert(group).second) {
    if (std::find(named.begin(), named.end(), group) != named.end()) return true;
    group = ParentGroupOf(db, group);  // -1 (failed) ends the walk
  }
  return false;
}

bool CallerScope::ReachesUser(MYSQL* db, int64_t user) const {
  if (system_admin()) return true;
  if (!area_admin()) return false;
  const int32_t group = UserGroupOf(db, user);
  // Both negative answers, no such user and a failed query, refuse. A user in group 0 is reached
  // only with the whole organisation.
  return group >= 0 && ReachesGroup(db, group);
}

RequestScope::RequestScope(const AdminScope& acting, const AdminScope& login, std::span<const int32_t> chain,
                           std::span<const uint8_t> record)
    : acting_(acting), login_(login) {
  // A longer chain is cut to the array's size; a shorter one leaves zeros behind it.
  std::copy_n(chain.begin(), std::min(chain.size(), chain_.size()), chain_.begin());
  if (acting_.area_admin()) area_record_.assign(record.begin(), record.end());
}

bool RequestScope::ReadsTreeOf(MYSQL* db, int64_t owner) const {
  return !login_.area_admin() || login_.ReachesUser(db, owner);
}

bool RequestScope::MayActFor(MYSQL* db, int64_t target) const {
  if (target == login_.id() || login_.system_admin()) return true;
  return target >= kFirstUserId && login_.ReachesUser(db, target);
}
