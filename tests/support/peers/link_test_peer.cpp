/*
 * Plays the far end of a binary link protocol on a loopback port, for tests of the side that
 * connects. One thread accepts connections in turn, sends the chosen greeting, then reads packets,
 * undoes cipher and compression, records them and calls the handler. Tests and handlers send
 * through the same object, so the descriptor, keys, handler and packet list are guarded by mutex_.
 * Each connection starts with one fresh key for both directions; AnswerGpsLogin shows how a login
 * replaces them one at a time.
 */
#include "tests/support/peers/link_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/md5.h"

namespace {

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  // Widened before shifting, because a top byte of 128 or more moved up 24 bits does not fit a
  // signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test program.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads n bytes; false on close or stop.
bool ReadAll(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, 10);
    // Checked after each wait, even when data is ready, so a steady sender cannot delay the stop.
    if (stop.load()) return false;
    if (r <= 0) continue;
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

LinkTestPeer::LinkTestPeer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one. port_ is set once both calls succeed, so a client
  // can connect as soon as it knows the number.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listen_fd_, 4) == 0) {
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  thread_ = std::thread([this] { Run(); });
}

LinkTestPeer::~LinkTestPeer() {
  stop_.store(true);
  // The thread polls listen_fd_, so it must end before the descriptor is closed.
  thread_.join();
  close(listen_fd_);
}

void LinkTestPeer::SetHandler(std::function<void(LinkTestPeer&, const PeerPacket&)> handler) {
  // Takes effect with the next packet, since Serve copies the handler for each one.
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

void LinkTestPeer::Run() {
  while (!stop_.load()) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (poll(&pfd, 1, 10) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.fetch_add(1);
    // Runs on this same thread, so a second client waits in the listen queue until the first is
    // gone.
    Serve(fd);
    // Closing and clearing fd_ under the lock keeps Send from writing to a descriptor that is
    // closed or already reused.
    std::lock_guard<std::mutex> guard(mutex_);
    close(fd_);
    fd_ = -1;
  }
}

void LinkTestPeer::Serve(int fd) {
  uint8_t material[10];
  for (int i = 0; i < 10; ++i) material[i] = static_cast<uint8_t>(rand());
  {
    std::lock_guard<std::mutex> guard(mutex_);
    fd_ = fd;
    // The session key is the MD5 of these ten random bytes. The start packet carries them, so the
    // other end can derive the same key. Both directions are reset here, so keys set during an
    // earlier connection do not carry over.
    Md5Digest(session_key_, material, 10);
    memcpy(recv_key_, session_key_, 16);
    memcpy(send_key_, session_key_, 16);
  }
  const Greeting greeting = greeting_.load();
  if (greeting == Greeting::kNone) {
    // Say nothing; wait for the link to give up.
    uint8_t byte;
    while (ReadAll(fd, &byte, 1, stop_)) {
    }
    return;
  }
  if (greeting == Greeting::kGarbage) {
    uint8_t junk[200];
    for (uint8_t& b : junk) b = static_cast<uint8_t>(rand());
    WriteAll(fd, junk, sizeof junk);
  } else {
    // 12 bytes of header and a body of 50, the length written at the front. It goes out
    // unciphered, with the key material as the first ten bytes of the body.
    uint8_t start[62] = {};
    Put32(start, 50);
    start[4] = greeting == Greeting::kBadStart ? 1 : 0;
    start[6] = 10;
    memcpy(start + 12, material, 10);
    Put32(start + 28, static_cast<uint32_t>(time(nullptr)));
    if (!WriteAll(fd, start, sizeof start)) return;
  }
  for (;;) {
    // The header is never ciphered: length in bytes 0 to 3, mode in 4, command in 6 and 7, value
    // in 8 to 11, low byte first.
    uint8_t head[12];
    if (!ReadAll(fd, head, sizeof head, stop_)) return;
    const uint32_t len = Get32(head);
    // Drops the connection when the length is above 16 MiB, before memory is taken for it.
    if (len > (1u << 24)) return;
    std::vector<uint8_t> body(len);
    if (len > 0 && !ReadAll(fd, body.data(), len, stop_)) return;
    PeerPacket packet;
    packet.mode = head[4];
    packet.cmd = static_cast<uint16_t>(head[6] | (head[7] << 8));
    packet.value = Get32(head + 8);
    std::function<void(LinkTestPeer&, const PeerPacket&)> handler;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Mode bit 0 marks a ciphered body that ends in a 16-byte MD5. The digest covers the header
      // as received and the deciphered body before it. A mismatch is recorded in digest_ok and the
      // packet is kept, so tests can inspect it.
      if ((packet.mode & 1) != 0 && len >= 16) {
        CipherBuffer(recv_key_, body.data(), body.data(), static_cast<int32_t>(len), 0);
        std::vector<uint8_t> covered(head, head + 12);
        covered.insert(covered.end(), body.begin(), body.end() - 16);
        uint8_t digest[16];
        Md5Digest(digest, covered.data(), static_cast<int32_t>(covered.size()));
        packet.digest_ok = memcmp(digest, body.data() + len - 16, 16) == 0;
        body.resize(len - 16);
      }
      // Mode bit 1 marks zlib data behind a 4-byte plain size. This must follow the deciphering,
      // which also cuts off the digest. Data that does not unpack clears digest_ok.
      if ((packet.mode & 2) != 0 && body.size() >= 4) {
        uLongf plain = Get32(body.data());
        std::vector<uint8_t> out(plain);
        if (uncompress(out.data(), &plain, body.data() + 4, static_cast<uLong>(body.size() - 4)) != Z_OK) {
          packet.digest_ok = false;
        }
        body = std::move(out);
      }
      packet.body = std::move(body);
      received_.push_back(packet);
      // Copied so that it can be called after the lock is released: handlers call Send and the key
      // setters, which take the same mutex and would deadlock.
      handler = handler_;
    }
    if (handler) handler(*this, packet);
  }
}

// Sends the bytes unchanged, with no header, digest or cipher, so a test can produce malformed
// traffic. False when no client is connected.
bool LinkTestPeer::SendRaw(std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  return fd_ >= 0 && WriteAll(fd_, bytes.data(), bytes.size());
}

bool LinkTestPeer::Send(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  std::vector<uint8_t> wire(12 + body.size() + 16);
  // The length counts the digest but not the header: a 4-byte body gives 20 here and 32 bytes on
  // the wire.
  Put32(wire.data(), static_cast<uint32_t>(body.size() + 16));
  wire[4] = 1;
  wire[6] = static_cast<uint8_t>(cmd);
  wire[7] = static_cast<uint8_t>(cmd >> 8);
  Put32(wire.data() + 8, value);
  if (!body.empty()) memcpy(wire.data() + 12, body.data(), body.size());
  // The digest is taken over the plain header and body, then ciphered together with the body, the
  // reverse of what Serve does.
  Md5Digest(wire.data() + 12 + body.size(), wire.data(), static_cast<int32_t>(12 + body.size()));
  // One lock spans cipher and write, so the key cannot change between them and packets from two
  // threads do not interleave.
  std::lock_guard<std::mutex> guard(mutex_);
  CipherBuffer(send_key_, wire.data() + 12, wire.data() + 12, static_cast<int32_t>(body.size() + 16), 1);
  return fd_ >= 0 && WriteAll(fd_, wire.data(), wire.size());
}

void LinkTestPeer::Drop() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Shuts down without closing: the serving thread wakes with a failed read and Run closes the
  // descriptor.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void LinkTestPeer::SetReceiveKey(const uint8_t key[16]) {
  std::lock_guard<std::mutex> guard(mutex_);
  memcpy(recv_key_, key, 16);
}

void LinkTestPeer::SetSendKey(const uint8_t key[16]) {
  std::lock_guard<std::mutex> guard(mutex_);
  memcpy(send_key_, key, 16);
}

void LinkTestPeer::SessionKey(uint8_t key[16]) const {
  std::lock_guard<std::mutex> guard(mutex_);
  memcpy(key, session_key_, 16);
}

bool LinkTestPeer::connected() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return fd_ >= 0;
}

std::vector<PeerPacket> LinkTestPeer::Received() const {
  // Hands out a copy, since the serving thread may be adding packets. The list spans connections
  // and is not cleared between them.
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

int LinkTestPeer::CountOf(uint16_t cmd) const {
  std::lock_guard<std::mutex> guard(mutex_);
  int n = 0;
  for (const PeerPacket& p : received_) n += p.cmd == cmd ? 1 : 0;
  return n;
}

// Meant to be called from a handler. It rebuilds the login digest from the account as text, the
// password digest as text and the session key, then compares it with the one sent. Commands other
// than 13 are ignored, and a login that does not match is answered with 0.
void AnswerGpsLogin(LinkTestPeer& peer, const PeerPacket& p, int64_t account, const char* password,
                    uint32_t verdict) {
  if (p.cmd != 13) return;
  uint8_t key[16];
  peer.SessionKey(key);
  char pwd[kPwdDigestSize];
  MakePwdDigest(password, pwd);
  const std::string user = std::to_string(account);
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, user.data(), static_cast<uint32_t>(user.size()));
  Md5Update(&ctx, pwd, static_cast<uint32_t>(strlen(pwd)));
  Md5Update(&ctx, key, 16);
  uint8_t digest[16];
  Md5Final(digest, &ctx);
  // The size test comes before the offsets are read: the last field starts at 56 and its 16 bytes
  // end exactly at 72.
  const bool ok = p.digest_ok && p.body.size() == 72 && LoadI64(p.body.data()) == account &&
                  LoadU16(p.body.data() + 8) == 405 && p.body[12] == 10 &&
                  user == reinterpret_cast<const char*>(p.body.data() + 24) &&
                  memcmp(p.body.data() + 56, digest, 16) == 0;
  uint8_t next[16];
  // The next key is the MD5 of the login digest, so each side can work it out without sending it.
  Md5Digest(next, digest, 16);
  peer.SetReceiveKey(next);  // the link sends under the new key from now on
  peer.Send(14, ok ? verdict : 0);
  // Switched after the answer, which must still go out under the old key, and just for an accepted
  // login with verdict 1.
  if (ok && verdict == 1) peer.SetSendKey(next);
}
