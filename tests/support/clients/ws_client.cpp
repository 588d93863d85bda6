#include "tests/support/clients/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net/socket.h"
#include "platform/threads/clock.h"

namespace {

constexpr int kUpgradeTimeoutMs = 10000;

// Waits until fd is ready for events or deadline (MonotonicMs) passes.
bool WaitReady(int fd, short events, uint64_t deadline) {
  for (;;) {
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

int OpenWebsocket(uint16_t port, int rcvbuf) {
  const int fd = SocketCreateTcp();
  if (fd < 0) return -1;
  if (rcvbuf > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // Loopback's 64 KiB segments let the server's kernel take a megabyte or
    // more at the connect whatever this side reads; segments of a slow link
    // keep what the kernel takes to a few tens of KiB, so unread answers stay
    // with the server as they would on a real network.
    const int segment = 1024;
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    SocketClose(fd);
    return -1;
  }
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: ws\r\n\r\n";
  SocketSend(fd, upgrade.data(), upgrade.size());
  // Byte by byte, so that nothing past the answer's head is taken from a
  // caller that reads the socket itself.
  const uint64_t deadline = MonotonicMs() + kUpgradeTimeoutMs;
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && WaitReady(fd, POLLIN, deadline) &&
         SocketRecv(fd, &c, 1) == 1) {
    head.push_back(c);
  }
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    SocketClose(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> WsTextFrame(std::string_view text) {
  const uint64_t n = text.size();
  std::vector<uint8_t> frame = {0x81};
  if (n < 126) {
    frame.push_back(static_cast<uint8_t>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.push_back(static_cast<uint8_t>(n));
  } else {
    frame.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(n >> shift));
  }
  frame.insert(frame.end(), 4, 0);  // the mask key
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

WsClient::~WsClient() {
  if (fd_ >= 0) SocketClose(fd_);
}

bool WsClient::Open(uint16_t port, int rcvbuf) {
  fd_ = OpenWebsocket(port, rcvbuf);
  return fd_ >= 0 && SocketSetNonBlocking(fd_);
}

bool WsClient::Send(std::span<const uint8_t> bytes, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = SocketSend(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || !SocketWouldBlock(errno) || !WaitReady(fd_, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

bool WsClient::SendText(std::string_view text, int timeout_ms) { return Send(WsTextFrame(text), timeout_ms); }

bool WsClient::Fill(size_t need, uint64_t deadline) {
  char chunk[65536];
  while (in_.size() < need) {
    const ssize_t n = SocketRecv(fd_, chunk, sizeof chunk);
    if (n > 0) {
      in_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || !SocketWouldBlock(errno) || !WaitReady(fd_, POLLIN, deadline)) {
      return false;
    }
  }
  return true;
}

bool WsClient::ReadText(std::string* text, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  text->clear();
  for (;;) {
    if (!Fill(2, deadline)) return false;
    const uint8_t b0 = static_cast<uint8_t>(in_[0]), b1 = static_cast<uint8_t>(in_[1]);
    size_t head = 2;
    uint64_t length = b1 & 0x7f;
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (!Fill(head + extra, deadline)) return false;
    if (extra > 0) length = 0;
    for (size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<uint8_t>(in_[head + i]);
    head += extra + ((b1 & 0x80) ? 4 : 0);  // a server's frames are not masked
    if (length > (uint64_t{1} << 32) || !Fill(head + length, deadline)) return false;
    const int opcode = b0 & 0x0f;
    if (opcode == 8) return false;  // the server closes the connection
    if (opcode <= 1) text->append(in_, head, length);
    in_.erase(0, head + length);
    if (opcode <= 1 && (b0 & 0x80)) return true;
  }
}

bool WsClient::ReadUntil(std::string_view needle, std::string* text, int timeout_ms) {
  for (int i = 0; i < 20; ++i) {
    if (!ReadText(text, timeout_ms)) return false;
    if (text->find(needle) != std::string::npos) return true;
  }
  return false;
}
