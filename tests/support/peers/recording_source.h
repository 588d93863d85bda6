// A loopback HTTP source that answers every request with the same body and
// keeps the heads of the requests it got, for tests of what the relay sends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/peers/http_test_server.h"

class RecordingSource {
 public:
  explicit RecordingSource(std::string body);

  uint16_t port() const { return server_.port(); }
  // The head of the last request, or "nothing received".
  std::string LastHead() const;
  void Clear();

 private:
  const std::string body_;
  mutable std::mutex lock_;  // guards heads_
  std::vector<std::string> heads_;
  HttpTestServer server_;  // last: its handler uses the members above
};
