// HttpMapGet: the relay's fetcher, a TLS-capable HTTP client that sends a
// POST when its request carries a body and a GET otherwise. It connects only
// to addresses the relay may reach (see relay_address.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mapservice/http/https_get.h"
#include "mapservice/relay/relay_body_budget.h"

class HttpMapGet : public CHttpsGet {
 public:
  static constexpr size_t kMaxRequestBody = 1000;
  static constexpr size_t kRequestHeaderSize = 1088;

  HttpMapGet();
  ~HttpMapGet() override;

  // The body of the next request (at most 1000 bytes; empty sends a GET).
  // False, leaving the body empty, for a longer one.
  bool SetRequestBody(std::span<const uint8_t> body);
  int RequestUrl(const std::string& path, std::string* body) override;
  bool RequestRepeatable() const override { return request_body_.empty(); }
  // Checks the request's host first (see CheckedAddress): a kept connection
  // is used again only when it was dialled to the address just checked.
  int Connect(const char* host, uint16_t port) override;
  int PostHttp(const std::string& path, std::string* body);
  // Loopback, private and other local addresses are refused unless allowed
  // ("MapRelayAllowPrivate"); set only while the fetcher is not busy.
  void SetAllowPrivate(bool allow) { allow_private_.store(allow); }
  // Tells the worker to end; it does so within a poll step.
  void SignalExit() { exit_flag_.store(0); }

  // The relay's copy of the request header, busy flag, start time
  // (monotonic ms, 0 = never started) and the requesting session's
  // connection id; written under the relay's pool lock.
  std::array<uint8_t, kRequestHeaderSize> header{};
  bool busy = false;
  uint64_t start_ms = 0;
  int32_t conn_id = 0;
  // The request's hold on the relay's body budget, from its start until its
  // answer has been handed on.
  std::unique_ptr<RelayBodyBudget::Ticket> body_ticket;

 protected:
  int ResolveDial(const std::string& host, bool via_proxy, uint32_t* ipv4, uint8_t ipv6[16]) override;

 private:
  // How long a host's resolved and checked address is used without a new
  // look-up. It is kept only with the private-address rule it passed, so a
  // change of that rule checks again at once.
  static constexpr uint64_t kCheckedAddressMs = 5000;

  // The address host may be reached at: 0 with ipv4 or ipv6 set, -2 when it
  // has none, or the failed connect's -3 for a refused one. Runs on the worker only.
  int CheckedAddress(const std::string& host, uint32_t* ipv4, uint8_t ipv6[16]);

  // The worker's last checked host (empty: none).
  std::string checked_host_;
  bool checked_allow_private_ = false;
  uint32_t checked_ipv4_ = 0;
  uint8_t checked_ipv6_[16] = {};
  uint64_t checked_until_ms_ = 0;

  std::vector<uint8_t> request_body_;
  std::atomic<bool> allow_private_{false};
  std::atomic<int> exit_flag_{1};  // the worker's exit signal: below 1 ends it
};
