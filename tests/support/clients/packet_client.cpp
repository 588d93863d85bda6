/*
 * Speaks the packet protocol from the client's side over a blocking socket, and finds ports for
 * servers that need one named. Connect comes first, then ReadGreeting, which sets the key that
 * Frame and Read use for enciphered packets. Everything received passes through Fill into one
 * buffer, from whose front Read takes one packet, leaving later bytes for the next call. The
 * request helpers are built from Send and Read, and share that buffer and the end-of-stream mark.
 */
#include "tests/support/clients/packet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "platform/threads/clock.h"

// The length counts what follows these 12 bytes, not the header itself.
std::vector<uint8_t> MsgHeaderBytes(int32_t msg_len, uint8_t mode, uint8_t part, uint16_t cmd,
                                    uint32_t value) {
  std::vector<uint8_t> h(12);
  StoreI32(h.data(), msg_len);
  h[4] = mode;
  h[5] = part;
  StoreU16(h.data() + 6, cmd);
  StoreU32(h.data() + 8, value);
  return h;
}

namespace {

// port bound on every address, or (port 0) the port the system chose; 0 when
// the bind fails.
uint16_t ProbePort(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  socklen_t len = sizeof(addr);
  uint16_t got = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    got = ntohs(addr.sin_port);
  }
  // Closing gives the port up again: the probe reserves nothing, so another process may take it
  // before the caller binds.
  close(fd);
  return got;
}

// The lowest port the system hands out of its own accord.
uint32_t EphemeralLow() {
  // This value stands when the range cannot be opened or parsed.
  uint32_t low = 32768;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
    if (fscanf(f, "%u", &low) != 1) low = 32768;
    fclose(f);
  }
  return low;
}

}  // namespace

uint16_t FreeTcpPort() {
  // A bind to port 0 (every engine a test starts) and the local end of a
  // connect get ports of the system's ephemeral range: a port below it that
  // is free now is taken meanwhile only by someone who names it, such as
  // another test that drew the same one at random.
  constexpr uint32_t kLowest = 10000;
  const uint32_t low = EphemeralLow();
  // Random draws need a range wide enough to make clashes rare. With low at 32768 they fall in
  // 10000 to 32767.
  if (low > kLowest + 1000) {
    std::random_device draw;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto port = static_cast<uint16_t>(kLowest + draw() % (low - kLowest));
      if (ProbePort(port) == port) return port;
    }
  }
  // With a narrow range or after 100 taken ports, any port the system gives will do; 0 means that
  // even this bind failed.
  return ProbePort(0);
}

uint16_t StartOnFreeTcpPort(const std::function<PortStart(uint16_t port)>& start) {
  constexpr int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const uint16_t port = FreeTcpPort();
    if (port == 0) continue;
    const PortStart r = start(port);
    if (r == PortStart::kStarted) return port;
    // Another port would not help a start that failed for some other reason, so only a taken port,
    // or none found, leads to the next try.
    if (r == PortStart::kFailed) return 0;
  }
  return 0;
}

PacketClient::~PacketClient() { Close(); }

bool PacketClient::Connect(uint16_t port, int recv_buffer) {
  // Lets one client connect again: buffered bytes and the end mark of the old connection must not
  // reach the new one. The key stays until the next greeting replaces it.
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (min_fd > 0) {
    // Gives the lowest free number from min_fd up. If that fails, the client goes on with the
    // number it has.
    const int high = fcntl(fd_, F_DUPFD_CLOEXEC, min_fd);
    if (high >= 0) {
      close(fd_);
      fd_ = high;
    }
  }
  // Set before connect, because TCP agrees on window scaling in the handshake.
  if (recv_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recv_buffer, sizeof(recv_buffer));
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (source_addr != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      Close();
      return false;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Close();
    return false;
  }
  return true;
}

void PacketClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
  eof_ = false;
}

bool PacketClient::SendRaw(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken
    // connection into an error return, where SIGPIPE would end the test process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits until the buffer holds need bytes in total, counting those already there. Bytes that are
// buffered satisfy it even after the end of the stream or with no time left.
bool PacketClient::Fill(size_t need, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (in_.size() < need) {
    if (eof_ || fd_ < 0) return false;
    uint64_t now = MonotonicMs();
    if (now >= deadline) return false;
    size_t take = 65536;
    if (read_rate > 0) {
      // A twentieth of a second's bytes at a time, each once the rate allows.
      take = static_cast<size_t>(std::clamp<int64_t>(read_rate / 20, 1, 65536));
      // No credit for idle time: a slow link does not read faster afterwards.
      const uint64_t now_us = MonotonicUs();
      if (next_read_us_ > now_us) {
        if (next_read_us_ / 1000 >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(next_read_us_ - now_us));
        now = MonotonicMs();
      }
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    // A time-out leaves eof_ unset, which is how WaitClosed tells a silent server from a closed
    // connection.
    if (r <= 0) return false;
    uint8_t buf[65536];
    ssize_t n = recv(fd_, buf, take, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    bytes_read_ += static_cast<uint64_t>(n);
    if (read_rate > 0) {
      next_read_us_ = std::max(next_read_us_, MonotonicUs()) + static_cast<uint64_t>(n) * 1000000 / static_cast<uint64_t>(read_rate);
    }
    in_.insert(in_.end(), buf, buf + n);
  }
  return true;
}

// The order is fixed: compress, write the header, digest header and payload, then encipher all but
// the header. A 50-byte body with default flags gives a length of 66 and a packet of 78 bytes.
std::vector<uint8_t> PacketClient::Frame(uint16_t cmd, uint32_t value, std::span<const uint8_t> body,
                                         const FrameOptions& options) const {
  std::vector<uint8_t> payload(body.begin(), body.end());
  uint8_t mode = 0;
  // The mode byte is sent as asked but the payload is not compressed to match, so a test can send
  // a body that contradicts its mode.
  if (options.raw_mode >= 0) {
    mode = static_cast<uint8_t>(options.raw_mode);
  } else if ((options.flags & 2) && (body.size() >= 100 || options.force_compress)) {
    uLongf packed = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> z(4 + packed);
    StoreI32(z.data(), static_cast<int32_t>(body.size()));
    compress2(z.data() + 4, &packed, body.data(), static_cast<uLong>(body.size()), 1);
    // compress2 has replaced the worst-case size with the real one; the 4 bytes in front hold the
    // plain size.
    z.resize(4 + packed);
    payload.swap(z);
    mode |= 2;
  }
  if (options.raw_mode < 0 && (options.flags & 1)) mode |= 1;
  // The digest covers the header, so the length must already include the digest's own 16 bytes.
  int32_t msg_len = static_cast<int32_t>(payload.size()) + ((mode & 1) ? 16 : 0);
  std::vector<uint8_t> packet = MsgHeaderBytes(msg_len, mode, options.parts ? 1 : 0, cmd, value);
  packet.insert(packet.end(), payload.begin(), payload.end());
  if (mode & 1) {
    uint8_t digest[16];
    Md5Digest(digest, packet.data(), static_cast<int32_t>(packet.size()));
    packet.insert(packet.end(), digest, digest + 16);
    CipherBuffer(key, packet.data() + 12, packet.data() + 12, msg_len, 1);
  }
  if (!options.parts) return packet;
  std::vector<uint8_t> out(packet.begin(), packet.begin() + 12);
  // The length prefixes are not counted in the header's length: 2316 bytes in pieces of 1000 go
  // out as 1000, 1000 and 316, with 12 bytes of prefixes. part_len must be above 0, or the loop
  // would not advance.
  for (size_t at = 12; at < packet.size();) {
    size_t n = std::min<size_t>(options.part_len, packet.size() - at);
    uint8_t len[4];
    StoreU32(len, static_cast<uint32_t>(n));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), packet.begin() + static_cast<ptrdiff_t>(at),
               packet.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

bool PacketClient::Send(uint16_t cmd, uint32_t value, std::span<const uint8_t> body,
                        const FrameOptions& options) {
  return SendRaw(Frame(cmd, value, body, options));
}

// Bytes leave the buffer only once the whole packet is there, so after a time-out a later call
// starts again at the same header. On failure out is left untouched.
bool PacketClient::Read(ReceivedPacket* out, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  // All waits of one packet share a single deadline, so a server that sends piece by piece cannot
  // stretch the time-out.
  auto left = [&] {
    uint64_t now = MonotonicMs();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  };
  if (!Fill(12, timeout_ms)) return false;
  ReceivedPacket p;
  p.msg_len = LoadI32(in_.data());
  p.mode = in_[4];
  p.part = in_[5];
  p.cmd = LoadU16(in_.data() + 6);
  p.value = LoadU32(in_.data() + 8);
  if (p.msg_len < 0 || p.msg_len > 0x10000000) return false;
  std::vector<uint8_t> packet(in_.begin(), in_.begin() + 12);
  size_t at = 12;
  if (p.part == 0) {
    if (!Fill(12 + static_cast<size_t>(p.msg_len), left())) return false;
    packet.insert(packet.end(), in_.begin() + 12, in_.begin() + 12 + p.msg_len);
    at = 12 + static_cast<size_t>(p.msg_len);
  } else {
    // got counts body bytes and at counts bytes on the wire, prefixes included, so the two drift
    // apart by 4 with each piece.
    size_t got = 0;
    while (got < static_cast<size_t>(p.msg_len)) {
      if (!Fill(at + 4, left())) return false;
      uint32_t n = LoadU32(in_.data() + at);
      if (n == 0 || n > 1536 || got + n > static_cast<size_t>(p.msg_len)) return false;
      if (!Fill(at + 4 + n, left())) return false;
      packet.insert(packet.end(), in_.begin() + static_cast<ptrdiff_t>(at + 4),
                    in_.begin() + static_cast<ptrdiff_t>(at + 4 + n));
      at += 4 + n;
      got += n;
    }
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(at));
  int32_t body_len = p.msg_len;
  if (p.mode & 1) {
    if (body_len < 16) return false;
    CipherBuffer(key, packet.data() + 12, packet.data() + 12, body_len, 0);
    uint8_t digest[16];
    // The digest covers the 12 header bytes and the body without its last 16, which is body_len -
    // 4: 62 bytes for a length of 66.
    Md5Digest(digest, packet.data(), body_len - 4);
    // A wrong digest does not fail the read; the caller has to look at digest_ok.
    p.digest_ok = memcmp(digest, packet.data() + 12 + body_len - 16, 16) == 0;
    body_len -= 16;
  }
  p.body.assign(packet.begin() + 12, packet.begin() + 12 + body_len);
  if (p.mode & 2) {
    if (p.body.size() < 4) return false;
    int32_t plain = LoadI32(p.body.data());
    if (plain < 1 || plain > 0x10000000) return false;
    std::vector<uint8_t> inflated(static_cast<size_t>(plain));
    uLongf n = static_cast<uLongf>(plain);
    // The inflated size must match the announced one exactly, since a shorter result would leave
    // zeros at the end.
    if (uncompress(inflated.data(), &n, p.body.data() + 4, static_cast<uLong>(p.body.size() - 4)) != Z_OK ||
        n != static_cast<uLongf>(plain)) {
      return false;
    }
    p.body.swap(inflated);
  }
  if (out != nullptr) *out = std::move(p);
  return true;
}

bool PacketClient::ReadGreeting(ReceivedPacket* out, int timeout_ms) {
  ReceivedPacket p;
  if (!Read(&p, timeout_ms) || p.cmd != 10 || p.body.size() != 50) return false;
  // The key is the MD5 of the first 10 bytes of the 50-byte greeting. Until this has run,
  // enciphered packets would use whatever key was there before.
  Md5Digest(key, p.body.data(), 10);
  if (out != nullptr) *out = std::move(p);
  return true;
}

bool PacketClient::ReadUntil(uint16_t cmd, ReceivedPacket* out, int timeout_ms) {
  // Each of the 20 reads gets the full time-out, so the call can last longer than timeout_ms. out
  // must not be null, and after a failure it may hold a skipped packet.
  for (int i = 0; i < 20; ++i) {
    if (!Read(out, timeout_ms)) return false;
    if (out->cmd == cmd) return true;
  }
  return false;
}

bool PacketClient::Ask(uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body, ReceivedPacket* answer) {
  return Send(cmd, value, body) && ReadUntil(static_cast<uint16_t>(cmd + 1), answer);
}

int64_t PacketClient::KeepAlive(int timeout_ms) {
  if (!Send(3, 0)) return -1;
  ReceivedPacket p;
  // Takes only the very next packet, so a notice pushed ahead of the answer gives -1 as well.
  if (!Read(&p, timeout_ms) || p.cmd != 4 || p.body.size() != 4 || !p.digest_ok) return -1;
  // Going through uint32_t keeps a time with its top bit set positive, so it cannot be mistaken
  // for -1.
  return static_cast<uint32_t>(LoadI32(p.body.data()));
}

bool PacketClient::WaitClosed(int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (eof_) return true;
    // Emptying the buffer makes Fill go to the socket, as only a read there can find the end.
    in_.clear();
    uint64_t now = MonotonicMs();
    if (now >= deadline) return false;
    if (!Fill(1, static_cast<int>(deadline - now)) && eof_) return true;
  }
}
