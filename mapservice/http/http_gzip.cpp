/*
 * Inflates compressed bodies through zlib, growing the result in steps. GzipInflateLimited runs
 * InflatePass with header detection and, if that meets bad data before any output, once more as
 * raw deflate; GzipInflateMem wraps it for a fixed buffer. Input that stops early or output that
 * reaches the limit also returns 0, so a caller that needs the whole body must compare lengths.
 */
#include "mapservice/http/http_gzip.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

constexpr int kWindowBitsAuto = 47;  // 15 + 32: gzip or zlib header
constexpr int kWindowBitsRaw = -15;
constexpr uint64_t kGrowStep = 64 * 1024;

enum class InflateEnd { kDone, kDataError, kOtherError };

// One pass over input with the given header mode, appending at most limit
// bytes to out after its first base bytes.
InflateEnd InflatePass(std::span<const uint8_t> input, uint64_t limit, int window_bits, size_t base,
                       std::string* out) {
  out->resize(base);
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return InflateEnd::kOtherError;
  uint64_t in_pos = 0;
  InflateEnd end = InflateEnd::kDone;
  for (;;) {
    const uint64_t made = out->size() - base;
    if (in_pos >= input.size() || made >= limit) break;  // room or input used up
    // avail_in is a 32-bit count, so longer input goes in pieces of at most 1 GiB.
    uint64_t in_now = std::min<uint64_t>(input.size() - in_pos, 1u << 30);
    uint64_t room = std::min<uint64_t>(limit - made, kGrowStep);
    size_t old = out->size();
    // With limit 100000 the first round has 65536 bytes of room and, once those are filled, the
    // next has 34464; the unused part is cut off after inflate.
    out->resize(old + room);
    zs.next_in = const_cast<Bytef*>(input.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_now);
    zs.next_out = reinterpret_cast<Bytef*>(out->data() + old);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    in_pos += in_now - zs.avail_in;
    out->resize(old + (room - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR) {
      end = InflateEnd::kDataError;
      break;
    }
    // A stall with both input and room left would repeat for ever.
    if (rc == Z_BUF_ERROR && zs.avail_in > 0 && zs.avail_out > 0) {
      end = InflateEnd::kOtherError;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      end = InflateEnd::kOtherError;
      break;
    }
    if (rc == Z_BUF_ERROR && in_now - zs.avail_in == 0 && room == zs.avail_out) break;  // no progress
  }
  inflateEnd(&zs);
  return end;
}

}  // namespace

// input must not lie inside out, whose storage may move as it grows.
int GzipInflateLimited(std::span<const uint8_t> input, uint64_t limit, std::string* out) {
  const size_t base = out->size();
  InflateEnd end = InflatePass(input, limit, kWindowBitsAuto, base, out);
  if (end == InflateEnd::kDataError && out->size() == base) {
    end = InflatePass(input, limit, kWindowBitsRaw, base, out);
  }
  if (end != InflateEnd::kDone) {
    out->resize(base);
    return -1;
  }
  return 0;
}

int GzipInflateMem(const uint8_t* input, uint64_t input_length, uint8_t* output,
                   uint64_t* output_length) {
  std::string out;
  if (GzipInflateLimited(std::span<const uint8_t>(input, input_length), *output_length, &out) != 0) {
    *output_length = 0;
    return -1;
  }
  // output is touched only after success, and not for an empty result.
  if (!out.empty()) memcpy(output, out.data(), out.size());
  *output_length = out.size();
  return 0;
}
