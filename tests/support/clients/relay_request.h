// A map-relay request (837) as a client builds it: the fixed header with
// the fetch's host, port, URL and reuse keys, then an optional POST body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"

struct RelayRequest {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  bool tls = false;
  std::string url = "/tile";
  std::string cookie;
  std::string referer;
  int32_t map_id = 300;  // no row of the selection: HTTP
  int32_t x = 0, y = 0, zoom = 0;
  uint8_t hops = 0;
  uint8_t long_fetch = 0;
  int64_t key1 = 77;
  std::string body;  // sent as a POST when not empty

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(kHttpMapReqSize + body.size(), 0);
    for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);         // carried back
    for (size_t i = 540; i < 576; ++i) b[i] = static_cast<uint8_t>(i & 0xff);     // carried back
    StoreI64(b.data() + kHmrReuseKey1, key1);
    StoreI32(b.data() + kHmrReuseKey2, 5);
    StoreI32(b.data() + kHmrReuseKey3, 6);
    memcpy(b.data() + kHmrHost, host.data(), std::min(host.size(), kHmrHostSize));
    memcpy(b.data() + kHmrReferer, referer.data(), std::min(referer.size(), kHmrRefererSize));
    memcpy(b.data() + kHmrCookie, cookie.data(), std::min(cookie.size(), kHmrCookieSize));
    StoreI32(b.data() + kHmrMapId, map_id);
    StoreI32(b.data() + kHmrX, x);
    StoreI32(b.data() + kHmrY, y);
    StoreI32(b.data() + kHmrZoom, zoom);
    StoreU16(b.data() + kHmrPort, port);
    b[kHmrTls] = tls ? 1 : 0;
    b[kHmrHops] = hops;
    b[kHmrLongFetch] = long_fetch;
    memcpy(b.data() + kHmrUrl, url.data(), std::min(url.size(), kHmrUrlSize));
    memcpy(b.data() + kHttpMapReqSize, body.data(), body.size());
    return b;
  }
};
