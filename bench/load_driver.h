// The load of the loopback benchmarks: many connections, each with one
// request in flight, driven by a few epoll threads for a fixed time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DsCommu;
class PacketClient;

struct Conn {
  int fd = -1;
  std::vector<uint8_t> request;  // sent again as soon as the answer is in
  size_t answer_size = 0;        // bytes of one answer
  size_t got = 0;
  uint64_t sent_us = 0;
};

struct LoadResult {
  double rps = 0;
  double p99_us = 0;
  double p50_us = 0;
};

// Starts engine with its web interface on a free port, room for clients
// without a login from loopback; the web port, or 0 when it did not start.
int StartWebEngine(DsCommu& engine, int clients);
// An environment variable's positive value, else fallback.
int EnvInt(const char* name, int fallback);
// Drives every connection for seconds, spread over threads.
LoadResult Drive(std::vector<Conn>& conns, int seconds, int threads);
// count greeted packet clients of the engine on port, each sending
// keep-alive requests (command 3); false when one could not connect.
bool OpenKeepAliveClients(uint16_t port, int count, std::vector<std::unique_ptr<PacketClient>>* owners,
                          std::vector<Conn>* conns);
