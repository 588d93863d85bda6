// What the administrator consoles are told of users and groups. Each part
// of such a packet concerns a user or a group; the system administrator
// hears every part, an area administrator only those about its groups and
// what lies below them, and the console that asked always hears its answer
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "database/core/db_host.h"
#include "database/core/mysql_api.h"


// The group and its ancestors (a walk bounded as the scope checks bound it);
// empty for no group or a group that cannot be read.
std::vector<int32_t> GroupChainOf(MYSQL* db, int32_t group);
// GroupChainOf read once per group within one request: the users or groups
// of a long list mostly share their ancestors.
class GroupChains {
 public:
  explicit GroupChains(MYSQL* db) : db_(db) {}
  const std::vector<int32_t>& Of(int32_t group);
  // The chain of the user's group.
  const std::vector<int32_t>& OfUser(int64_t user);

 private:
  MYSQL* db_;
  std::unordered_map<int32_t, std::vector<int32_t>> chains_;
};

// A user as the consoles' scope sees it, read before a push about what the
// user did: an area administrator hears of it only when its groups cover
// the user's.
struct UserGroupChain {
  int64_t user = 0;            // 0: no such user, or it could not be read
  std::vector<int32_t> chain;  // the user's group and its ancestors
};
UserGroupChain UserGroupChainOf(MYSQL* db, int64_t user);

// Sends cmd to every logged-in administrator session that pick lets
// through (true); pick may narrow the body, which starts as whole, for that
// session. The caller holds no slot lock.
using AdminPick = std::function<bool(const AdminListener& admin, std::span<const uint8_t>* body)>;
void SendToAdminsPicked(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> whole,
                        const AdminPick& pick);

// Sends cmd to every logged-in administrator session that may hear of the
// user. The caller holds no slot lock.
void SendToAdminsHearingOf(const UserGroupChain& user, int flags, uint16_t cmd, uint32_t value,
                           std::span<const uint8_t> body);

class ScopedBroadcast {
 public:
  // A part of the body about what lies in groups (a chain, or several).
  void Add(std::vector<int32_t> groups, std::span<const uint8_t> part);
  // Sends cmd to every logged-in administrator session with the parts it
  // may see (area administrators that may see none get nothing), and to the
  // asker its whole answer. The caller holds no slot lock.
  void Send(const DbRequest& asker, int flags, uint16_t cmd, uint32_t value) const;

 private:
  struct Part {
    std::vector<int32_t> groups;
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<uint8_t> body_;
  std::vector<Part> parts_;
};
