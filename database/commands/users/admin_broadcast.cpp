/*
 * Builds the chain of a group and its ancestors, and uses such chains to decide which
 * administrator sessions receive a packet and how much of it. Both kinds of broadcast end in
 * SendToAdminsPicked, which visits the sessions and lets a callback pass, narrow or skip each one.
 * A ScopedBroadcast is filled part by part first and then sent; sending leaves its parts
 * unchanged.
 */
#include "database/commands/users/admin_broadcast.h"

#include <algorithm>
#include <set>

#include "database/commands/users/user_scope.h"
#include "database/core/db_host.h"

std::vector<int32_t> GroupChainOf(MYSQL* db, int32_t group) {
  std::vector<int32_t> chain;
  std::set<int32_t> seen;
  // The seen set ends the walk when parents form a loop: 7 under 3 under 7 gives {7, 3}.
  while (group > 0 && seen.insert(group).second) {
    chain.push_back(group);
    group = ParentGroupOf(db, group);  // -1 (failed) ends the walk
  }
  return chain;
}

const std::vector<int32_t>& GroupChains::Of(int32_t group) {
  const auto known = chains_.find(group);
  if (known != chains_.end()) return known->second;
  return chains_.emplace(group, GroupChainOf(db_, group)).first->second;
}

const std::vector<int32_t>& GroupChains::OfUser(int64_t user) { return Of(UserGroupOf(db_, user)); }

UserGroupChain UserGroupChainOf(MYSQL* db, int64_t user) {
  UserGroupChain out;
  if (user < kFirstUserId) return out;
  const int32_t group = UserGroupOf(db, user);
  // Group 0 passes this test: the user is then known but has an empty chain.
  if (group < 0) return out;
  out.user = user;
  out.chain = GroupChainOf(db, group);
  return out;
}

void SendToAdminsHearingOf(const UserGroupChain& user, int flags, uint16_t cmd, uint32_t value,
                           std::span<const uint8_t> body) {
  SendToAdminsPicked(flags, cmd, value, body, [&](const AdminListener& admin, std::span<const uint8_t>*) {
    return admin.scope.HearsOfUser(user.user, user.chain);
  });
}

void ScopedBroadcast::Add(std::vector<int32_t> groups, std::span<const uint8_t> part) {
  const size_t begin = body_.size();
  body_.insert(body_.end(), part.begin(), part.end());
  // Offsets rather than pointers mark a part, since body_ may move as it grows: parts of 8 and 4
  // bytes become 0 to 8 and 8 to 12.
  parts_.push_back({std::move(groups), begin, body_.size()});
}

void SendToAdminsPicked(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> whole,
                        const AdminPick& pick) {
  DbHost* host = GetDbHost();
  if (host == nullptr) return;
  host->ForEachAdmin([&](DsConnect* session, const AdminListener& admin) {
    std::span<const uint8_t> body = whole;
    if (pick(admin, &body)) host->SendCmd(session, flags, cmd, value, body);
  });
}

void ScopedBroadcast::Send(const DbRequest& asker, int flags, uint16_t cmd, uint32_t value) const {
  std::vector<uint8_t> seen;
  SendToAdminsPicked(flags, cmd, value, body_, [&](const AdminListener& admin, std::span<const uint8_t>* body) {
    // conn_id must match too, since a descriptor number can be reused by a later connection.
    const bool asked = admin.fd == asker.fd && admin.conn_id == asker.conn_id;
    if (asked || admin.scope.system_admin()) return true;
    seen.clear();
    for (const Part& p : parts_) {
      if (admin.scope.HearsOfGroup(p.groups)) {
        seen.insert(seen.end(), body_.begin() + static_cast<std::ptrdiff_t>(p.begin),
                    body_.begin() + static_cast<std::ptrdiff_t>(p.end));
      }
    }
    *body = seen;
    return !seen.empty();
  });
}
