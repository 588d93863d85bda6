// A web worker: one thread that parses and deals the long messages of web
// clients, so that the thread serving every web client never spends long on
// one. The server runs two: one for logged-in clients, one for the clients
// without a login, which then wait only for each other. The connection of a message in work reads nothing more until its
// message is dealt (the service thread resumes it), which keeps each
// client's messages in order and holds one at a time. Messages are dealt by
// who sent them in turn, one each: a user with many connections waits for
// the others as a user with one does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "server/web/ws_turns.h"

class WsServer;

class WsWorker {
 public:
  // thread_name: a literal, the name its thread runs under.
  WsWorker(WsServer& server, const char* thread_name) : server_(server), thread_name_(thread_name) {}
  ~WsWorker() { Stop(); }
  WsWorker(const WsWorker&) = delete;
  WsWorker& operator=(const WsWorker&) = delete;

  void Start();
  // Joins the thread after the message in hand; the waiting ones are dropped
  // (their connections are closing with the server).
  void Stop();
  // The session of socket (with conn_id) holds a whole long message; its
  // sender is who (the messages of one sender take one turn together).
  void Defer(int32_t socket, int32_t conn_id, int64_t who);
  // Messages dealt here since the start.
  uint64_t Dealt() const;

 private:
  void Run();
  void Deal(const WsJob& job);

  WsServer& server_;
  const char* thread_name_;
  mutable std::mutex mutex_;     // guards jobs_, stopping_ and dealt_
  std::condition_variable wake_;
  WsTurns jobs_;
  bool stopping_ = false;
  uint64_t dealt_ = 0;
  std::thread thread_;           // owned here: Stop joins it
};
