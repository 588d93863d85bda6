// The HTTP answer reader fed from bytes: status line, headers, chunked and
// gzip bodies. The first byte picks how many bytes each receive hands out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "mapservice/http/http_response.h"

namespace {

class FuzzStream : public HttpStream {
 public:
  FuzzStream(const uint8_t* data, size_t size, int piece) : data_(data), size_(size), piece_(piece) {}
  int StreamRecv(uint8_t* out, int size) override {
    if (pos_ >= size_) return 0;
    int n = std::min<int>({size, piece_, static_cast<int>(std::min<size_t>(size_ - pos_, 1 << 30))});
    memcpy(out, data_ + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int piece = 1 + data[0] % 64;
  FuzzStream stream(data + 1, size - 1, piece);
  HttpReader reader(stream);
  HttpResponse response;
  int rc = ReadHttpResponse(reader, &response);
  if (rc >= 0 && static_cast<size_t>(rc) != response.body.size()) __builtin_trap();
  if (response.body.size() > kHttpMaxBody) __builtin_trap();
  return 0;
}
