// A websocket client of the web port for the benchmarks and the tests,
// writing its own bytes: the upgrade, masked text frames of any length, and
// the server's text messages read back whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A connection to 127.0.0.1:port after its upgrade to a websocket with the
// subprotocol "ws" (blocking); -1 when it failed. A receive buffer of
// rcvbuf bytes (0: the system's) makes a client that reads nothing leave
// the server's answers with the server.
int OpenWebsocket(uint16_t port, int rcvbuf = 0);
// One text frame a client sends: masked with a zero key, which leaves the
// payload as it is, so one frame can be sent again and again.
std::vector<uint8_t> WsTextFrame(std::string_view text);

class WsClient {
 public:
  WsClient() = default;
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool Open(uint16_t port, int rcvbuf = 0);
  int fd() const { return fd_; }
  // Writes all bytes; false when the connection broke or they did not all
  // go within timeout_ms (a server that stopped reading).
  bool Send(std::span<const uint8_t> bytes, int timeout_ms = 30000);
  bool SendText(std::string_view text, int timeout_ms = 30000);
  // The next whole text message (fragments joined; pings and pongs pass);
  // false on time-out, a close frame or the end of the connection.
  bool ReadText(std::string* text, int timeout_ms);
  // Reads messages until one holds needle (at most 20).
  bool ReadUntil(std::string_view needle, std::string* text, int timeout_ms);

 private:
  // Reads until in_ holds need bytes or deadline (MonotonicMs) passes.
  bool Fill(size_t need, uint64_t deadline);

  int fd_ = -1;
  std::string in_;  // bytes read but not yet taken
};
