// The engine's tables: client slots, readiness interest, event lists and the
// scans over all sessions.
#include "server/engine/ds_commu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/sys/debug_log.h"
#include "foundation/sys/random.h"
#include "objects/geo/polygon.h"
#include "platform/net/socket.h"
#include "platform/threads/thread.h"
#include "server/admin/admin_scope.h"
#include "server/engine/conn_log.h"
#include "server/web/ws_server.h"

DsCommu g_dsCommu;

DsCommu::DsCommu()
    : clock_(&SystemClock()), upper_(&NoUpperServices()), web_(std::make_unique<WsServer>(*this)) {
  offline_users_.reserve(kOfflineQueueSize);
  budget_.SetWake([this] { manager_wake_.Set(); });
  g_Random.MixClock(static_cast<uint32_t>(WallSeconds()), true);
}

DsCommu::~DsCommu() {
  StopService(1000);
  // A thread that outlasted the budget is woken already: it is joined, without
  // a bound, before anything it uses goes.
  StopService(INT32_MAX);
  web_->Stop(UINT32_MAX);  // a websocket thread still ending uses the table
  ClearCheckinAreas();
}

void DsCommu::ClearCheckinAreas() {
  DEventLock guard(CheckinAreaTable.lock_event());
  for (int32_t i = 0; i < CheckinAreaTable.count(); ++i) {
    auto* area = static_cast<CheckinArea*>(CheckinAreaTable.RecordAt(i));
    if (area->polygon != nullptr) {
      area->polygon->Clear();
      delete area->polygon;
      area->polygon = nullptr;
    }
  }
  while (CheckinAreaTable.count() > 0) CheckinAreaTable.RemoveAt(CheckinAreaTable.count() - 1);
}

void DsCommu::MarkOnlineUsers(uint8_t* items, int32_t count) {
  if (items == nullptr || count <= 0) return;
  VisitSessions([&](DsConnect& conn) {
    const int64_t id = conn.m_Identity.session_id;
    if (id == 0) return;
    for (int32_t k = 0; k < count; ++k) {
      uint8_t* item = items + static_cast<size_t>(k) * kUserRecSize;
      if (LoadI32(item) == id) {
        item[kUserRecOnlineOffset] = 1;
        break;
      }
    }
  });
}

void DsCommu::Configure(const DsEngineConfig& config) {
  config_ = config;
  if (config_.client_table_size == 0) config_.client_table_size = DM_CLIENT_HASH_SIZE;
  clock_ = config_.clock != nullptr ? config_.clock : &SystemClock();
  m_LoginGuard.Configure(config_.login_guard, clock_);
}

void DsCommu::SetUpperServices(DsUpperServices* services) {
  upper_ = services != nullptr ? services : &NoUpperServices();
}

void DsCommu::InitClientTable() {
  // Only while stopped: no thread may hold a slot or a session.
  if (IsRunning()) StopService(1000);
  web_->Stop(UINT32_MAX);  // a websocket thread still ending uses the old table
  table_size_ = config_.client_table_size;
  pCliHash = std::make_unique<ClientSlot[]>(table_size_);
  interest_.assign(table_size_, Interest{});
  if (EpollCreate(static_cast<int32_t>(table_size_)) < 0) {
    PrintLog(1, "Error,CPublicVar::Init,EpollCreate,%d", -1);
  }
  budget_.Reset(loops_.size(), table_size_);
}

void DsCommu::AttachSession(DsConnect& session) { session.AttachBudget(budget_, SlotOf(session.m_hSocket)); }

ClientLock DsCommu::LockClient(int32_t socket) {
  DsConnect* conn = FindLocked(socket);
  return conn != nullptr ? ClientLock(pCliHash[SlotOf(socket)].lock, conn) : ClientLock();
}

ClientLock DsCommu::LockClient(int32_t socket, int32_t conn_id) {
  ClientLock held = LockClient(socket);
  if (held && held->m_iConnId != conn_id) return {};
  return held;
}

DsConnect* DsCommu::FindLocked(int32_t socket) {
  if (!pCliHash) return nullptr;
  ClientSlot& slot = pCliHash[SlotOf(socket)];
  slot.lock.Wait();
  DsConnect* conn = slot.conn.load(std::memory_order_relaxed);
  // Another socket number with the same slot does not reach this session.
  if (conn != nullptr && slot.closing == 0 && conn->m_hSocket == socket) return conn;
  slot.lock.Set();
  return nullptr;
}

bool DsCommu::HasSession(int32_t socket, int32_t conn_id) { return static_cast<bool>(LockClient(socket, conn_id)); }

void DsCommu::UnlockSlot(int32_t socket) {
  if (pCliHash) pCliHash[SlotOf(socket)].lock.Set();
}

DsConnect* DsCommu::RelockSlot(int32_t socket, int32_t conn_id) {
  ClientSlot& slot = pCliHash[SlotOf(socket)];
  slot.lock.Wait();
  DsConnect* conn = slot.conn.load(std::memory_order_relaxed);
  if (conn != nullptr && slot.closing == 0 && conn->m_hSocket == socket && conn->m_iConnId == conn_id) {
    return conn;
  }
  return nullptr;
}

void DsCommu::ForEachSession(const std::function<void(DsConnect&)>& look) { VisitSessions(look); }

DsCommu::NotLoggedInRoom DsCommu::CountNotLoggedInLocked(uint32_t peer_addr, bool web) {
  auto known = not_logged_in_.find(peer_addr);
  if (config_.max_not_logged_in_per_address <= 0 ||
      (known != not_logged_in_.end() && known->second >= config_.max_not_logged_in_per_address)) {
    return NotLoggedInRoom::kAddressFull;
  }
  // Clients without a login hold at most a share of the slots: the rest
  // stays for sessions that have logged in.
  const int32_t share =
      std::max(1, static_cast<int32_t>(int64_t{slot_capacity_} * config_.not_logged_in_slot_percent / 100));
  if (not_logged_in_total_ >= share) return NotLoggedInRoom::kShareFull;
  // The web door leaves the last of them to the TCP door, so that an
  // administrator can still log in while web connections that cannot be
  // ended for it (plain HTTP ones) hold the rest.
  if (web && not_logged_in_web_ >= share - std::min(config_.reserved_tcp_slots, share / 2)) {
    return NotLoggedInRoom::kWebShareFull;
  }
  AddNotLoggedInLocked(peer_addr, web);
  return NotLoggedInRoom::kCounted;
}

uint32_t DsCommu::BusiestNotLoggedInAddress() const {
  uint32_t busiest = 0;
  int32_t most = 0;
  for (const auto& [addr, count] : not_logged_in_) {
    if (count > most) {
      most = count;
      busiest = addr;
    }
  }
  return busiest;
}

bool DsCommu::CountNotLoggedIn(uint32_t peer_addr, bool web) {
  // Each try that finds its choice gone lost it to another accept, which
  // took that room: a few tries are enough at two doors.
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    uint32_t busiest = 0;
    {
      std::lock_guard<std::mutex> guard(not_logged_in_mutex_);
      const NotLoggedInRoom room = CountNotLoggedInLocked(peer_addr, web);
      if (room == NotLoggedInRoom::kCounted || room == NotLoggedInRoom::kAddressFull) {
        return room == NotLoggedInRoom::kCounted;
      }
      busiest = BusiestNotLoggedInAddress();
    }
    const GiveWay given = GiveWayToNew(busiest, peer_addr, web);
    if (given != GiveWay::kGone) return given == GiveWay::kTaken;
  }
  return false;
}

DsCommu::GiveWay DsCommu::GiveWayToNew(uint32_t busiest, uint32_t peer_addr, bool web) {
  struct Oldest {
    int32_t socket = 0;
    int32_t conn_id = 0;
    uint64_t connect_ms = UINT64_MAX;
  };
  // The oldest of the busiest address and of any, of either door and of the
  // web door alone (what the web door's part can give way with).
  Oldest of_busiest, of_any, web_of_busiest, web_of_any;
  VisitSessions([&](DsConnect& conn) {
    if (!conn.m_bCountedNotLoggedIn) return;
    const bool web_session = conn.IsWebsocket();
    for (Oldest* o : {&of_busiest, &of_any, &web_of_busiest, &web_of_any}) {
      if ((o == &of_busiest || o == &web_of_busiest) && conn.m_nPeerAddr != busiest) continue;
      if ((o == &web_of_busiest || o == &web_of_any) && !web_session) continue;
      if (conn.m_tConnectMs < o->connect_ms) *o = {conn.m_hSocket, conn.m_iConnId, conn.m_tConnectMs};
    }
  });
  // Another address gives way only when the busiest has no session to end
  // (its connections are all web ones still on their first request).
  const Oldest& first = of_busiest.socket != 0 ? of_busiest : of_any;
  GiveWay result = first.socket != 0 ? PassCount(first.socket, first.conn_id, peer_addr, web) : GiveWay::kNone;
  if (result == GiveWay::kWebDoorFull) {
    // That was a TCP one, and the web door's part is full: a web one may do.
    const Oldest& web_first = web_of_busiest.socket != 0 ? web_of_busiest : web_of_any;
    result = web_first.socket != 0 ? PassCount(web_first.socket, web_first.conn_id, peer_addr, web) : GiveWay::kNone;
  }
  return result == GiveWay::kWebDoorFull ? GiveWay::kNone : result;
}

DsCommu::GiveWay DsCommu::PassCount(int32_t socket, int32_t conn_id, uint32_t peer_addr, bool web) {
  const ClientLock conn = LockClient(socket, conn_id);
  // Ended or logged in since it was chosen: the caller chooses again.
  if (!conn || !conn->m_bCountedNotLoggedIn) return GiveWay::kGone;
  const uint32_t addr = conn->m_nPeerAddr;
  const bool web_session = conn->IsWebsocket();
  {
    // Its count passes to the new connection in one step, so that no other
    // accept takes the room it frees.
    std::lock_guard<std::mutex> guard(not_logged_in_mutex_);
    UncountNotLoggedInLocked(addr, web_session);
    const NotLoggedInRoom room = CountNotLoggedInLocked(peer_addr, web);
    if (room != NotLoggedInRoom::kCounted) {
      AddNotLoggedInLocked(addr, web_session);
      return room == NotLoggedInRoom::kWebShareFull ? GiveWay::kWebDoorFull : GiveWay::kNone;
    }
  }
  conn->m_bCountedNotLoggedIn = false;
  if (ConnLogAllowed()) {
    char ip[16];
    FormatIpv4Net(addr, ip);
    PrintLog(1, "DsCommu::CountNotLoggedIn,clients without a login hold their share of the slots: ended the oldest,%s,fd=%d",
             ip, socket);
  }
  conn->Close(true);
  return GiveWay::kTaken;
}

void DsCommu::AddNotLoggedInLocked(uint32_t peer_addr, bool web) {
  ++not_logged_in_[peer_addr];
  ++not_logged_in_total_;
  if (web) ++not_logged_in_web_;
}

void DsCommu::UncountNotLoggedInLocked(uint32_t peer_addr, bool web) {
  auto it = not_logged_in_.find(peer_addr);
  if (it == not_logged_in_.end()) return;
  --not_logged_in_total_;
  if (web) --not_logged_in_web_;
  if (--it->second <= 0) not_logged_in_.erase(it);
}

void DsCommu::ForgetNotLoggedInAddress(uint32_t peer_addr, bool web) {
  std::lock_guard<std::mutex> guard(not_logged_in_mutex_);
  UncountNotLoggedInLocked(peer_addr, web);
}

int32_t DsCommu::NotLoggedInTotal() {
  std::lock_guard<std::mutex> guard(not_logged_in_mutex_);
  return not_logged_in_total_;
}

void DsCommu::ForgetNotLoggedIn(DsConnect& session) {
  if (!session.m_bCountedNotLoggedIn) return;
  session.m_bCountedNotLoggedIn = false;
  ForgetNotLoggedInAddress(session.m_nPeerAddr, session.IsWebsocket());
}

bool DsCommu::AdoptSession(DsConnect* session) {
  if (!pCliHash || !IsRunning()) return false;
  ClientSlot& slot = pCliHash[SlotOf(session->m_hSocket)];
  DEventLock guard(slot.lock);
  if (slot.conn.load(std::memory_order_relaxed) != nullptr) return false;
  slot.conn.store(session, std::memory_order_release);
  AttachSession(*session);  // what it holds counts against every session's budget
  slot.closing = 0;
  return true;
}

void DsCommu::DeleteSession(DsConnect* session) {
  ClientSlot& slot = pCliHash[SlotOf(session->m_hSocket)];
  if (slot.conn.load(std::memory_order_relaxed) == session) {
    slot.conn.store(nullptr, std::memory_order_release);
    slot.closing = 0;
  }
  delete session;
}

thread_local const DsCommu::DealLoop* DsCommu::t_current_loop_ = nullptr;

EventList* DsCommu::ListOf(int type) {
  switch (type) {
    case kEventSend: return &lists_[0];
    case kEventDb: return &lists_[1];
    case kEventGps: return &lists_[2];
    default: return nullptr;
  }
}

bool DsCommu::AddEvent(int type, int32_t socket, int32_t conn_id) {
  EventList* list = nullptr;
  DealLoop* loop = nullptr;
  if (type == kEventCmd) {
    if (loops_.empty()) return false;
    loop = &LoopOf(socket);
    list = &loop->deals;
  } else {
    list = ListOf(type);
  }
  if (list == nullptr) return false;
  if (!list->Add({socket, conn_id}, kEventListLimit)) {
    PrintLog(1, "DsCommu::AddEvent,Error,pol->nList>DM_CLIENT_HASH_SIZE*2");
    return false;
  }
  if (loop != nullptr && t_current_loop_ != loop) loop->readiness.Wake();
  // The database workers take the GPS link's packets between requests; one
  // waiting for a request looks at the GPS list when woken with nothing.
  if (type == kEventGps) ListOf(kEventDb)->Nudge();
  return true;
}

void DsCommu::NudgeTakers(int type, int count) {
  if (EventList* list = ListOf(type)) list->Nudge(count);
}

EventEntry DsCommu::GetEvent(int type) {
  if (type == kEventCmd) {
    for (auto& loop : loops_) {
      EventEntry e = loop->deals.Take();
      if (e.socket != 0) return e;
    }
    return {};
  }
  EventList* list = ListOf(type);
  return list != nullptr ? list->Take() : EventEntry{};
}

EventEntry DsCommu::WaitEvent(int type, int64_t timeout_ms) {
  EventList* list = ListOf(type);
  if (list == nullptr || !IsRunning()) return {};
  return list->WaitTake(timeout_ms);
}

int32_t DsCommu::EpollCreate(int32_t /*size*/) {
  const uint32_t n = config_.DealLoops();
  loops_.clear();
  for (uint32_t i = 0; i < n; ++i) {
    loops_.push_back(std::make_unique<DealLoop>());
    loops_.back()->index = i;
  }
  for (auto& loop : loops_) {
    if (!loop->readiness.ok()) return -1;
  }
  return 0;
}

int32_t DsCommu::EpollCtl(int op, int32_t socket, uint32_t events) {
  if (loops_.empty() || interest_.empty()) return 0;
  EpollSet& readiness = LoopOf(socket).readiness;
  Interest& entry = interest_[SlotOf(socket)];
  if (entry.socket != socket) {
    // A new socket in the slot: take the connection id of its session.
    entry = Interest{};
    entry.socket = socket;
  }
  if (op == kEpollNone) return 0;
  if (op == kEpollAdd) {
    entry.flags |= events & (kEpollRead | kEpollWrite);
  } else {
    entry.flags &= ~events;
  }
  DsConnect* conn = pCliHash[SlotOf(socket)].conn.load(std::memory_order_relaxed);
  if (conn != nullptr && conn->m_hSocket == socket) entry.conn_id = conn->m_iConnId;
  const uint64_t tag = (static_cast<uint64_t>(static_cast<uint32_t>(entry.conn_id)) << 32) |
                       static_cast<uint32_t>(socket);
  if (entry.flags == 0) {
    // Out of the set altogether: a hung-up socket would otherwise be
    // reported for ever.
    if (entry.registered) readiness.Remove(socket);
    entry.registered = false;
  } else if (entry.registered) {
    readiness.Modify(socket, entry.flags, tag);
  } else {
    entry.registered = readiness.Add(socket, entry.flags, tag);
  }
  return 0;
}

void DsCommu::PushOfflineId(int64_t user_id, std::span<const int32_t> groups) {
  OfflineUser user;
  user.user_id = user_id;
  std::copy_n(groups.begin(), std::min(groups.size(), std::size(user.groups)), user.groups);
  PushPresence(user);
}

void DsCommu::PushOnlineId(int64_t user_id, int32_t except_socket, std::span<const int32_t> groups) {
  OfflineUser user;
  user.user_id = user_id;
  std::copy_n(groups.begin(), std::min(groups.size(), std::size(user.groups)), user.groups);
  user.online = 1;
  user.except_socket = except_socket;
  PushPresence(user);
}

void DsCommu::PushPresence(const OfflineUser& notice) {
  std::lock_guard<std::mutex> guard(offline_mutex_);
  if (offline_users_.size() < kOfflineQueueSize) offline_users_.push_back(notice);
}

bool DsCommu::HasSessionEntry(int64_t user_id) {
  DEventLock guard(SessionMap.lock_event());
  int32_t at = 0;
  return SessionMap.Search(user_id, &at);
}

void DsCommu::BroadcastOffline(int32_t except_socket, int64_t user_id, uint8_t online,
                               std::span<const int32_t> groups) {
  uint8_t body[32] = {};
  StoreI64(body, user_id);
  body[8] = online;
  VisitSessions([&](DsConnect& conn) {
    if (conn.m_hSocket == except_socket) return;
    // A user session whose account was deleted under it keeps its socket
    // but is nobody's: it hears of no one until it logs in again.
    bool hears = conn.ConnectionType == kConnUser && (conn.m_Identity.user_id != 0 || !conn.m_bAccountEnded);
    // An administrator session that was ended (replaced, its record deleted
    // or no longer admitting it) keeps its type but has no identity any more.
    if (conn.IsLoggedInAdmin()) hears = AdminScope::LoginOf(conn).HearsOfUser(user_id, groups);
    if (hears) conn.SendCmd(1, 0, 732, 0, sizeof(body), body, 0);
  });
}

void DsCommu::SendToAdmins(int flags, int cmd, int value, int length, const void* data) {
  VisitSessions([&](DsConnect& conn) {
    if (conn.IsLoggedInAdmin()) conn.SendCmd(flags, 0, cmd, value, length, data, 0);
  });
}

int32_t DsCommu::CountSessions() {
  int32_t n = 0;
  for (uint32_t i = 0; pCliHash && i < table_size_; ++i) {
    if (pCliHash[i].conn.load(std::memory_order_acquire) != nullptr) ++n;
  }
  return n;
}

int32_t DsCommuBind(int32_t tries, uint16_t port, uint32_t retry_ms) {
  int fd = SocketCreateTcp();
  if (fd < 0) {
    PrintLog(1, "DsCommuBind: Error,socket create failed");
    return -1;
  }
  if (!SocketSetReuseAddr(fd)) {
    SocketClose(fd);
    PrintLog(1, "DsCommuBind: Error,setsockopt failed");
    return -1;
  }
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (SocketBindAny(fd, port)) return fd;
    SleepMs(retry_ms);
  }
  SocketClose(fd);
  return -2;
}
