// The few settings the engine needs, with their defaults. The settings store
// fills this at start; tests set their own port, clock and timings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include "platform/threads/clock.h"
#include "server/session/login_guard.h"

inline constexpr uint32_t DM_CLIENT_HASH_SIZE = 8191;
inline constexpr uint16_t kDefaultListenPort = 1616;
// Sessions of one address that have not sent a login request ("NotLoggedInPerIpLimit"):
// generous, so that many clients behind one address are never refused.
inline constexpr int32_t kDefaultNotLoggedInPerAddress = 512;
// The budgets of what all sessions hold ("RecvBudgetMiB", "SendBudgetMiB"), in MiB.
inline constexpr int32_t kDefaultRecvBudgetMib = 1024;
inline constexpr int32_t kDefaultSendBudgetMib = 512;
inline constexpr int32_t kMaxBudgetMib = 1 << 20;
// Receive-and-deal loops ("EventLoopCount"): at most this many may be set.
inline constexpr uint32_t kMaxDealLoops = 64;

// The loops when none are set: one per core, and no more than 4, past which
// the workers rather than the loops bound the throughput.
inline uint32_t DefaultDealLoops() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

struct DsEngineConfig {
  // "ListenPort" (the settings give 1616 for 0). 0 here: a free port the
  // system picks, which DsCommu::ListenPort reports once listening.
  uint16_t listen_port = kDefaultListenPort;
  bool map_service = false;                   // "MapServiceFlag"
  bool user_service = false;                  // "UserServiceFlag"
  bool model_service = false;                 // "ModelServiceFlag"
  bool web_service = false;                   // websocket/HTTP interface switched on with a port

  uint32_t client_table_size = DM_CLIENT_HASH_SIZE;  // slots; a socket's slot is socket % size
  uint32_t deal_loops = 0;                // "EventLoopCount"; 0: DefaultDealLoops()
  int32_t bind_tries = 3;
  uint32_t bind_retry_ms = 300;
  uint32_t start_wait_ms = 500;           // how long the start waits for the listening socket

  Clock* clock = nullptr;                 // timers; null means the system clock
  uint32_t manager_interval_ms = 500;     // one manager round
  uint64_t silent_before_login_ms = 10000;  // a client without a login request (TCP: from its connect)
  uint64_t silent_ms = 200000;              // any session
  uint64_t token_lifetime_ms = 600000;      // websocket login tokens
  // A session held back for its unread answers whose queue has not moved
  // for this long reads nothing: it is ended.
  uint64_t send_stall_ms = 30000;
  // While sessions wait for room in the receive budget, a session whose
  // unfinished packet has not moved for this long is ended for them.
  uint64_t recv_stall_ms = 30000;

  int32_t max_not_logged_in_per_address = kDefaultNotLoggedInPerAddress;
  // The share of the slots (percent) that clients without a login may hold
  // together, at both doors: the rest is for sessions that have logged in.
  int32_t not_logged_in_slot_percent = 50;
  // Of that share, the slots the web door leaves free for connections of the
  // TCP door (at most half of it), so an administrator can log in.
  int32_t reserved_tcp_slots = 256;

  // What a client may make the server hold, counted as allocated (buffers and
  // queue nodes), not as wire bytes. Before a login a packet is small (a login
  // body is at most 172 bytes); afterwards the protocol's limit holds.
  int32_t max_msg_len_before_login = 0x10000;
  int64_t max_recv_queued_before_login = 0x40000;
  int64_t max_recv_queued = int64_t{0x10000000} + 0x100000;
  // An anonymous map client asks for tiles, versions, map sources, relayed
  // URLs (2,088 bytes at most), models and shared layers: its requests are
  // small, and a few dozen of them may wait in its queue.
  int32_t max_msg_len_anonymous = 0x10000;
  int64_t max_recv_queued_anonymous = int64_t{1} << 20;
  // Received bytes held by all sessions together ("RecvBudgetMiB"): a
  // packet it cannot take now waits, its session read no further, until
  // there is room (MemoryBudget).
  int64_t max_recv_total = int64_t{kDefaultRecvBudgetMib} << 20;
  // Unread answers: a client whose send queue holds more than this behind
  // the answer on its way is held back (reads and deals nothing more) until
  // it reads them. After a login one answer of the protocol's largest size
  // still fits; an anonymous map client's largest answers are tiles (32 MiB
  // at most), relayed bodies and shared layers.
  int64_t max_send_queued_before_login = 0x10000;
  int64_t max_send_queued_anonymous = int64_t{32} << 20;
  int64_t max_send_queued = int64_t{0x10000000};
  // Unsent answers of all sessions together ("SendBudgetMiB"): the less
  // trusted sessions, and those holding the most, give way by being held
  // back until their answers drain.
  int64_t max_send_total = int64_t{kDefaultSendBudgetMib} << 20;
  // Of each budget, the share clients without a login and anonymous map
  // clients hold together at most, and the room only administrators take.
  int32_t pool_percent = 25;
  int32_t admin_room_percent = 12;
  // Plain bytes one session may have dealt in one turn of its deal loop
  // before the next session with packets gets its turn.
  int64_t deal_turn_bytes = 1 << 20;
  // Free heap memory the manager leaves with the allocator; more (say after
  // many sessions with long queues have gone) is handed back to the system.
  int64_t keep_free_heap_bytes = int64_t{64} << 20;

  // What one sender's text messages may make the server push to others
  // (each message costs its record, at least 1 KiB): a bucket of this many
  // bytes, refilled at this rate a second; a message past it is refused.
  // A console gets at most about six times the bytes as JSON (control
  // characters are escaped as \u00XX), so one sender's messages stay far
  // below what a console reads.
  int64_t msg_push_burst_bytes = 256 << 10;
  int64_t msg_push_bytes_per_s = 16 << 10;

  LoginGuardConfig login_guard;             // the brake on password guessing

  uint32_t DealLoops() const { return deal_loops != 0 ? deal_loops : DefaultDealLoops(); }
};
