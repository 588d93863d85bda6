// The websocket/HTTP interface: one libwebsockets context served by a
// thread of its own. Every websocket connection is a DsConnect in the
// engine's client table; answers queued by other threads reach the
// connection through RequestWrite, which wakes the service loop
// (lws_cancel_service) so that the write request is made on this thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/settings/settings_lists.h"
#include "server/web/ws_door.h"
#include "server/web/ws_worker.h"

class DsCommu;
class ServiceLog;
struct lws;
struct lws_context;

class WsServer {
 public:
  explicit WsServer(DsCommu& engine);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Creates the context from the settings and starts the service thread;
  // false (and "StartWebsocketError..." in the service log) when the context
  // cannot be made: port in use, TLS files missing, nothing switched on.
  bool Start(const WebSocketSetting& setting);
  // Asks the thread to end and joins it when it ends within budget_ms (its
  // context is destroyed on it and every websocket session closed); a thread
  // that takes longer is joined by the next Start or Stop, or the destructor.
  // True when no thread is left. Nothing happens when it does not run.
  bool Stop(uint32_t budget_ms = kStopBudgetMs);
  static constexpr uint32_t kStopBudgetMs = 1000;
  bool IsRunning() const { return run_state_.load() == 1; }
  // 1 running, 2 stop requested, 0 stopped.
  int32_t RunState() const { return run_state_.load(); }

  // Any thread: ask for a writable callback on the connection of socket (an
  // answer was queued).
  void RequestWrite(int32_t socket);
  // Any thread: the engine ended the session of socket (with conn_id); the
  // library closes its connection on the next writable callback, or after
  // a second when the client reads nothing, so the socket never outlives
  // its session.
  void RequestClose(int32_t socket, int32_t conn_id);
  // Any thread: the session of socket (with conn_id) was told its login
  // ended; its connection closes with a close frame once its answers are
  // written, or after kEndGraceSeconds when the client reads too little.
  void RequestEnd(int32_t socket, int32_t conn_id);
  static constexpr int kEndGraceSeconds = 10;

  // Callback side (the service thread only).
  DsCommu& engine() { return engine_; }
  const WebSocketSetting& setting() const { return setting_; }
  const std::string& http_root() const { return http_root_; }
  WsDoor& door() { return door_; }
  WsWorker& worker() { return worker_; }
  WsWorker& pool_worker() { return pool_worker_; }
  // Any thread: the long message of socket's connection is dealt; code 0
  // lets it read on, another closes it with that code.
  void Resume(int32_t socket, int32_t conn_id, int code);
  void AddConnection(int32_t socket, lws* wsi) { connections_[socket] = wsi; }
  void RemoveConnection(int32_t socket, lws* wsi);
  // Makes the write requests queued by RequestWrite, and carries out
  // RequestClose and Resume.
  void FlushWriteRequests();

 private:
  // The start's steps: the HTTP mount's folder, what must hold before any
  // thread runs (told by StartFailed when not), and the service thread's
  // body, which makes the context, tells started and serves until stopped.
  void ResolveHttpRoot();
  bool CheckStartable();
  void Serve(std::promise<bool>& started);
  void Run();
  // Joins a thread that has ended, or one still ending when wait_ms is
  // enough; the caller holds start_mutex_. True when none is left.
  bool JoinEnded(uint32_t wait_ms);
  // The start line of the service log, with the reason of a failure beside it.
  void LogStart(const char* what, const std::string& reason = {});
  // A failed start: the service log line and, on stderr, why and what to change.
  void StartFailed(const std::string& reason, const char* what_to_change);

  DsCommu& engine_;
  WebSocketSetting setting_{};
  std::string http_root_;          // the mount's folder, resolved; empty: no mount
  std::atomic<int32_t> run_state_{0};
  std::thread thread_;             // owned here: Stop joins it
  std::mutex start_mutex_;         // serialises Start and Stop

  std::mutex pending_mutex_;       // guards context_ (for lws_cancel_service), pending_, resumed_, ended_ and ending_
  lws_context* context_ = nullptr; // created by Start, destroyed by the service thread
  std::vector<int32_t> pending_;   // sockets waiting for a write request
  // A session's connection: its socket and the session's id on it.
  struct SessionConnection {
    int32_t socket;
    int32_t conn_id;
  };
  struct Resumed {
    SessionConnection session;
    int code;
  };
  std::vector<Resumed> resumed_;   // connections whose long message is dealt
  std::vector<SessionConnection> ended_;  // connections whose session the engine ended
  std::vector<SessionConnection> ending_; // connections whose session's login was ended

  // socket -> connection of every established websocket; service thread only.
  std::unordered_map<int32_t, lws*> connections_;
  // The connection of session while it is still that session's; else null.
  lws* ConnectionOf(const SessionConnection& session) const;
  WsDoor door_;  // service thread only
  WsWorker worker_{*this, "DsWebWorker"};          // long messages of logged-in clients
  WsWorker pool_worker_{*this, "DsWebPoolWorker"};  // those of clients without a login

};
