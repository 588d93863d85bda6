// DmSocket: the client side of the packet protocol over one outgoing IPv4 TCP
// connection, the base of the server's links to other servers. It waits for
// the peer's start packet, derives its keys from it, queues the link's login,
// deals each received packet on its connect thread while a send thread drains
// the queue and keeps the connection alive, and reconnects by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "mapservice/links/link_packet.h"
#include "platform/threads/clock.h"

// The link's intervals. Tests shorten none of them: they move an injected
// clock instead; the defaults are what the peers expect.
struct DmLinkTimings {
  int64_t start_packet_ms = 20000;   // the peer's start packet must come within this
  int64_t connect_ms = 10000;        // one connect attempt
  int64_t silence_ms = 200000;       // nothing received for longer: the connection is closed
  int64_t send_stall_ms = 200000;    // a send that moves no byte for longer closes the connection
  int64_t keepalive_ms = 151000;     // keep-alive (command 3) while logged in
  int64_t redial_after_drop_ms = 10000;  // wait after a dealt connection ended
  int64_t pause_ms = 1000;           // pause after every round
  int64_t backoff_min_ms = 1000;     // first wait after a failed look-up or connect
  int64_t backoff_max_ms = 60000;    // the wait doubles up to this
};

// The login block of the GPS and company logins (72 bytes, little-endian).
struct DmLinkLoginBlock {
  static constexpr size_t kSize = 72;
  int64_t id = 0;
  uint16_t word = 0;        // 405 in the GPS login
  uint8_t kind = 0;         // 10 GPS link, 50 company link
  int64_t one = 1;
  char user[32] = {};
  uint8_t digest[16] = {};
  void Store(uint8_t out[kSize]) const;
};

// Link status for diagnostics.
enum DmLinkStatus : int32_t {
  kLinkStatusEnded = 0,
  kLinkStatusWaitHeader = 2,
  kLinkStatusNoStart = -1,
  kLinkStatusBadStart = -2,
  kLinkStatusRecvError = -3,
  kLinkStatusNoMemory = -4,
};

class DmSocket {
 public:
  static constexpr size_t kMaxQueued = 1000;   // a packet is refused while more wait
  static constexpr size_t kMaxHostLen = 127;
  // Before its login is accepted a peer gets no more than this per packet.
  static constexpr int32_t kMaxLenBeforeLogin = 64 * 1024;

  DmSocket();
  virtual ~DmSocket();
  DmSocket(const DmSocket&) = delete;
  DmSocket& operator=(const DmSocket&) = delete;

  // Set before the first start.
  void SetClock(Clock* clock) { clock_ = clock; }

  // Stops the link, stores host and port and starts its two threads. Never
  // called from the link's own threads.
  void Start(const std::string& host, uint16_t port);
  // Sets the stop flag, joins both threads, closes the socket and clears
  // the flag: the link stays down until started again.
  void CloseConn();
  // Restarts the link with its stored host and port when it runs no
  // connection and is not stopping.
  void Reconnect();
  // Ends the current connection (state 0, queue dropped); the connect
  // thread reconnects.
  void Close();

  // Queues one packet; 0, or -1 when it is refused (too many waiting).
  int AddSendPkt(uint16_t cmd, uint32_t value, std::span<const uint8_t> body, bool compress);
  void ClearSendList();

  // What other parts read: 0 not connected, 1 start packet received, 2 logged in.
  int32_t state() const { return state_.load(); }
  bool HasSocket() const { return has_socket_.load(); }
  bool Stopping() const { return stop_.load(); }
  int32_t link_status() const { return link_status_.load(); }
  int32_t clock_offset() const { return clock_offset_.load(); }
  std::string host() const;
  uint16_t port() const;
  // Connections that delivered a start packet since construction.
  int64_t connections() const { return connections_.load(); }
  bool Running() const;

 protected:
  // Deals one opened packet on the connect thread; negative ends the connection.
  virtual int DealPkt(LinkInPacket& packet) = 0;
  // Called once the start packet has set the keys; queues the link's login.
  virtual void Login() = 0;
  // Names in the log lines of the two threads.
  virtual const char* ConnThreadName() const = 0;
  virtual const char* SendThreadName() const = 0;

  void SetState(int32_t state) { state_.store(state); }
  void TouchRecv() { last_recv_ms_.store(clock_->NowMs()); }
  // Command 4 with a 4-byte body carries the peer's time.
  void TakeKeepAliveReply(const LinkInPacket& packet);
  // The key to digest a login with (under the key lock while Login runs).
  void CopySendKey(uint8_t key[16]);
  void SetReceiveKey(const uint8_t key[16]);
  // The login block; guarded by the key lock while Login builds it.
  DmLinkLoginBlock login_block_;
  Clock* clock_;
  // Serialises setting the keys and building the login.
  std::mutex key_mutex_;

 private:
  void ConnThreadLoop(const std::string& host, uint16_t port);
  void SendThread();
  bool TcpConnect(uint32_t addr, uint16_t port);
  // The receive loop of one connection; true when a start packet came.
  bool ClientDeal();
  bool BlockRecv(uint8_t* out, size_t size, int64_t limit_ms);
  void SendPktFunc();
  int SendPkt(const LinkOutPacket& packet);
  bool SendAll(const std::vector<uint8_t>& wire);
  // Waits ms on the link's clock in short steps; false when the stop flag rose.
  bool WaitMs(int64_t ms);
  void CloseSocket();

  const DmLinkTimings timings_;

  std::atomic<bool> stop_{false};
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> link_status_{0};
  std::atomic<int32_t> clock_offset_{0};
  std::atomic<uint64_t> last_recv_ms_{0};
  std::atomic<int64_t> connections_{0};
  std::atomic<bool> has_socket_{false};

  // Guards the socket's lifetime: the connect thread opens and closes it
  // under this lock, the send thread writes under it, Close shuts it down.
  std::mutex socket_mutex_;
  int fd_ = -1;

  // Guarded by key_mutex_.
  uint8_t send_key_[16] = {};
  uint8_t recv_key_[16] = {};

  // Guards the send queue.
  std::mutex queue_mutex_;
  std::deque<LinkOutPacket> queue_;

  // Guards the threads' start and join, the host and the port.
  mutable std::mutex control_mutex_;
  std::string host_;
  uint16_t port_ = 0;
  std::thread conn_thread_;
  std::thread send_thread_;
};

// Looks a link's host up: the first IPv4 address, else the host read as a
// dotted address; 0 when neither gives one.
uint32_t ResolveLinkHost(const std::string& host);
