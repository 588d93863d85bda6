// The web door, on the websocket thread: it owns the web port's listening
// socket, takes each client from it and hands the connection to the
// library. Every connection counts against its address and against all
// connections without a login, as the TCP door's do, from the accept until
// it logs in or ends; a connection that is no session yet (a plain HTTP
// request, an upgrade under way) ends at the same deadline as a TCP client
// without a login. While descriptors are short the listener rests instead of
// failing its accepts in a loop, as the TCP door's does.
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/engine/accept_backoff.h"

class DsCommu;
class DsConnect;

class WsDoor {
 public:
  explicit WsDoor(DsCommu& engine) : engine_(engine) {}
  ~WsDoor() { Close(); }
  WsDoor(const WsDoor&) = delete;
  WsDoor& operator=(const WsDoor&) = delete;

  // Before the context is made: the listening socket of port on every
  // address; false with the system's reason when it cannot be made.
  bool Listen(uint16_t port, std::string* reason);
  // The context is served: the listener joins the library's loop and the
  // deadline sweep starts; false when the library cannot take it.
  bool Open(lws_context* context);
  // Before the context is destroyed, or when it could not be made: the
  // timers stop, and the listener closes (or is left to the library's end,
  // which closes what it took).
  void Close();

  // What the library tells the first protocol about the listener.
  bool IsListener(const lws* wsi) const { return wsi != nullptr && wsi == listener_; }
  // Clients wait on the listener: they are taken, within a round's share.
  void TakeWaiting();

  // A new library connection: the one being handed over, when there is one.
  void OnCreate(lws* wsi);
  // The websocket becomes a session (not yet in the table): its count goes
  // with the session, and the engine's manager keeps its deadline.
  void OnSession(lws* wsi, DsConnect& session);
  void OnDestroy(lws* wsi);

  // Accepts that failed, and rests of the listener taken since the start;
  // from any thread.
  uint64_t AcceptFailures() const { return accept_failures_.load(std::memory_order_relaxed); }
  uint64_t ListenerRests() const { return backoff_.Rests(); }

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
  // A client taken from the listener: counted, then handed to the library.
  void HandOver(int fd, uint32_t peer);
  // An accept failed for a reason other than no client waiting.
  void Rest(int err);

  DsCommu& engine_;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  int listen_fd_ = -1;          // ours until the library takes it as listener_
  lws* listener_ = nullptr;
  // The client being handed over, until the library makes its connection.
  bool handing_over_ = false;
  Pending handed_{};
  lws* handed_wsi_ = nullptr;   // the connection made for it, compared only
  // Every connection from its creation to its end; service thread only.
  std::unordered_map<lws*, Pending> connections_;
  Timer sweep_timer_;
  Timer rest_timer_;
  bool resting_ = false;
  AcceptBackOff backoff_;
  // Counted on the service thread, read by others.
  std::atomic<uint64_t> accept_failures_{0};
};
