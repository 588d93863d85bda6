// A loopback TCP relay in front of the test MariaDB, so that a test can make
// the database go away and come back: Down() closes the listening socket and
// every relayed connection (clients see the server gone, new connects are
// refused); Up() listens again on the same port.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TcpProxy {
 public:
  // Relays 127.0.0.1:<port()> to 127.0.0.1:target_port. Starts down.
  explicit TcpProxy(uint16_t target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t port() const { return port_; }
  bool Up();
  void Down();

 private:
  void Run();
  void CloseAll();  // mutex_ held

  uint16_t target_port_;
  uint16_t port_ = 0;
  std::mutex mutex_;  // guards listen_fd_, pairs_ and stop_
  int listen_fd_ = -1;
  std::vector<std::pair<int, int>> pairs_;  // client side, server side
  bool stop_ = false;
  std::thread thread_;  // owned here, joined by the destructor
};
