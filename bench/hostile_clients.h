// The clients of the memory probes: each set tries to make one server hold
// as much memory as it can and keeps its connections open, reading nothing,
// until the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/clients/ws_client.h"
#include "database/core/db_manager.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/server_end.h"
#include "tests/support/peers/http_test_server.h"

class BenchDatabase;
class ProbeServer;

class HostileClients {
 public:
  virtual ~HostileClients() = default;
  // Settings lines the server needs for them ("\r\n" after each).
  virtual std::string Settings() const { return ""; }
  // Opens the clients and sends what they send; false when they could not
  // begin at all (a client the server ends meanwhile is part of the probe).
  virtual bool Press(const ProbeServer& server) = 0;
  // Called about once a second while they stay.
  virtual void Tick() {}
  // Their connections, to tell which ones the server ended.
  virtual std::vector<int> Fds() const = 0;
  // True while they do work the probe waits for (readers still reading).
  virtual bool Busy() const { return false; }
  // Once the probe is over: what the clients saw themselves, for the report
  // (empty when nothing), with its figures added to counters.
  virtual std::string Outcome(std::vector<std::pair<std::string, double>>* /*counters*/) { return ""; }
};


// sessions anonymous map sessions, each asking asks relayed answers of
// answer_bytes from a loopback source and reading none.
class RelayReaders : public HostileClients {
 public:
  RelayReaders(int sessions, int asks, size_t answer_bytes);
  bool Press(const ProbeServer& server) override;
  std::vector<int> Fds() const override;

 private:
  int sessions_, asks_;
  HttpTestServer source_;
  std::vector<std::unique_ptr<PacketClient>> clients_;
};

// One anonymous map session with fetches relayed fetches in flight, whose
// source announces announced bytes, sends sent bytes and then stalls.
class StalledFetches : public HostileClients {
 public:
  StalledFetches(int fetches, size_t announced, size_t sent);
  bool Press(const ProbeServer& server) override;
  std::vector<int> Fds() const override { return {client_.fd()}; }

 private:
  int fetches_;
  HttpTestServer source_;
  PacketClient client_;
};

// sessions anonymous map sessions, each sending all but a little of one
// packet of packet_bytes, then a byte a second.
class UnfinishedPackets : public HostileClients {
 public:
  UnfinishedPackets(int sessions, int32_t packet_bytes);
  bool Press(const ProbeServer& server) override;
  void Tick() override;
  std::vector<int> Fds() const override;

 private:
  int sessions_;
  int32_t packet_bytes_;
  std::vector<std::unique_ptr<PacketClient>> clients_;
};

// connections web connections that never log in, each sending one
// coordinate conversion of request_bytes whose points are written point (an
// answer many times the request) and reading nothing; every
// keep_seconds each asks for a QR code that does not exist, a request that
// may come before a login.
class WebAmplifiers : public HostileClients {
 public:
  WebAmplifiers(int connections, size_t request_bytes, std::string point, int keep_seconds);
  bool Press(const ProbeServer& server) override;
  void Tick() override;
  std::vector<int> Fds() const override;

 private:
  int connections_;
  size_t request_bytes_;
  std::string point_;
  int keep_seconds_;
  int ticks_ = 0;
  std::vector<std::unique_ptr<WsClient>> clients_;
};

// One user logged in over the web port, its token resumed on connections
// connections, each sending requests copies of request (a whole message) and
// reading none. The user lives in a fresh database on the
// server the db tests use (DRAVIK_TEST_DB_*).
class WebConverters : public HostileClients {
 public:
  WebConverters(const DbLoginSettings& server, int connections, int requests, std::string request);
  ~WebConverters() override;
  // False when the database could not be made.
  bool ready() const;
  std::string Settings() const override;
  bool Press(const ProbeServer& server) override;
  std::vector<int> Fds() const override;

 private:
  int connections_, requests_;
  std::string request_;
  std::unique_ptr<BenchDatabase> database_;
  WsClient login_;  // the connection the user logged in on, kept open
  std::vector<std::unique_ptr<WsClient>> clients_;
};

// A client logged in over TCP that asks the map relay for tiles and reads
// them slowly on a thread of its own, as a client on a slow link does.
class SlowTileReader {
 public:
  // login connects the client to port (recv_buffer as PacketClient::Connect
  // takes it) and logs it in; false when it could not.
  using Login = std::function<bool(PacketClient& client, uint16_t port, int recv_buffer)>;
  SlowTileReader(std::string who, Login login);
  ~SlowTileReader();
  SlowTileReader(const SlowTileReader&) = delete;
  SlowTileReader& operator=(const SlowTileReader&) = delete;

  // Logs in on the packet port port with a receive buffer of recv_buffer
  // bytes, asks for tiles answers from the source on loopback port
  // source_port (reuse keys from first_key on) and starts reading at
  // read_rate bytes a second.
  bool Begin(uint16_t port, uint16_t source_port, int tiles, int64_t first_key, int64_t read_rate, int recv_buffer);
  bool reading() const { return started_ && !done_.load(); }
  uint64_t bytes_read() const { return client_.bytes_read(); }
  // Waits for the reading to end and says what came: "administrator: 33556000
  // bytes read in 34 s; 4 of its 4 answers came, 4 whole (8388608
  // bytes/result 8388608, ...), session kept". tile_bytes: what a whole
  // answer holds.
  std::string Finish(size_t tile_bytes, std::vector<std::pair<std::string, double>>* counters);

 private:
  void Read(int tiles);

  std::string who_;
  Login login_;
  PacketClient client_;
  int tiles_ = 0;
  bool started_ = false;
  std::atomic<bool> done_{false};
  uint64_t begun_ms_ = 0, done_ms_ = 0;  // done_ms_ written by thread_ before done_
  // Each 838's tile bytes and result, in the order they came; thread_'s until done_.
  std::vector<std::pair<int64_t, int32_t>> answers_;
  std::thread thread_;  // owned here, joined by Finish or the destructor
};

// An administrator and a user, each logged in over TCP, asking the map relay
// for tiles of tile_bytes each from a loopback source and reading them at
// read_rate bytes a second, among connections web connections that never
// log in (as WebAmplifiers: one unread 64 KiB 1e300 conversion each, a QR
// code every 7 s). amplifiers_first: the web connections all come, then the
// readers begin; otherwise the readers begin and the web connections come
// while they read. The user lives in a fresh database on the server the db
// tests use.
class RelayTilesAmongAmplifiers : public HostileClients {
 public:
  RelayTilesAmongAmplifiers(const DbLoginSettings& server, bool amplifiers_first, int connections, int tiles,
                            size_t tile_bytes, int64_t read_rate);
  ~RelayTilesAmongAmplifiers() override;
  // False when the database could not be made.
  bool ready() const;
  std::string Settings() const override;
  bool Press(const ProbeServer& server) override;
  void Tick() override;
  std::vector<int> Fds() const override { return amplifiers_.Fds(); }
  bool Busy() const override { return admin_.reading() || user_.reading(); }
  std::string Outcome(std::vector<std::pair<std::string, double>>* counters) override;

 private:
  bool BeginReaders(uint16_t port);

  bool amplifiers_first_;
  int tiles_;
  size_t tile_bytes_;
  int64_t read_rate_;
  std::unique_ptr<BenchDatabase> database_;
  HttpTestServer source_;
  WebAmplifiers amplifiers_;
  SlowTileReader admin_, user_;
  // How the web connections fared beside the readers: how many of them the
  // server had ended when the readers began (amplifiers first) or when the
  // last of them was in (readers first), and when all were ended (ms after
  // the first came; 0 while some stay).
  int ended_at_overlap_ = 0;
  uint64_t amplifiers_came_ms_ = 0, all_ended_ms_ = 0;
};
