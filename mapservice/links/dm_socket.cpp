// The link base: connect and receive loop, send queue and send thread,
// keep-alive, reconnects with back-off, stop.
#include "mapservice/links/dm_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "mapservice/http/http_resolve.h"
#include "platform/net/socket.h"
#include "platform/net/socket_connect.h"
#include "platform/threads/thread.h"

namespace {

constexpr uint16_t kCmdKeepAlive = 3;
constexpr uint16_t kCmdKeepAliveReply = 4;
constexpr uint16_t kCmdGpsLogin = 13;
constexpr size_t kSendPiece = 1024;
constexpr int kPollStepMs = 10;

}  // namespace

void DmLinkLoginBlock::Store(uint8_t out[kSize]) const {
  // Bytes between the fields, such as 10, 11 and 13 to 15, are written by nothing below and must
  // not carry leftovers from the caller's memory.
  memset(out, 0, kSize);
  StoreI64(out, id);
  StoreU16(out + 8, word);
  out[12] = kind;
  StoreI64(out + 16, one);
  memcpy(out + 24, user, sizeof user);
  // The copy takes the whole array, so the last byte is forced to zero to end the text even when
  // user fills it.
  out[24 + sizeof user - 1] = 0;
  memcpy(out + 56, digest, sizeof digest);
}

// Gives 0 when there is no IPv4 address, which callers treat as a failed lookup. A name that
// resolves to IPv6 alone also falls through to the reading as a written address.
uint32_t ResolveLinkHost(const std::string& host) {
  uint32_t ipv4 = 0;
  uint8_t ipv6[16];
  if (ResolveHost(host.c_str(), &ipv4, ipv6) && ipv4 != 0) return ipv4;
  return host.empty() ? 0 : TextToIp(host.c_str());
}

DmSocket::DmSocket() : clock_(&SystemClock()) {}

DmSocket::~DmSocket() {
  // The derived link stops itself first; this only catches a link never stopped.
  std::lock_guard<std::mutex> guard(control_mutex_);
  stop_.store(true);
  if (conn_thread_.joinable()) conn_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
  CloseSocket();
}

std::string DmSocket::host() const {
  std::lock_guard<std::mutex> guard(control_mutex_);
  return host_;
}

uint16_t DmSocket::port() const {
  std::lock_guard<std::mutex> guard(control_mutex_);
  return port_;
}

bool DmSocket::Running() const {
  std::lock_guard<std::mutex> guard(control_mutex_);
  // The thread loop ends only on a stop, so a link that is waiting to redial still counts as
  // running.
  return conn_thread_.joinable();
}

void DmSocket::Start(const std::string& host, uint16_t port) {
  // Ends an earlier pair of threads first, before the lock is taken, because CloseConn locks
  // control_mutex_ itself.
  CloseConn();
  std::lock_guard<std::mutex> guard(control_mutex_);
  state_.store(0);
  host_ = host.substr(0, kMaxHostLen);
  port_ = port;
  // The connect thread takes its own copies: it never needs control_mutex_,
  // which a stop holds while it joins.
  conn_thread_ = StartThread("DmLinkConn", [this, h = host_, p = port_] {
    PrintLog(0x20, "%s,start", ConnThreadName());
    ConnThreadLoop(h, p);
    PrintLog(0x20, "%s,exit", ConnThreadName());
  });
  send_thread_ = StartThread("DmLinkSend", [this] { SendThread(); });
}

// Joins both threads, so neither of them may call this, nor Start or Reconnect, which lead here.
// Socket, state and queue are cleaned up only after the joins, when no link thread uses them.
// stop_ is lowered last; lowered earlier, a thread could miss it and the join would not return.
void DmSocket::CloseConn() {
  std::lock_guard<std::mutex> guard(control_mutex_);
  stop_.store(true);
  if (conn_thread_.joinable()) conn_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
  CloseSocket();
  state_.store(0);
  ClearSendList();
  stop_.store(false);
}

// Does nothing while a stop is under way or a socket exists. The host and port are copied out so
// that the lock is free again when Start needs it.
void DmSocket::Reconnect() {
  if (stop_.load() || has_socket_.load()) return;
  std::string host;
  uint16_t port;
  {
    std::lock_guard<std::mutex> guard(control_mutex_);
    host = host_;
    port = port_;
  }
  if (!host.empty() && port != 0) Start(host, port);
}

// Ends the connection but not the link: the shutdown makes BlockRecv fail, ClientDeal returns, and
// ConnThreadLoop closes the descriptor and dials again. The send thread uses this after a failed
// send or a long silence.
void DmSocket::Close() {
  state_.store(0);
  ClearSendList();
  // Only the connect thread closes the descriptor (so its number cannot be
  // reused under a reader); a shutdown wakes its receive at once.
  std::lock_guard<std::mutex> guard(socket_mutex_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void DmSocket::CloseSocket() {
  // SendAll holds the same mutex while it polls and sends, so the descriptor cannot be closed in
  // the middle of a piece.
  std::lock_guard<std::mutex> guard(socket_mutex_);
  if (fd_ >= 0) SocketClose(fd_);
  fd_ = -1;
  has_socket_.store(false);
}

// Returns -1 and drops the packet when kMaxQueued are already waiting. The packet is built before
// the lock is taken, so the send thread is not held up by that work.
int DmSocket::AddSendPkt(uint16_t cmd, uint32_t value, std::span<const uint8_t> body, bool compress) {
  LinkOutPacket packet = MakeLinkOutPacket(cmd, value, body, compress);
  std::lock_guard<std::mutex> guard(queue_mutex_);
  if (queue_.size() > kMaxQueued - 1) return -1;
  queue_.push_back(std::move(packet));
  return 0;
}

void DmSocket::ClearSendList() {
  std::lock_guard<std::mutex> guard(queue_mutex_);
  queue_.clear();
}

void DmSocket::TakeKeepAliveReply(const LinkInPacket& packet) {
  // The length must be exactly 4, since LoadI32 reads four bytes of the body. The offset is local
  // time minus peer time: 1000 here and 990 there give 10.
  if (packet.cmd == kCmdKeepAliveReply && packet.Length() == 4) {
    clock_offset_.store(static_cast<int32_t>(WallSeconds() - LoadI32(packet.body.data())));
  }
}

// Takes no lock, because ClientDeal already holds key_mutex_ around Login and locking it again
// there would deadlock. Any other caller has to hold the mutex itself.
void DmSocket::CopySendKey(uint8_t key[16]) { memcpy(key, send_key_, 16); }

// Takes key_mutex_, so it must not be called from Login. ClientDeal copies the key for each frame,
// so a new one counts from the next frame on.
void DmSocket::SetReceiveKey(const uint8_t key[16]) {
  std::lock_guard<std::mutex> guard(key_mutex_);
  memcpy(recv_key_, key, 16);
}

// True when the time has passed, false on a stop, which is noticed within about one poll step. A
// negative time counts as zero.
bool DmSocket::WaitMs(int64_t ms) {
  const uint64_t start = clock_->NowMs();
  while (!stop_.load()) {
    if (clock_->NowMs() - start >= static_cast<uint64_t>(std::max<int64_t>(ms, 0))) return true;
    SleepMs(kPollStepMs);
  }
  return false;
}

// On failure the new descriptor may stay in fd_; ConnThreadLoop closes it after every attempt.
bool DmSocket::TcpConnect(uint32_t addr, uint16_t port) {
  if (addr == 0) return false;
  CloseSocket();
  const int fd = SocketCreateTcpNonBlocking(AF_INET);
  if (fd < 0) {
    PrintLog(0x20, "TcpConnect,err create ipv4 socket");
    link_status_.store(kLinkStatusBadStart);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(socket_mutex_);
    fd_ = fd;
    has_socket_.store(true);
  }
  const int started = SocketConnectStartIpv4(fd, addr, port);
  if (started == 0) return true;
  if (started < 0) return false;
  const uint64_t begin = clock_->NowMs();
  while (!stop_.load()) {
    const int ready = SocketPollReady(fd, true, 15);
    if (ready < 0) return false;
    // A socket also turns writable when its connect has failed, so the pending error decides.
    if (ready > 0) return SocketPendingError(fd) == 0;
    if (clock_->NowMs() - begin >= static_cast<uint64_t>(timings_.connect_ms)) return false;
  }
  return false;
}

// Fills all of size or fails. A limit of 0 means no limit here; the silence check in SendThread
// then ends a dead connection by shutting the socket down. fd_ is read without the mutex because
// the connect thread, which runs this, is also the one that replaces it.
bool DmSocket::BlockRecv(uint8_t* out, size_t size, int64_t limit_ms) {
  const uint64_t begin = clock_->NowMs();
  size_t got = 0;
  while (got < size) {
    if (stop_.load() || fd_ < 0) return false;
    const int ready = SocketPollReady(fd_, false, kPollStepMs);
    if (ready < 0) return false;
    if (ready > 0) {
      const ssize_t n = SocketRecv(fd_, out + got, size - got);
      if (n == 0) return false;  // the peer closed
      if (n < 0) {
        if (!SocketWouldBlock(errno)) return false;
      } else {
        got += static_cast<size_t>(n);
        TouchRecv();
        continue;
      }
    }
    // Counted from the start of the call, not from the last byte, and checked only in rounds that
    // brought no data.
    if (limit_ms > 0 && clock_->NowMs() - begin >= static_cast<uint64_t>(limit_ms)) return false;
  }
  return true;
}

void DmSocket::ConnThreadLoop(const std::string& host, uint16_t port) {
  int64_t backoff = timings_.backoff_min_ms;
  while (!stop_.load()) {
    // Restarts the silence count; otherwise the send thread could measure from the previous
    // connection and shut down the new one at once.
    TouchRecv();
    // A name that does not resolve now may later: retried, never fatal.
    const uint32_t addr = ResolveLinkHost(host);
    bool dealt = false;
    if (addr == 0) {
      PrintLog(0x20, "%s,err resolve host", ConnThreadName());
    } else if (TcpConnect(addr, port)) {
      dealt = ClientDeal();
    }
    CloseSocket();
    if (dealt) {
      // A connection that reached its login starts the back-off afresh.
      backoff = timings_.backoff_min_ms;
      if (!WaitMs(timings_.redial_after_drop_ms) || !WaitMs(timings_.pause_ms)) break;
    } else {
      if (!WaitMs(backoff)) break;
      // With a minimum of 1000 and a maximum of 5000, failed attempts would wait 1000, 2000, 4000
      // and then 5000 each time.
      backoff = std::min(backoff * 2, timings_.backoff_max_ms);
    }
  }
  CloseSocket();
  link_status_.store(kLinkStatusEnded);
}

// Serves one connection: start packet, keys, login, then frames until an error or a stop. False
// means no valid start packet came, which makes the caller back off; after that point the result
// is true however the connection ends.
bool DmSocket::ClientDeal() {
  uint8_t start[kLinkStartPacketSize];
  if (!BlockRecv(start, sizeof start, timings_.start_packet_ms)) {
    PrintLog(0x20, "DmSocketClientDeal,err recv init data");
    link_status_.store(kLinkStatusNoStart);
    return false;
  }
  uint8_t material[10];
  int32_t peer_time = 0;
  if (!ParseStartPacket(start, material, &peer_time)) {
    PrintLog(0x20, "DmSocketClientDeal,err,recv invalid start packet");
    link_status_.store(kLinkStatusBadStart);
    return false;
  }
  connections_.fetch_add(1);
  clock_offset_.store(static_cast<int32_t>(WallSeconds() - peer_time));
  {
    std::lock_guard<std::mutex> guard(key_mutex_);
    // Both directions begin with the same key. state_ is raised only after the keys are in place,
    // because SendPktFunc starts sending as soon as it is above 0.
    LinkKeyFromStart(material, send_key_);
    memcpy(recv_key_, send_key_, 16);
    state_.store(1);
  }
  // Nothing from an earlier connection goes out under the new keys.
  ClearSendList();
  {
    // SendPkt needs this mutex to copy its key, so no packet is sealed while Login is still at
    // work on the login data.
    std::lock_guard<std::mutex> guard(key_mutex_);
    Login();
  }
  const LinkReadFn read = [this](uint8_t* out, size_t size) { return BlockRecv(out, size, 0); };
  while (!stop_.load()) {
    link_status_.store(kLinkStatusWaitHeader);
    // Until state_ reaches 2 the peer is held to the lower length limit.
    const int32_t max_len = state_.load() >= 2 ? kMaxMsgLen : kMaxLenBeforeLogin;
    LinkFrame frame;
    const LinkFrameResult result = ReadLinkFrame(read, max_len, &frame);
    if (result == LinkFrameResult::kAbandoned) continue;
    if (result != LinkFrameResult::kPacket) {
      if (result == LinkFrameResult::kTooLong) {
        PrintLog(0x20, "DmSocketClientDeal,err,nMsgLen>MAX_MSG_LEN,%d", frame.header.nMsgLen);
      } else if (!stop_.load()) {
        PrintLog(0x20, "DmSocketClientDeal,err,BlockRecv");
      }
      link_status_.store(result == LinkFrameResult::kNoMemory ? kLinkStatusNoMemory : kLinkStatusRecvError);
      break;
    }
    // Copied because the frame is moved into OpenLinkFrame, while the error log below still needs
    // its header.
    const tagMsgHeader header = frame.header;
    uint8_t key[16];
    {
      // The lock covers only the copy: DealPkt may lead to SetReceiveKey, which takes the same
      // mutex.
      std::lock_guard<std::mutex> guard(key_mutex_);
      memcpy(key, recv_key_, 16);
    }
    LinkInPacket packet;
    if (!OpenLinkFrame(key, std::move(frame), max_len, &packet)) {
      PrintLog(0x80, "DmSocket::DecodeSkb,Error,recv InvaluePkt,nDataMode=%d,nMsgLen=%d,cmd=%d",
               header.nDataMode, header.nMsgLen, header.cmd);
      PrintLog(0x20, "DmSocketClientDeal,err,DecodeSkb");
      break;
    }
    if (DealPkt(packet) < 0) {
      PrintLog(0x20, "DmSocketClientDeal,err,DealPkt");
      break;
    }
  }
  PrintLog(0x20, "DmSocketClientDeal,exit");
  state_.store(0);
  CloseSocket();
  ClearSendList();
  return true;
}

// The packet leaves the queue before it is sent and is not put back on failure; Close then empties
// the queue as well. The queue lock is released first, so a slow send does not block AddSendPkt.
void DmSocket::SendPktFunc() {
  LinkOutPacket packet;
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    if (queue_.empty() || state_.load() <= 0) return;
    packet = std::move(queue_.front());
    queue_.pop_front();
  }
  if (SendPkt(packet) != 0) {
    Close();
    PrintLog(0x20, "SendPktFunc,Error,SendPkt,close");
  }
}

// Returns 0 once the whole packet is written, else -1. The key is copied before the switch further
// down, so the GPS login itself still goes out under the old key.
int DmSocket::SendPkt(const LinkOutPacket& packet) {
  if (!has_socket_.load() || state_.load() == 0) return -1;
  uint8_t key[16];
  {
    std::lock_guard<std::mutex> guard(key_mutex_);
    memcpy(key, send_key_, 16);
  }
  if (!SendAll(SealLinkPacket(key, packet))) return -1;
  // In a body laid out by DmLinkLoginBlock::Store, byte 24 is the first of user, so a login with
  // an empty user leaves the keys alone.
  const bool gps_login = packet.cmd == kCmdGpsLogin && packet.body.size() > 24 && packet.body[24] != 0;
  if (!gps_login) return 0;
  {
    // The GPS login switches the send key to the digest of its proof; the
    // peer's login reply switches the receive key the same way.
    std::lock_guard<std::mutex> guard(key_mutex_);
    Md5Digest(send_key_, login_block_.digest, 16);
  }
  // Holds back later packets until the receive key has switched too, for 100 rounds of 10 ms,
  // about one second. If it has not by then, sending goes on and the result is still 0.
  for (int round = 0; round < 100 && !stop_.load(); ++round) {
    {
      std::lock_guard<std::mutex> guard(key_mutex_);
      if (memcmp(send_key_, recv_key_, 16) == 0) break;
    }
    SleepMs(kPollStepMs);
  }
  return 0;
}

// False can mean that part of the packet has already gone out, so the connection must be closed
// and not used for another packet.
bool DmSocket::SendAll(const std::vector<uint8_t>& wire) {
  size_t sent = 0;
  // A peer that stops reading must not hold the send thread, and with it
  // the silence check, for good: a send without progress ends in time.
  uint64_t progress_ms = clock_->NowMs();
  while (sent < wire.size()) {
    if (stop_.load()) return false;
    std::unique_lock<std::mutex> guard(socket_mutex_);
    if (fd_ < 0) return false;
    // Polls without waiting because socket_mutex_ is held; the sleep comes after the unlock, so
    // Close and CloseSocket can get in.
    const int ready = SocketPollReady(fd_, true, 0);
    if (ready < 0) return false;
    if (ready == 0) {
      guard.unlock();
      if (clock_->NowMs() - progress_ms > static_cast<uint64_t>(timings_.send_stall_ms)) {
        PrintLog(0x20, "%s,Error,send stalled,close", SendThreadName());
        return false;
      }
      SleepMs(kPollStepMs);
      continue;
    }
    // At most 1024 bytes go out per lock: 2500 bytes take pieces of 1024, 1024 and 452 if each is
    // accepted whole.
    const ssize_t n = SocketSend(fd_, wire.data() + sent, std::min(kSendPiece, wire.size() - sent));
    if (n < 0 && SocketWouldBlock(errno)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
    progress_ms = clock_->NowMs();
  }
  return true;
}

void DmSocket::SendThread() {
  PrintLog(0x20, "%s,start", SendThreadName());
  uint64_t last_keepalive = clock_->NowMs();
  while (!stop_.load()) {
    if (!has_socket_.load()) {
      SleepMs(kPollStepMs);
      continue;
    }
    bool queued;
    {
      std::lock_guard<std::mutex> guard(queue_mutex_);
      queued = !queue_.empty();
    }
    // Queued packets go first and skip the sleep; the silence and keep-alive checks run only in
    // rounds with nothing to send.
    if (queued && state_.load() > 0) {
      SendPktFunc();
      continue;
    }
    SleepMs(kPollStepMs);
    const uint64_t now = clock_->NowMs();
    // Signed: the connect thread may have stamped a receive after now was read.
    const int64_t silent = static_cast<int64_t>(now) - static_cast<int64_t>(last_recv_ms_.load());
    if (silent > timings_.silence_ms && has_socket_.load()) {
      Close();
      PrintLog(0x20, "%s,Error,socket timeout,close", SendThreadName());
    }
    // The time is moved on even when the packet was not queued, so the next try comes a full
    // interval later.
    if (state_.load() == 2 && now - last_keepalive >= static_cast<uint64_t>(timings_.keepalive_ms)) {
      if (has_socket_.load()) AddSendPkt(kCmdKeepAlive, 0, {}, false);
      last_keepalive = now;
    }
  }
  PrintLog(0x20, "%s,exit", SendThreadName());
}
