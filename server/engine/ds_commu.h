// DsCommu: the server's engine. Owns the client table (one slot per socket
// number modulo the table size), the socket-readiness set, the event lists,
// the shared session tables and the engine threads: accept, the
// receive-and-deal loops, send and manager.
//
// Lock order: a client-slot lock may be held while a table or list lock is
// taken; no slot lock is taken while a table or list lock is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/epoll_set.h"
#include "platform/threads/event.h"
#include "server/session/ds_connect.h"
#include "server/engine/client_lock.h"
#include "server/engine/engine_config.h"
#include "server/settings/service_config.h"
#include "server/engine/session_tables.h"
#include "foundation/containers/sort_array.h"
#include "server/engine/event_engine.h"
#include "server/engine/event_list.h"
#include "server/engine/memory_budget.h"
#include "server/engine/protocol_ids.h"
#include "server/settings/engine_settings.h"
#include "server/admin/admin_restart.h"
#include "server/engine/upper_services.h"

class AcceptBackOff;
class ServiceLog;
class WsServer;

// One entry of the client table, on cache lines of its own: neighbouring
// slots belong to other deal loops, whose locking would otherwise collide.
struct alignas(64) ClientSlot {
  // The session, owned by the slot; changed only under lock. Atomic so a scan
  // may skip an empty slot without taking its lock.
  std::atomic<DsConnect*> conn{nullptr};
  int32_t closing = 0;  // non-zero: treated like an empty slot
  DEvent lock;          // guards the session in conn and this slot's readiness interest
};

class DsCommu : public DEventEngine {
 public:
  static constexpr size_t kEventListLimit = 2 * DM_CLIENT_HASH_SIZE;
  static constexpr size_t kOfflineQueueSize = 1000;

  DsCommu();
  ~DsCommu() override;
  DsCommu(const DsCommu&) = delete;
  DsCommu& operator=(const DsCommu&) = delete;

  // Settings for the next start (taken while stopped).
  void Configure(const DsEngineConfig& config);
  const DsEngineConfig& config() const { return config_; }
  void SetUpperServices(DsUpperServices* services);
  DsUpperServices& upper() const { return *upper_; }
  // The websocket/HTTP interface, started and stopped with the engine.
  WsServer& web() const { return *web_; }
  void SetServiceLog(ServiceLog* log) {
    service_log_ = log;
    m_LoginGuard.SetServiceLog(log);
  }
  ServiceLog* service_log() const { return service_log_; }
  Clock& clock() const { return *clock_; }

  // Builds the client table (CPublicVar::Init); called before every start.
  void InitClientTable();
  // Starts the engine threads and, as configured, the services above; false
  // when the listening socket did not come up (nothing else then runs).
  bool StartService();
  // Stops everything, joins every engine thread and closes every client.
  // budget_ms bounds the wait for the accept thread (the join itself is sure:
  // every thread is woken).
  void StopService(int32_t budget_ms);
  // True while the engine runs: every engine thread and database worker loops on it.
  bool IsRunning() const { return run_state_.load() > 0; }
  // The port the engine listens on (after StartService).
  uint16_t ListenPort() const { return listen_port_.load(); }
  uint32_t TableSize() const { return table_size_; }
  uint32_t SlotOf(int32_t socket) const { return static_cast<uint32_t>(socket) % table_size_; }
  // Receive-and-deal loops (after InitClientTable).
  size_t LoopCount() const { return loops_.size(); }
  // Turns given so far by the loop that deals socket's packets (any thread);
  // with a session's m_nDealTurn it tells which sessions went before it.
  uint64_t DealTurns(int32_t socket) const {
    return loops_[static_cast<uint32_t>(socket) % loops_.size()]->turns.load(std::memory_order_acquire);
  }

  // Locks slot socket % size. When the slot holds a session on this socket
  // that is not closing, the guard holds the slot with that session;
  // else it is empty and the slot unlocked.
  ClientLock LockClient(int32_t socket);
  // The same, but only when the session still has conn_id.
  ClientLock LockClient(int32_t socket, int32_t conn_id);
  // True while slot socket holds the session conn_id (not closing); takes
  // and releases the slot lock, so the caller holds no table or list lock.
  bool HasSession(int32_t socket, int32_t conn_id);
  // Empties the slot of a closing session and deletes the session
  // (DsConnect::Close). REQUIRES: slot locked.
  void DeleteSession(DsConnect* session);
  // Puts a session made outside the accept thread (a websocket connection)
  // into the slot of its socket; false when the slot holds a session or the
  // engine does not run (the caller keeps the session).
  bool AdoptSession(DsConnect* session);

  // DEventEngine.
  bool AddEvent(int type, int32_t socket, int32_t conn_id) override;
  EventEntry GetEvent(int type) override;
  int32_t EpollCreate(int32_t size) override;
  int32_t EpollCtl(int op, int32_t socket, uint32_t events) override;
  // Waits up to timeout_ms for an entry of list type (socket 0 when none or stopping).
  EventEntry WaitEvent(int type, int64_t timeout_ms);
  // Lets count waits on list type return with nothing (EventList::Nudge).
  void NudgeTakers(int type, int count);

  // Queues a user id whose session closed, with the user's group and its
  // ancestors, for the manager's offline notice; dropped when 1000 ids wait.
  void PushOfflineId(int64_t user_id, std::span<const int32_t> groups);
  // The same for the online notice of a user that came online outside a
  // login (a resumed web login), to every session but except_socket's.
  void PushOnlineId(int64_t user_id, int32_t except_socket, std::span<const int32_t> groups);
  // True while user_id has a logged-in session's entry in SessionMap.
  bool HasSessionEntry(int64_t user_id);

  // A user is online while any of its sessions is logged in: one session
  // holds the id's SessionMap entry, the others stand by behind it
  // (session_entries.cpp; each takes the map's lock, never a slot lock).
  // Makes who the online session of id: a free entry is taken; another
  // session's entry is taken over when replace is set (that session in
  // *older, unless it claimed without replace: then it stands by again),
  // else who stands by for it. True when who holds the entry.
  bool ClaimSessionEntry(int64_t id, SessionRef who, bool replace, SessionRef* older);
  // who is no longer logged in as id: the entry it held passes to a session
  // standing by, else goes. True when id went offline with it.
  bool ReleaseSessionEntry(int64_t id, SessionRef who);
  // Ends the presence of ids: their entries and the sessions standing by.
  void DropSessionEntries(std::span<const int64_t> ids);
  // Command 732 (user id, online) to every user session but the one on
  // except_socket (-1 excepts none), and to the logged-in administrators
  // that may hear of the user: the system administrator always, an area
  // administrator only when its groups cover one of groups (the user's group
  // and its ancestors; an area administrator's own id is heard of by the
  // system administrator alone). The caller holds no slot lock.
  void BroadcastOffline(int32_t except_socket, int64_t user_id, uint8_t online, std::span<const int32_t> groups);
  // Calls look with every session, each under its slot lock. The caller
  // holds no slot lock.
  void ForEachSession(const std::function<void(DsConnect&)>& look);
  // Restarts asked for by commands; its own thread runs them, so a slow
  // restart stalls no dealing loop. Started with the engine, joined by the stop.
  PendingRestarts m_PendingRestarts;
  // One packet to every logged-in administrator session (a session that was
  // ended or refused keeps its type but not its identity, and hears
  // nothing). The caller holds no slot lock.
  void SendToAdmins(int flags, int cmd, int value, int length, const void* data);

  // Logged-in users (SessionMapItem records) and websocket login tokens
  // (WsSession records); each array carries its own lock.
  DSortArray SessionMap{sizeof(SessionMapItem), 100, true};
  DSortArray m_TokenTable{sizeof(WsSession), 100, false};
  DSortArray CheckinAreaTable{sizeof(CheckinArea), 100, true};
  // Takes every websocket login token that matches out of m_TokenTable.
  void RemoveTokensWhere(const std::function<bool(const WsSession&)>& match);
  // Empties the CheckinAreaTable, freeing every polygon.
  void ClearCheckinAreas();
  // Sets the online flag of each 128-byte user item (count of them) whose
  // user id is the session id of a connected session. The caller holds no
  // slot lock.
  void MarkOnlineUsers(uint8_t* items, int32_t count);

  // Failed logins per peer address, shared by the session and the database
  // workers' login checks.
  LoginGuard m_LoginGuard;
  // Every setting in memory, the service configuration record among them,
  // with the record's online counters and database state.
  DsSettings m_Settings;
  // Raises or lowers one online counter of the record (any thread).
  void CountOnline(int32_t ServiceConfig::*counter, int32_t delta) { m_Settings.CountOnline(counter, delta); }
  // Number of sessions in the table (tests and statistics).
  int32_t CountSessions();
  // Manager rounds done since construction (tests wait on it).
  uint64_t ManagerRounds() const { return manager_rounds_.load(); }
  // Manager rounds that handed free heap memory back to the system.
  uint64_t HeapTrims() const { return heap_trims_.load(); }
  // Received bytes held by all sessions, as allocated.
  int64_t RecvHeldTotal() const { return budget_.Total(BudgetKind::kRecv); }
  // Unsent answers held by all sessions, as allocated.
  int64_t SendHeldTotal() const { return budget_.Total(BudgetKind::kSend); }
  // A session that has sent no login request yet no longer counts against
  // its address (it sent one, or it closed). Idempotent.
  // REQUIRES: slot locked.
  void ForgetNotLoggedIn(DsConnect& session);
  // Counts a new connection of either door (web: the web door's) against
  // its address and against all connections without a login; false when the
  // address has its cap. Connections without a login hold at most a share
  // of the slots, of which the web door's leave the last to the TCP door's:
  // when a door's part is full, the oldest session without a login (of the
  // address that has the most, and of the web door for the web door's part)
  // is ended for the new one, so that a client that logs in at once finds a
  // slot at either door; false when none could be. The caller holds no slot lock.
  bool CountNotLoggedIn(uint32_t peer_addr, bool web = false);
  // Takes back the count of a connection that ends before it is a session.
  void ForgetNotLoggedInAddress(uint32_t peer_addr, bool web = false);
  // Connections counted by CountNotLoggedIn now (tests and statistics).
  int32_t NotLoggedInTotal();

 private:
  struct Interest {
    uint32_t flags = 0;  // kEpollRead | kEpollWrite
    int32_t socket = 0;
    int32_t conn_id = 0;
    bool registered = false;
  };

  EventList* ListOf(int type);
  // A slot's lock without a guard: LockClient's and SlotPause's alone.
  friend class SlotPause;
  // The session in slot socket (not closing, on this socket), with the slot
  // locked; else null and the slot unlocked.
  DsConnect* FindLocked(int32_t socket);
  void UnlockSlot(int32_t socket);
  // Takes the slot of socket again after a SlotPause: the slot is locked on
  // return whatever happened meanwhile, and the result is the session when
  // it still holds conn_id, else null.
  DsConnect* RelockSlot(int32_t socket, int32_t conn_id);
  // Calls fn(session) for each session that is not closing, slot by slot,
  // each under its own slot lock (one at a time). fn may close the session.
  // The caller holds no slot lock.
  template <typename Fn>
  void VisitSessions(Fn&& fn) {
    for (uint32_t i = 0; pCliHash && i < table_size_; ++i) {
      ClientSlot& slot = pCliHash[i];
      if (slot.conn.load(std::memory_order_acquire) == nullptr) continue;
      DEventLock held(slot.lock);
      DsConnect* conn = slot.conn.load(std::memory_order_relaxed);
      if (conn != nullptr && slot.closing == 0) fn(*conn);
    }
  }
  // One receive-and-deal loop: it reads the sockets assigned to it (socket
  // number modulo the number of loops) and deals their sessions' packets,
  // each session in turn.
  struct DealLoop {
    EpollSet readiness;    // the loop's sockets; Wake() when deals has work
    EventList deals;       // its sessions with complete packets (list 1)
    std::atomic<uint64_t> turns{0};  // sessions' turns given; counted by the loop's thread alone
    std::thread thread;
    size_t index = 0;  // its place among the loops, and its shard of the budgets
  };
  DealLoop& LoopOf(int32_t socket) { return *loops_[static_cast<uint32_t>(socket) % loops_.size()]; }
  // The loop the calling thread runs (null on other threads): it need not wake itself.
  static thread_local const DealLoop* t_current_loop_;
  void Interrupt();
  void JoinThreads();
  void CloseAllConnect(bool log);

  // Thread procedures (engine_threads.cpp); each returns at the stop.
  int AcceptThread();
  int DealLoopThread(DealLoop& loop);
  // The ready sockets of one wait: reads, and writes what was blocked.
  void ServeReady(const EpollSet::Ready& ready);
  // Deals the sessions on the loop's list that were there when it began.
  void DealWaiting(DealLoop& loop);
  int SendThread();
  int ManagerThread();
  void AcceptOne(int32_t fd, uint32_t peer_addr);
  // Waits out backoff's rest before the next accept after running out of
  // descriptors or memory; false when the engine stops meanwhile.
  bool RestAfterShortage(AcceptBackOff& backoff, int err);
  // After a session's turn on its deal loop, the session alive.
  // REQUIRES: slot locked.
  void AfterDeal(DsConnect& conn) {
    if (conn.m_nMachineCode != 0 || conn.LoggedIn()) ForgetNotLoggedIn(conn);
    conn.ResumeRecvAfterLogin(*this);
  }
  void ManagerRound();
  void ExpireTokens(uint64_t now_ms);
  // Lets the sessions waiting for the receive budget go on, in their order,
  // while their reservations fit (manager thread).
  void ServeRecvWaiters();
  // A session holding receive memory for a packet that has not moved.
  struct RecvStaller {
    int32_t socket;
    int32_t conn_id;
    uint64_t progress_ms;  // its packet's last progress
  };
  // While sessions wait for the receive budget, ends the stallers the round
  // found, the longest without progress first, until the first waiting
  // session fits (manager thread).
  void EndRecvStallers(std::vector<RecvStaller>& stallers, uint64_t now);
  // A session held back for its unread answers: lets it go on when it has
  // drained, ends it when its queue has not moved for the stall time.
  // REQUIRES: slot locked (manager thread).
  void ManageHeldSession(DsConnect& conn, uint64_t now);
  // Counts a session that takes its slot in the budgets.
  void AttachSession(DsConnect& session);

  DsEngineConfig config_;
  Clock* clock_;
  DsUpperServices* upper_;
  std::unique_ptr<WsServer> web_;
  ServiceLog* service_log_ = nullptr;

  uint32_t table_size_ = 0;
  std::unique_ptr<ClientSlot[]> pCliHash;
  std::vector<Interest> interest_;  // by slot; each entry guarded by its slot's lock
  // Made with the client table, while stopped; fixed while running.
  std::vector<std::unique_ptr<DealLoop>> loops_;

  // The engine's run state: the listening socket (> 0) while running, 0
  // while starting, -1 once a stop began. Every engine thread loops on it.
  std::atomic<int32_t> run_state_{0};
  int32_t listen_socket_ = -1;          // the listening socket, closed by the stop
  std::atomic<uint16_t> listen_port_{0};
  std::atomic<int32_t> accept_running_{0};
  std::atomic<uint64_t> manager_rounds_{0};
  std::atomic<uint64_t> heap_trims_{0};
  static constexpr uint64_t kHeapTrimIntervalMs = 5000;
  uint64_t last_heap_trim_ms_ = 0;  // manager thread only
  int accept_wake_fd_ = -1;             // wakes the accept thread's poll at the stop
  // The manager sleeps on it between rounds: set by the stop, and when the
  // budgets have sessions to end.
  DEvent manager_wake_{false};

  EventList lists_[3];  // 2, 3, 6 (list 1 is one per deal loop)

  struct OfflineUser {
    int64_t user_id = 0;
    int32_t groups[kGroupChainSize] = {};  // the user's group, then its ancestors; 0 after the last
    uint8_t online = 0;        // an online notice (PushOnlineId)
    int32_t except_socket = -1;
  };
  void PushPresence(const OfflineUser& notice);
  std::mutex offline_mutex_;  // guards offline_users_
  std::vector<OfflineUser> offline_users_;

  // Sessions logged in as an id whose entry another session holds, oldest
  // first; guarded by SessionMap's lock.
  std::multimap<int64_t, SessionRef> standby_sessions_;
  // Ids whose entry a session holds that claimed it without replace (a web
  // login), so a later takeover leaves it standing by; guarded by
  // SessionMap's lock.
  std::set<int64_t> yielding_holders_;

  // Guards not_logged_in_, not_logged_in_total_ and not_logged_in_web_; taken
  // under a slot lock, never the other way.
  std::mutex not_logged_in_mutex_;
  std::unordered_map<uint32_t, int32_t> not_logged_in_;  // peer address -> sessions without a login request
  int32_t not_logged_in_total_ = 0;  // the sum of not_logged_in_
  int32_t not_logged_in_web_ = 0;    // the part of it counted by the web door
  // Counts peer_addr's connection when its address and the share allow.
  // not_logged_in_mutex_ held.
  enum class NotLoggedInRoom { kCounted, kAddressFull, kShareFull, kWebShareFull };
  NotLoggedInRoom CountNotLoggedInLocked(uint32_t peer_addr, bool web);
  // Adds or takes back one connection of peer_addr (web: the web door's).
  // not_logged_in_mutex_ held.
  void AddNotLoggedInLocked(uint32_t peer_addr, bool web);
  void UncountNotLoggedInLocked(uint32_t peer_addr, bool web);
  // The address holding the most connections without a login.
  // not_logged_in_mutex_ held.
  uint32_t BusiestNotLoggedInAddress() const;
  enum class GiveWay { kTaken, kGone, kNone, kWebDoorFull };
  // Ends the oldest session without a login request (of busiest when it has
  // one, else of any address; a websocket one when the web door's part must
  // give the room) and counts peer_addr's new connection in its place:
  // kTaken when done, kGone when the one chosen was ended or logged in
  // meanwhile, kNone when none can give way.
  GiveWay GiveWayToNew(uint32_t busiest, uint32_t peer_addr, bool web);
  // Ends the session (socket, conn_id) when it still has no login request,
  // its count passing to peer_addr's new connection without a gap.
  GiveWay PassCount(int32_t socket, int32_t conn_id, uint32_t peer_addr, bool web);
  // Sessions the process can hold at once: the table's slots, or fewer when
  // the open-files limit is lower; set by the start.
  int32_t slot_capacity_ = static_cast<int32_t>(DM_CLIENT_HASH_SIZE);

  // What all sessions hold, counted per deal loop; made with the client table.
  MemoryBudget budget_;

  std::mutex threads_mutex_;  // guards the thread objects across start and stop
  std::thread accept_thread_, send_thread_, manager_thread_;
  // Starts one engine thread, counted in running_threads_ until it returns.
  template <typename Fn>
  std::thread StartEngineThread(const char* name, Fn fn);
  // Waits until every engine thread has returned or deadline_ms (monotonic)
  // passes; true when all have.
  bool WaitThreadsReturned(uint64_t deadline_ms);
  std::mutex exit_mutex_;             // guards running_threads_
  std::condition_variable exit_cv_;   // signalled when an engine thread returns
  int running_threads_ = 0;
};

// The process-wide engine.
extern DsCommu g_dsCommu;

// A bound, not yet listening IPv4 socket on port: -1 when it cannot be made
// or configured, -2 when tries binds (retry_ms apart) all failed.
int32_t DsCommuBind(int32_t tries, uint16_t port, uint32_t retry_ms = 300);
