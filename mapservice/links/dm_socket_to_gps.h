// DmSocketToGps: the link to the GPS device server. It logs in with this
// server's account there (command 13, which switches the keys), hands device
// reports, command answers, binding answers and device lists to the database
// workers (event list 6) and sends what the workers queue while logged in.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "mapservice/links/dm_socket.h"

class DsCommu;

inline constexpr uint16_t kGpsLinkPort = 1617;

class DmSocketToGps : public DmSocket {
 public:
  static constexpr size_t kMaxForwarded = 4096;  // copies waiting for a worker
  static constexpr uint16_t kCmdLoginReply = 14;
  static constexpr uint16_t kCmdDevReport = 499;
  static constexpr uint16_t kCmdDevCmdReply = 506;
  static constexpr uint16_t kCmdDevBindReply = 512;
  static constexpr uint16_t kCmdDevListReply = 514;

  // engine gets the forwarded packets' events, the administrators' 109 and
  // the service-log line; null in tests of the link alone (packets then wait
  // in the queue for TakeForwarded).
  explicit DmSocketToGps(DsCommu* engine);
  ~DmSocketToGps() override;

  // The device server's host: built in at first, now the setting "DmGpsSrvHost".
  static std::string DefaultHost();
  // Starts the link with the account (nothing with id 0) to host and port.
  void StartGpsLink(int64_t id, const std::string& password, const std::string& host,
                    uint16_t port = kGpsLinkPort);
  // State 0, stop, account id 0.
  void StopGpsLink();
  int64_t account_id() const { return account_id_.load(); }
  // Queues a packet for the device server while logged in; else -1.
  int SendCmd(uint16_t cmd, uint32_t value, std::span<const uint8_t> body);
  // The oldest forwarded packet (header and body, as the engine's packet
  // buffers); false when none waits.
  bool TakeForwarded(std::vector<uint8_t>* packet);
  size_t ForwardedCount() const;
  // "DmGpsAlarmFlag", for the login line.
  void SetAlarmFlag(bool on) { alarm_flag_ = on; }

 protected:
  int DealPkt(LinkInPacket& packet) override;
  void Login() override;
  const char* ConnThreadName() const override { return "ToGpsThread"; }
  const char* SendThreadName() const override { return "ToGpsSendThread"; }

 private:
  void ForwardPkt(const LinkInPacket& packet);

  DsCommu* engine_;
  std::atomic<int64_t> account_id_{0};
  std::atomic<bool> alarm_flag_{false};
  std::string user_;      // the account id in decimal
  std::string password_;  // the account password's digest
  mutable std::mutex forward_mutex_;  // guards forwarded_
  std::deque<std::vector<uint8_t>> forwarded_;
};
