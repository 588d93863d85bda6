/*
 * Vets a relay request before it is acted on and reads texts out of its fixed-size fields.
 * CheckHttpMapReq returns the reason of the first check that fails. The length check must stay
 * first, because the later ones read at fixed offsets up to byte 1087.
 */
#include "mapservice/relay/http_map_req.h"

#include <cstring>

#include "foundation/codec/bytes.h"

namespace {

struct TextField {
  const char* name;
  size_t offset;
  size_t size;
};

constexpr TextField kTextFields[] = {
    {"host", kHmrHost, kHmrHostSize},
    {"referer", kHmrReferer, kHmrRefererSize},
    {"cookie", kHmrCookie, kHmrCookieSize},
    {"url", kHmrUrl, kHmrUrlSize},
};

// A text field that would end a request line or a header early, or reach
// past its field, could change what is asked of the map source.
bool SafeText(const uint8_t* header, const TextField& field) {
  const void* end = memchr(header + field.offset, 0, field.size);
  if (end == nullptr) return false;
  for (const uint8_t* p = header + field.offset; p != end; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string HttpMapReqText(const uint8_t* header, size_t offset, size_t size) {
  // strnlen keeps the read inside the field even when it has no NUL; the result is then size
  // characters long.
  const auto* start = reinterpret_cast<const char*>(header + offset);
  return std::string(start, strnlen(start, size));
}

std::string CheckHttpMapReq(const uint8_t* body, size_t length) {
  if (body == nullptr || length < kHttpMapReqSize) return "short header";
  if (length - kHttpMapReqSize > kHttpMapMaxBody) return "request body over 1000 bytes";
  if (body[kHmrHops] >= kHttpMapMaxHops) return "hop count";
  for (const TextField& field : kTextFields) {
    if (!SafeText(body, field)) return std::string("bad ") + field.name;
  }
  const std::string host = HttpMapReqText(body, kHmrHost, kHmrHostSize);
  // An empty referer or cookie passes, an empty host does not.
  if (host.empty() || host.find_first_of(" /\\@?#") != std::string::npos) return "bad host";
  // This refuses an empty URL too, since its first byte is the NUL.
  if (body[kHmrUrl] != '/') return "bad url";
  return {};
}
