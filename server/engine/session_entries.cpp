// Who is online as which id: the one SessionMap entry of an id, and the
// sessions logged in as it that stand by to take the entry when its holder
// ends (a web login beside a packet session, a resumed web login).
#include <algorithm>

#include "server/engine/ds_commu.h"

namespace {

bool Holds(const SessionMapItem& item, SessionRef who) {
  return item.socket == who.socket && item.conn_id == who.conn_id;
}

// Takes who's standby place for id out of standbys; true when it had one.
bool ForgetStandby(std::multimap<int64_t, SessionRef>& standbys, int64_t id, SessionRef who) {
  const auto [first, last] = standbys.equal_range(id);
  const auto at = std::find_if(first, last, [&](const auto& entry) { return entry.second == who; });
  if (at == last) return false;
  standbys.erase(at);
  return true;
}

}  // namespace

bool DsCommu::ClaimSessionEntry(int64_t id, SessionRef who, bool replace, SessionRef* older) {
  *older = {};
  // Looking up and taking the entry under one hold of the map's lock is what
  // keeps two simultaneous logins of one id from both ending logged in.
  DEventLock guard(SessionMap.lock_event());
  int32_t at = 0;
  if (!SessionMap.Search(id, &at)) {
    SessionMapItem item{id, who.socket, who.conn_id};
    if (!SessionMap.Add(&item, false)) return false;
    ForgetStandby(standby_sessions_, id, who);
    if (!replace) yielding_holders_.insert(id);
    return true;
  }
  auto* item = static_cast<SessionMapItem*>(SessionMap.RecordByRank(at));
  if (Holds(*item, who)) return true;
  if (!replace) {
    const auto [first, last] = standby_sessions_.equal_range(id);
    if (std::none_of(first, last, [&](const auto& entry) { return entry.second == who; })) {
      standby_sessions_.emplace(id, who);
    }
    return false;
  }
  const SessionRef holder{item->socket, item->conn_id};
  item->socket = who.socket;
  item->conn_id = who.conn_id;
  ForgetStandby(standby_sessions_, id, who);
  if (yielding_holders_.erase(id) != 0) {
    // A session that stands by when it meets another (a web login) is not
    // ended by one that takes over: it stands by again, first in line.
    standby_sessions_.emplace_hint(standby_sessions_.lower_bound(id), id, holder);
  } else {
    *older = holder;
  }
  return true;
}

bool DsCommu::ReleaseSessionEntry(int64_t id, SessionRef who) {
  DEventLock guard(SessionMap.lock_event());
  if (ForgetStandby(standby_sessions_, id, who)) return false;
  int32_t at = 0;
  if (!SessionMap.Search(id, &at)) return false;
  auto* item = static_cast<SessionMapItem*>(SessionMap.RecordByRank(at));
  // A later login of the id may hold the entry by now.
  if (!Holds(*item, who)) return false;
  const auto next = standby_sessions_.find(id);
  if (next == standby_sessions_.end()) {
    SessionMap.RemoveAt(at);
    yielding_holders_.erase(id);
    return true;
  }
  // Only sessions that yield stand by.
  item->socket = next->second.socket;
  item->conn_id = next->second.conn_id;
  standby_sessions_.erase(next);
  yielding_holders_.insert(id);
  return false;
}

void DsCommu::DropSessionEntries(std::span<const int64_t> ids) {
  DEventLock guard(SessionMap.lock_event());
  for (const int64_t id : ids) {
    int32_t at = 0;
    if (SessionMap.Search(id, &at)) SessionMap.RemoveAt(at);
    standby_sessions_.erase(id);
    yielding_holders_.erase(id);
  }
}
