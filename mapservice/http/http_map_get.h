// HttpMapGet: the relay's fetcher, a TLS-capable HTTP client that sends a
// POST when its request carries a body and a GET otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mapservice/http/https_get.h"

class HttpMapGet : public CHttpsGet {
 public:
  static constexpr size_t kMaxRequestBody = 1000;
  static constexpr size_t kRequestHeaderSize = 1088;

  HttpMapGet() = default;
  ~HttpMapGet() override;

  // The body of the next request (at most 1000 bytes; empty sends a GET).
  // False, leaving the body empty, for a longer one.
  bool SetRequestBody(std::span<const uint8_t> body);
  int RequestUrl(const std::string& path, std::string* body) override;
  int PostHttp(const std::string& path, std::string* body);

  // The relay's copy of the request header, busy flag and start time.
  std::array<uint8_t, kRequestHeaderSize> header{};
  bool busy = false;
  int32_t start_time = 0;

 private:
  std::vector<uint8_t> request_body_;
};
