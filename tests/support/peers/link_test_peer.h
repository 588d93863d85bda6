// The far end of an outgoing link for tests: a loopback server that greets
// each connection with a start packet (or, as told, with nothing, garbage or
// a wrong start packet), records the packets the link sends (deciphered and
// checked) and sends packets back under the session key. Its framing is
// written apart from the link's on purpose. One connection at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

struct PeerPacket {
  uint16_t cmd = 0;
  uint32_t value = 0;
  uint8_t mode = 0;
  std::vector<uint8_t> body;  // plain
  bool digest_ok = false;
};

class LinkTestPeer {
 public:
  enum class Greeting { kStart, kNone, kGarbage, kBadStart };

  LinkTestPeer();
  ~LinkTestPeer();
  LinkTestPeer(const LinkTestPeer&) = delete;
  LinkTestPeer& operator=(const LinkTestPeer&) = delete;

  uint16_t port() const { return port_; }
  // How the next connections are greeted.
  void SetGreeting(Greeting greeting) { greeting_.store(greeting); }
  // Called on the peer's thread for each packet the link sent.
  void SetHandler(std::function<void(LinkTestPeer&, const PeerPacket&)> handler);

  // To the current connection, framed under the session key. False without one.
  bool Send(uint16_t cmd, uint32_t value, std::span<const uint8_t> body = {});
  bool SendRaw(std::span<const uint8_t> bytes);
  // Ends the current connection (the link sees the peer close).
  void Drop();
  // Switches the key the peer reads with (a GPS login does so).
  void SetReceiveKey(const uint8_t key[16]);
  void SetSendKey(const uint8_t key[16]);
  void SessionKey(uint8_t key[16]) const;

  int connections() const { return connections_.load(); }
  bool connected() const;
  std::vector<PeerPacket> Received() const;
  // Count of received packets with cmd.
  int CountOf(uint16_t cmd) const;

 private:
  void Run();
  void Serve(int fd);

  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<Greeting> greeting_{Greeting::kStart};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards fd_, the keys, received_ and handler_
  int fd_ = -1;
  uint8_t session_key_[16] = {};
  uint8_t recv_key_[16] = {};
  uint8_t send_key_[16] = {};
  std::vector<PeerPacket> received_;
  std::function<void(LinkTestPeer&, const PeerPacket&)> handler_;
  std::thread thread_;  // owned here, joined by the destructor
};

// The GPS device server's side of the login: checks 13 for account and
// password, switches its keys the way the link does and answers 14 with
// verdict (0 when the login is wrong).
void AnswerGpsLogin(LinkTestPeer& peer, const PeerPacket& p, int64_t account, const char* password,
                    uint32_t verdict);
