/*
 * Copies an identity's rights and groups out of its record, then answers from that copy alone whom
 * it reaches. The system administrator passes the reach tests outright; an area administrator
 * needs a matching group.
 */
#include "server/admin/admin_scope.h"

#include <algorithm>

#include "foundation/codec/bytes.h"
#include "server/session/ds_connect.h"

AdminScope AdminScope::Of(int64_t id, std::span<const uint8_t> rec) {
  AdminScope scope;
  scope.id_ = id;
  if (!scope.area_admin() || rec.size() < kAreaAdminRecSize) return scope;
  scope.rights_ = AreaAdminRights(rec);
  // A stored count of 250 becomes 100 and -1 becomes 0. The loop then stays inside groups_ and
  // ends at 220 + 4 * 100 = 620, where the count itself lies.
  const int32_t count = std::clamp(LoadI32(rec.data() + kAreaAdminGroupCountOffset), 0, kAreaAdminMaxGroups);
  scope.group_count_ = static_cast<size_t>(count);
  for (size_t i = 0; i < scope.group_count_; ++i) {
    scope.groups_[i] = LoadI32(rec.data() + kAreaAdminGroupsOffset + 4 * i);
  }
  return scope;
}

AdminScope AdminScope::LoginOf(const DsConnect& session) { return Of(session.AdminLoginId(), session.m_AreaAdminRec); }

bool AdminScope::NamesOneOf(std::span<const int32_t> chain) const {
  const std::span<const int32_t> named = groups();
  return std::any_of(chain.begin(), chain.end(), [&](int32_t g) {
    // A 0 in the chain matches nothing, even when the record names 0.
    return g > 0 && std::find(named.begin(), named.end(), g) != named.end();
  });
}

bool AdminScope::HearsOfGroup(std::span<const int32_t> chain) const {
  if (system_admin()) return true;
  return area_admin() && (whole_organisation() || NamesOneOf(chain));
}

bool AdminScope::HearsOfGroup(std::span<const int32_t> chain, AreaRight right) const {
  return system_admin() || (HasRight(right) && HearsOfGroup(chain));
}

bool AdminScope::HearsOfUser(int64_t user, std::span<const int32_t> chain) const {
  if (system_admin()) return true;
  return user >= kFirstUserId && HearsOfGroup(chain);
}
