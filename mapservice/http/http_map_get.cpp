/*
 * Adds POST bodies and an address check to the TLS client. Without a proxy, Connect and
 * ResolveDial both ask CheckedAddress, whose short-lived cache lets the dial use the address that
 * Connect has just checked. RequestUrl then picks POST or GET by whether a request body is set.
 */
#include "mapservice/http/http_map_get.h"

#include <cstring>

#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_request.h"
#include "mapservice/relay/relay_address.h"

HttpMapGet::HttpMapGet() { SetExitSignal(&exit_flag_); }

// The worker uses exit_flag_, the address cache and the overrides here, so it must be joined
// before they are destroyed.
HttpMapGet::~HttpMapGet() { StopWorker(); }

bool HttpMapGet::SetRequestBody(std::span<const uint8_t> body) {
  // Cleared first, so a refused body cannot leave the previous request's bytes to be sent.
  request_body_.clear();
  if (body.size() > kMaxRequestBody) return false;
  request_body_.assign(body.begin(), body.end());
  return true;
}

int HttpMapGet::PostHttp(const std::string& path, std::string* body) {
  HttpRequestProfile profile;
  profile.host = host_;
  profile.port = port_;
  profile.earth = earth_;
  return GetHttp(BuildHttpPost(path, request_body_, profile), path, body);
}

int HttpMapGet::RequestUrl(const std::string& path, std::string* body) {
  body->clear();
  if (!request_body_.empty()) return PostHttp(path, body);
  return CHttpGet::RequestUrl(path, body);
}

int HttpMapGet::CheckedAddress(const std::string& host, uint32_t* ipv4, uint8_t ipv6[16]) {
  const bool allow_private = allow_private_.load();
  const uint64_t now = NowMs();
  // An address checked at 12000 ms serves until 16999; at 17000, or for another host or rule, it
  // is looked up again.
  if (host != checked_host_ || allow_private != checked_allow_private_ || now >= checked_until_ms_) {
    // The look-up writes into the cached addresses, so the old host name must not vouch for them
    // if it fails.
    checked_host_.clear();
    std::string why;
    if (const int rc = ResolveRelayHost(host, allow_private, &checked_ipv4_, checked_ipv6_, &why); rc < 0) {
      checked_until_ms_ = 0;
      PrintLog(1, "HttpMapGet::Connect,%s: %s", host.c_str(), why.c_str());
      return rc;
    }
    checked_host_ = host;
    checked_allow_private_ = allow_private;
    checked_until_ms_ = now + kCheckedAddressMs;
  }
  *ipv4 = checked_ipv4_;
  memcpy(ipv6, checked_ipv6_, sizeof checked_ipv6_);
  return 0;
}

int HttpMapGet::Connect(const char* host_text, uint16_t port) {
  if (proxy_.host.empty()) {
    const std::string host = std::string(host_text).substr(0, kMaxHostLength);
    uint32_t ipv4 = 0;
    uint8_t ipv6[16];
    if (int rc = CheckedAddress(host, &ipv4, ipv6); rc < 0) {
      Close();
      return rc;
    }
    // The host may have moved since the kept connection was dialled.
    if (m_hSockfd >= 0 && !DialedTo(ipv4, ipv6)) Close();
  }
  return CHttpsGet::Connect(host_text, port);
}

int HttpMapGet::ResolveDial(const std::string& host, bool via_proxy, uint32_t* ipv4, uint8_t ipv6[16]) {
  if (via_proxy) return CHttpGet::ResolveDial(host, via_proxy, ipv4, ipv6);
  return CheckedAddress(host, ipv4, ipv6);
}
