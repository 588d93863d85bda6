// The clients of the memory probes: each set tries to make one server hold
// as much memory as it can and keeps its connections open, reading nothing,
// until the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/clients/ws_client.h"
#include "database/core/db_manager.h"
#include "tests/support/clients/packet_client.h"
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
};

// How many of fds (connections to a server on this machine) the server has
// ended, without reading what waits in them.
int EndedByServer(const std::vector<int>& fds);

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
