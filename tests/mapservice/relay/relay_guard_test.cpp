// What the relay refuses before it fetches anything: malformed or hostile
// request headers and addresses of the server's own networks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_address.h"

namespace {

// Starts as a request that passes the check, so that a test can change one thing and tie the
// refusal to it. The buffer is zero-filled and each copy leaves out the terminator (17 bytes for
// the host, 17 for the url, 8 for the cookie), so the NUL after each text comes from the fill.
std::vector<uint8_t> GoodRequest(size_t body = 0) {
  std::vector<uint8_t> r(kHttpMapReqSize + body, 0);
  memcpy(r.data() + kHmrHost, "tiles.example.com", 17);
  memcpy(r.data() + kHmrUrl, "/tile?x=1&y=2&z=3", 17);
  memcpy(r.data() + kHmrCookie, "a=b; c=d", 8);
  StoreU16(r.data() + kHmrPort, 443);
  // The highest hop count shown to pass; the first case below raises it to 9 and must be refused.
  r[kHmrHops] = 8;
  return r;
}

TEST(HttpMapReq, RefusesWhatCouldChangeTheRequest) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const struct {
    const char* what;
    size_t body;
    // Gets the finished vector by reference, so a case can shorten the request as well as
    // overwrite its bytes.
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
    // The size is read after the edit, so the check sees the shortened header as short. Which
    // reason comes back is not pinned, only that the request is not accepted.
    EXPECT_NE(CheckHttpMapReq(r.data(), r.size()), "") << c.what;
  }
  // 1000 body bytes are the accepted side of the limit whose refused side is the 1001 case above.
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
      // The IPv4 check takes host byte order, hence ntohl; the IPv6 one below takes the 16 bytes
      // in network order.
      EXPECT_EQ(IsPrivateIpv4(ntohl(v4.s_addr)), c.is_private) << c.ip;
    } else {
      // Text that is no IPv4 address must parse as IPv6, so a mistyped row stops the test instead
      // of checking a zero address.
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &v6), 1) << c.ip;
      EXPECT_EQ(IsPrivateIpv6(v6.s6_addr), c.is_private) << c.ip;
    }
  }
}

TEST(RelayAddress, LoopbackOnlyWhenAllowed) {
  // Starts non-zero so that the zero expected after the first refusal shows that the call cleared
  // it.
  uint32_t v4 = 1;
  uint8_t v6[16];
  std::string why;
  EXPECT_EQ(ResolveRelayHost("127.0.0.1", false, &v4, v6, &why), kRelayAddressRefused);
  EXPECT_EQ(v4, 0u);
  EXPECT_EQ(ResolveRelayHost("localhost", false, &v4, v6, &why), kRelayAddressRefused);
  EXPECT_EQ(ResolveRelayHost("127.0.0.1", true, &v4, v6, &why), 0);
  EXPECT_EQ(v4, 0x7F000001u);
  EXPECT_EQ(ResolveRelayHost("", true, &v4, v6, &why), -2);
}

// The machine's own addresses, public ones too, in every form a host name
// can give them; and the documentation ranges.
TEST(RelayAddress, OwnAndDocumentationAddressesAreRefused) {
  // Filled by hand, so the table's results don't depend on the machine running the test.
  LocalAddresses own;
  own.ipv4 = {0x5DB8D822};  // 93.184.216.34
  std::array<uint8_t, 16> six{};
  ASSERT_EQ(inet_pton(AF_INET6, "2606:4700::1111", six.data()), 1);
  own.ipv6 = {six};
  const struct {
    const char* ip;
    bool mine;     // refused with own as the machine's addresses
    bool refused;  // refused on a machine without them
  } cases[] = {
      {"93.184.216.34", true, false},   {"::ffff:93.184.216.34", true, false}, {"2606:4700::1111", true, false},
      {"93.184.216.35", false, false},  {"2606:4700::1112", false, false},     {"192.0.2.7", true, true},
      {"198.51.100.1", true, true},     {"203.0.113.255", true, true},         {"::ffff:203.0.113.9", true, true},
      {"192.0.3.1", false, false},      {"203.0.114.1", false, false},
  };
  for (const auto& c : cases) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, c.ip, &v4) == 1) {
      EXPECT_EQ(RelayRefusesIpv4(ntohl(v4.s_addr), own), c.mine) << c.ip;
      EXPECT_EQ(RelayRefusesIpv4(ntohl(v4.s_addr), LocalAddresses{}), c.refused) << c.ip;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &v6), 1) << c.ip;
      EXPECT_EQ(RelayRefusesIpv6(v6.s6_addr, own), c.mine) << c.ip;
      EXPECT_EQ(RelayRefusesIpv6(v6.s6_addr, LocalAddresses{}), c.refused) << c.ip;
    }
  }
  // This machine's interfaces are read as they are: every address of them is refused.
  const LocalAddresses here = ListLocalAddresses();
  // With an empty list the loop below would pass without checking anything, so the machine needs
  // at least one IPv4 address.
  ASSERT_FALSE(here.ipv4.empty());
  for (uint32_t ip : here.ipv4) {
    char text[INET_ADDRSTRLEN];
    const uint32_t net = htonl(ip);
    inet_ntop(AF_INET, &net, text, sizeof text);
    uint32_t got = 0;
    uint8_t got6[16];
    std::string why;
    EXPECT_EQ(ResolveRelayHost(text, false, &got, got6, &why), kRelayAddressRefused) << text;
  }
}

}  // namespace
