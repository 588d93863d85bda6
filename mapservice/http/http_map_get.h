// HttpMapGet: the relay's fetcher, a TLS-capable HTTP client that sends a
// POST when its request carries a body and a GET otherwise. It connects only
// to addresses the relay may reach (see relay_address.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "mapservice/http/https_get.h"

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

 protected:
  int ResolveDial(const std::string& host, bool via_proxy, uint32_t* ipv4, uint8_t ipv6[16]) override;

 private:
  std::vector<uint8_t> request_body_;
  std::atomic<bool> allow_private_{false};
  std::atomic<int> exit_flag_{1};  // the worker's exit signal: below 1 ends it
};
