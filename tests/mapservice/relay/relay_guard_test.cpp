// What the relay refuses before it fetches anything: malformed or hostile
// request headers and addresses of the server's own networks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_address.h"

namespace {

std::vector<uint8_t> GoodRequest(size_t body = 0) {
  std::vector<uint8_t> r(kHttpMapReqSize + body, 0);
  memcpy(r.data() + kHmrHost, "tiles.example.com", 17);
  memcpy(r.data() + kHmrUrl, "/tile?x=1&y=2&z=3", 17);
  memcpy(r.data() + kHmrCookie, "a=b; c=d", 8);
  StoreU16(r.data() + kHmrPort, 443);
  r[kHmrHops] = 8;
  return r;
}

TEST(HttpMapReq, RefusesWhatCouldChangeTheRequest) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const struct {
    const char* what;
    size_t body;
    Edit edit;
  } cases[] = {
      {"hop count 9", 0, [](auto& r) { r[kHmrHops] = 9; }},
      {"1001 body bytes", 1001, [](auto&) {}},
      {"short header", 0, [](auto& r) { r.resize(kHttpMapReqSize - 1); }},
      {"CR LF in the url", 0, [](auto& r) { memcpy(r.data() + kHmrUrl, "/a\r\nHost: x", 11); }},
      {"LF in the cookie", 0, [](auto& r) { memcpy(r.data() + kHmrCookie, "a\nb", 3); }},
      {"tab in the referer", 0, [](auto& r) { memcpy(r.data() + kHmrReferer, "a\tb", 3); }},
      {"host without its NUL", 0, [](auto& r) { memset(r.data() + kHmrHost, 'h', kHmrHostSize); }},
      {"url without its NUL", 0, [](auto& r) { memset(r.data() + kHmrUrl, 'u', kHmrUrlSize); }},
      {"empty host", 0, [](auto& r) { r[kHmrHost] = 0; }},
      {"host with a user part", 0, [](auto& r) { memcpy(r.data() + kHmrHost, "a@b\0", 4); }},
      {"absolute url", 0, [](auto& r) { memcpy(r.data() + kHmrUrl, "http://x/\0", 10); }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> r = GoodRequest(c.body);
    c.edit(r);
    EXPECT_NE(CheckHttpMapReq(r.data(), r.size()), "") << c.what;
  }
  for (size_t body : {size_t(0), size_t(1000)}) {
    std::vector<uint8_t> r = GoodRequest(body);
    EXPECT_EQ(CheckHttpMapReq(r.data(), r.size()), "") << body;
  }
  // Port 0 is the scheme's default port.
  std::vector<uint8_t> r = GoodRequest();
  StoreU16(r.data() + kHmrPort, 0);
  EXPECT_EQ(CheckHttpMapReq(r.data(), r.size()), "");
}

TEST(RelayAddress, PrivateNetworksAreKnown) {
  const struct {
    const char* ip;
    bool is_private;
  } cases[] = {
      {"127.0.0.1", true},     {"10.1.2.3", true},      {"172.16.0.1", true},  {"172.31.255.255", true},
      {"192.168.1.1", true},   {"169.254.169.254", true}, {"100.64.0.1", true}, {"0.0.0.0", true},
      {"224.0.0.1", true},     {"255.255.255.255", true}, {"8.8.8.8", false},  {"172.32.0.1", false},
      {"93.184.216.34", false}, {"::1", true},           {"::", true},          {"fe80::1", true},
      {"fd00::1", true},       {"ff02::1", true},       {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"2606:4700::1111", false},
  };
  for (const auto& c : cases) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, c.ip, &v4) == 1) {
      EXPECT_EQ(IsPrivateIpv4(ntohl(v4.s_addr)), c.is_private) << c.ip;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &v6), 1) << c.ip;
      EXPECT_EQ(IsPrivateIpv6(v6.s6_addr), c.is_private) << c.ip;
    }
  }
}

TEST(RelayAddress, LoopbackOnlyWhenAllowed) {
  uint32_t v4 = 1;
  uint8_t v6[16];
  EXPECT_NE(ResolveRelayHost("127.0.0.1", false, &v4, v6), "");
  EXPECT_EQ(v4, 0u);
  EXPECT_NE(ResolveRelayHost("localhost", false, &v4, v6), "");
  EXPECT_EQ(ResolveRelayHost("127.0.0.1", true, &v4, v6), "");
  EXPECT_EQ(v4, 0x7F000001u);
  EXPECT_NE(ResolveRelayHost("", true, &v4, v6), "");
}

}  // namespace
