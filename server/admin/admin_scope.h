// What one identity reaches of the organisation's users and groups: the
// system administrator all of them; an area administrator the organisation
// groups its record names and what lies below them (its one group 0 names
// the whole organisation), with the rights its record grants; a user or a
// session that is nobody no one else. A copy, not a view of the record, so
// it may be asked after the session's slot is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/admin/admin_rights.h"
#include "server/admin/area_rights.h"

class DsConnect;

class AdminScope {
 public:
  AdminScope() = default;  // nobody
  // id with its area administrator's record (AreaAdminRec), which is read
  // only when id is an area administrator's; a short record grants nothing.
  static AdminScope Of(int64_t id, std::span<const uint8_t> rec);
  // The session's login identity: an administrator keeps its own scope
  // whoever it acts for. REQUIRES: slot locked.
  static AdminScope LoginOf(const DsConnect& session);

  int64_t id() const { return id_; }
  bool system_admin() const { return id_ == kSystemAdminId; }
  bool area_admin() const { return IsAreaAdminId(id_); }
  bool administrator() const { return system_admin() || area_admin(); }
  // An area administrator's rights word (0 for anyone else).
  int64_t rights() const { return rights_; }
  bool HasRight(AreaRight right) const { return HasAreaRight(rights_, right); }
  // The groups an area administrator's record names.
  std::span<const int32_t> groups() const { return std::span(groups_).first(group_count_); }
  bool whole_organisation() const { return group_count_ == 1 && groups_[0] == 0; }

  // Whether one of chain's groups is among those its record names (the
  // whole organisation names none of them).
  bool NamesOneOf(std::span<const int32_t> chain) const;
  // Whether it hears of what happens in a group whose chain (the group,
  // then its ancestors) is chain: the system administrator always, an area
  // administrator when it names one of them or has the whole organisation.
  bool HearsOfGroup(std::span<const int32_t> chain) const;
  // The same for news an area administrator hears of only with right.
  bool HearsOfGroup(std::span<const int32_t> chain, AreaRight right) const;
  // Whether it hears of user, whose group chain is chain: the system
  // administrator of anyone, an area administrator of the users (never the
  // administrators) of groups it hears of.
  bool HearsOfUser(int64_t user, std::span<const int32_t> chain) const;

 private:
  int64_t id_ = 0;
  int64_t rights_ = 0;
  size_t group_count_ = 0;
  std::array<int32_t, kAreaAdminMaxGroups> groups_{};
};
