// What a database request may reach, made once by the command frame from
// the session's identity and asked by its handler. The two identities are
// asked for by name, never one in the other's place: the login, whose
// scope an administrator's own commands (the consoles' commands) keep
// whoever it acts for, and the identity acted for (an administrator may act
// for a user with command 149), which a user's own commands follow.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "database/core/group_tree.h"
#include "database/core/mysql_api.h"
#include "server/admin/admin_scope.h"

// One identity's scope with the questions that walk the stored group tree.
class CallerScope : public AdminScope {
 public:
  CallerScope() = default;
  explicit CallerScope(const AdminScope& scope) : AdminScope(scope) {}

  // Whether it may act on this group: any for the system administrator; for
  // an area administrator one of its groups or a group below them, and any
  // with the whole organisation (the commands keep the top, 0, from area
  // administrators themselves).
  bool ReachesGroup(MYSQL* db, int32_t group) const;
  // Whether it may act on this user: any id for the system administrator;
  // for an area administrator an existing user of a group it reaches.
  bool ReachesUser(MYSQL* db, int64_t user) const;
};

// The scopes of the login and of the identity the request acts for.
class RequestScope {
 public:
  RequestScope() = default;
  // chain: the session's group chain (a user's group, then its ancestors);
  // record: the login's area administrator record (AreaAdminRec).
  RequestScope(const AdminScope& acting, const AdminScope& login, std::span<const int32_t> chain,
               std::span<const uint8_t> record = {});

  // The login: for the commands only administrators send.
  const CallerScope& login() const { return login_; }
  // Whom the commands act for: for a user's own commands.
  const CallerScope& acting() const { return acting_; }
  // The area administrator's record while the request acts as that area
  // administrator, else empty: the shared library's and the favourites'
  // folders it opens are listed there.
  std::span<const uint8_t> area_record() const { return area_record_; }
  // A user's group, then its ancestors; 0 after the last.
  std::span<const int32_t, kGroupChainSize> chain() const { return chain_; }

  // Whether the tree of map objects of owner (with its totals and its
  // attachment lists) lies within reach at all; the owner's shares still
  // decide what of it. An area administrator's login bounds the trees to
  // the users of its groups, whether it asks as itself or acts for a user
  // (whose friends may lie outside them); users and the system
  // administrator are bounded by the shares alone.
  bool ReadsTreeOf(MYSQL* db, int64_t owner) const;
  // Whether it may bind, see or list a GPS device bound to user: the
  // login's scope decides, whoever the session acts for.
  bool BindsDeviceOf(MYSQL* db, int64_t user) const { return login_.ReachesUser(db, user); }
  // Whether the session may act for target (command 149): its own login,
  // any id for the system administrator, a user of its groups for an area
  // administrator.
  bool MayActFor(MYSQL* db, int64_t target) const;

 private:
  CallerScope acting_;
  CallerScope login_;
  std::array<int32_t, kGroupChainSize> chain_{};
  std::vector<uint8_t> area_record_;
};
