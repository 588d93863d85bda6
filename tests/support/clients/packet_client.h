// A client of the packet protocol for end-to-end tests: connects over
// loopback, reads the greeting and takes its session key, frames, digests,
// enciphers and compresses requests, and reads answers back (in pieces or
// whole). Its framing is written apart from the server's on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Packet-building options.
struct FrameOptions {
  int flags = 1;                // bit 0 digest + cipher, bit 1 compress
  bool parts = false;           // send the body in length-prefixed pieces
  uint32_t part_len = 1000;     // piece size when parts is set
  bool force_compress = false;  // compress even a body under 100 bytes
  int raw_mode = -1;            // >= 0: the body is sent as given under this nDataMode
                                // (enciphered with a digest when bit 0 is set)
};

struct ReceivedPacket {
  int32_t msg_len = 0;  // as on the wire
  uint8_t mode = 0;
  uint8_t part = 0;
  uint16_t cmd = 0;
  uint32_t value = 0;
  std::vector<uint8_t> body;  // plain (deciphered, checked, inflated)
  bool digest_ok = true;
};

// How long a read waits for an answer that should come: generous, since the
// servers under test run with AddressSanitizer on machines loaded two and
// more times over, and a read returns as soon as its answer is there.
constexpr int kPacketWaitMs = 30000;

class PacketClient {
 public:
  PacketClient() = default;
  ~PacketClient();
  PacketClient(const PacketClient&) = delete;
  PacketClient& operator=(const PacketClient&) = delete;

  // Connects to 127.0.0.1:port; recv_buffer > 0 sets SO_RCVBUF first.
  bool Connect(uint16_t port, int recv_buffer = 0);
  void Close();
  int fd() const { return fd_; }

  // Reads the greeting (command 10) and derives the session key from it.
  bool ReadGreeting(ReceivedPacket* out = nullptr, int timeout_ms = kPacketWaitMs);
  // Writes all bytes (blocking). False when the socket is broken.
  bool SendRaw(std::span<const uint8_t> bytes);
  // Frames one packet with the session key.
  std::vector<uint8_t> Frame(uint16_t cmd, uint32_t value, std::span<const uint8_t> body,
                             const FrameOptions& options = {}) const;
  bool Send(uint16_t cmd, uint32_t value, std::span<const uint8_t> body = {},
            const FrameOptions& options = {});
  // Reads one whole packet; false on time-out, end of stream or bad framing.
  bool Read(ReceivedPacket* out, int timeout_ms = kPacketWaitMs);
  // Reads packets (up to 20) until one with cmd arrives; notices the server
  // pushes meanwhile are skipped.
  bool ReadUntil(uint16_t cmd, ReceivedPacket* out, int timeout_ms = kPacketWaitMs);
  // Sends a request and reads until its answer (cmd + 1) arrives.
  bool Ask(uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body, ReceivedPacket* answer);
  // Sends keep-alive 3 and reads its answer 4; the server time it carries, or
  // -1 when no answer came.
  int64_t KeepAlive(int timeout_ms = kPacketWaitMs);
  // True when the server closes the connection within timeout_ms (unread
  // bytes before the end are skipped).
  bool WaitClosed(int timeout_ms = kPacketWaitMs);
  // True once a read found the connection ended by the server.
  bool closed() const { return eof_; }
  // Bytes read from the socket so far (any thread may look).
  uint64_t bytes_read() const { return bytes_read_.load(); }

  uint8_t key[16] = {};
  // When set (host byte order, e.g. 127.0.0.2), Connect binds the client to it.
  uint32_t source_addr = 0;
  // When set, the client's socket number is at least this: a server in the
  // same process then gives a new session the number an earlier one freed.
  int min_fd = 0;
  // When set, reads take at most this many bytes a second from the socket,
  // as a client on a slow link would, leaving the rest with the server.
  int64_t read_rate = 0;

 private:
  bool Fill(size_t need, int timeout_ms);

  int fd_ = -1;
  std::vector<uint8_t> in_;  // bytes read but not yet taken
  bool eof_ = false;
  std::atomic<uint64_t> bytes_read_{0};
  uint64_t next_read_us_ = 0;  // MonotonicUs when a paced read may take more
};

// A TCP port that was free a moment ago, outside the range the system hands
// out by itself. Only for what must be told its port before it listens: a
// listener that can bind port 0 and report the port it got (the engine) is
// started on 0, so no other test can take it.
uint16_t FreeTcpPort();
// How a start on a given port went (StartOnFreeTcpPort).
enum class PortStart { kStarted, kPortTaken, kFailed };
// Calls start with a port FreeTcpPort found, and again with another while it
// reports the port taken (another test may bind or connect from a probed port
// before the bind). The port it started on; 0 when it did not start.
uint16_t StartOnFreeTcpPort(const std::function<PortStart(uint16_t port)>& start);
// Builds a bare 12-byte header.
std::vector<uint8_t> MsgHeaderBytes(int32_t msg_len, uint8_t mode, uint8_t part, uint16_t cmd,
                                    uint32_t value);
