// The web door's guard, on the websocket thread: every connection of the web
// port counts against its address and against all connections without a
// login, as the TCP door's do, from the accept until it logs in or ends; a
// connection that is no session yet (a plain HTTP request, an upgrade under
// way) ends at the same deadline as a TCP client without a login. While
// descriptors are short the listener rests instead of failing its accepts
// in a loop.
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>

class DsCommu;
class DsConnect;

class WsDoor {
 public:
  explicit WsDoor(DsCommu& engine) : engine_(engine) {}
  WsDoor(const WsDoor&) = delete;
  WsDoor& operator=(const WsDoor&) = delete;

  // The context is served: finds the listener of port and starts the
  // deadline sweep.
  void Open(lws_context* context, int port);
  // Before the context is destroyed, or when it could not be made: the
  // timers stop and the listener is forgotten.
  void Close();

  // A connection accepted on the listener; false refuses it.
  bool OnAccept(const lws_filter_network_conn_args& accepted);
  // A new library connection: the one just accepted, when there is one.
  void OnCreate(lws* wsi);
  // The websocket becomes a session (not yet in the table): its count goes
  // with the session, and the engine's manager keeps its deadline.
  void OnSession(lws* wsi, DsConnect& session);
  void OnDestroy(lws* wsi);
  // The library could not accept for want of descriptors or memory.
  void OnAcceptFailed(int err);
  // After each service step: rests the listener when an accept failed.
  void AfterService();

  // Accepts that failed, and rests of the listener taken since the start;
  // from any thread.
  uint64_t AcceptFailures() const { return accept_failures_.load(std::memory_order_relaxed); }
  uint64_t ListenerRests() const { return listener_rests_.load(std::memory_order_relaxed); }

 private:
  struct Pending {
    uint32_t peer = 0;        // network byte order
    uint64_t accepted_ms = 0;
    bool counted = false;     // still counted here (not yet by a session)
  };
  // The timers; each finds its door through the owner pointer.
  struct Timer {
    lws_sorted_usec_list_t sul{};
    WsDoor* owner = nullptr;
  };
  static void SweepDue(lws_sorted_usec_list_t* sul);
  static void RestOver(lws_sorted_usec_list_t* sul);
  void Sweep();
  void ScheduleSweep();

  DsCommu& engine_;
  lws_context* context_ = nullptr;
  lws* listener_ = nullptr;
  int port_ = 0;
  // Accepted and not yet created as a library connection.
  bool accepted_waiting_ = false;
  Pending accepted_{};
  // Every connection from its creation to its end; service thread only.
  std::unordered_map<lws*, Pending> connections_;
  Timer sweep_timer_;
  Timer rest_timer_;
  int spare_fd_ = -1;          // kept open so a log line can be written when descriptors run out
  int accept_error_ = 0;       // set by a failed accept, taken by AfterService
  bool resting_ = false;
  uint32_t rest_ms_ = 0;       // the next rest; doubles while accepts keep failing
  // Counted on the service thread, read by others.
  std::atomic<uint64_t> accept_failures_{0};
  std::atomic<uint64_t> listener_rests_{0};
};

// The library's log lines go to the debug log, at most a few a second; a
// failed accept is told to the door of the thread that serves it.
void WsLibraryLog(int level, const char* line);
// The door of the calling service thread (null elsewhere).
void WsSetThreadDoor(WsDoor* door);
