/*
 * Decides, for a GET, which host name goes out, which signature goes with it and which TLS port
 * stands in for port 0. The settings live in one process-wide record that is copied in and out
 * under a mutex, so a caller works on its own snapshot. It passes that snapshot to the rewrite and
 * port functions, which touch no shared state themselves.
 */
#include "mapservice/http/http_signing.h"

#include <cctype>
#include <mutex>

#include "foundation/codec/md5.h"

namespace {

std::mutex g_signing_lock;  // guards g_signing_hosts
HttpSigningHosts g_signing_hosts;

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

void SetHttpSigningHosts(const HttpSigningHosts& hosts) {
  std::lock_guard<std::mutex> lock(g_signing_lock);
  g_signing_hosts = hosts;
}

HttpSigningHosts GetHttpSigningHosts() {
  std::lock_guard<std::mutex> lock(g_signing_lock);
  return g_signing_hosts;
}

std::string HttpPathSignature(std::string_view path, std::string_view key) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, path.data(), static_cast<uint32_t>(path.size()));
  Md5Update(&context, key.data(), static_cast<uint32_t>(key.size()));
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &context);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high half of a byte comes first: 0xA7 becomes "a7".
  for (uint8_t b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

HttpSignedRequest SignHttpRequest(std::string_view host, std::string_view path,
                                  const HttpSigningHosts& hosts) {
  HttpSignedRequest out;
  out.host = std::string(host);
  // Without this, an empty host would equal any host setting left empty and be signed as that
  // host.
  if (host.empty()) return out;
  auto signature = [&] { return HttpPathSignature(path, hosts.signing_key); };
  // Without a key nothing is signed, and a maker's host is asked as it is.
  const bool signing = !hosts.signing_key.empty();
  if (signing && host == hosts.directory_host) {
    if (!hosts.directory_target_host.empty()) out.host = hosts.directory_target_host;
    out.host_without_port = true;
    out.referer = signature();
  } else if (signing && host == hosts.query_host) {
    out.referer = signature();
  } else if (signing && host == hosts.provider_host) {
    out.authorization = signature();
  } else if (signing && !hosts.tile_domain.empty() && host.size() == 3 + hosts.tile_domain.size() &&
             host[0] == 'm' && isdigit(static_cast<unsigned char>(host[1])) && host[2] == '.' &&
             host.substr(3) == hosts.tile_domain) {
    // With tile_domain "tiles.example" (13 characters), "m3.tiles.example" has the required 3 + 13
    // and becomes "mt3." plus the target domain.
    if (!hosts.tile_target_domain.empty()) out.host = "mt" + std::string(1, host[1]) + "." + hosts.tile_target_domain;
    out.referer = signature();
  } else if (!hosts.auto_label_domain.empty() && EndsWith(host, hosts.auto_label_domain)) {
    // "a.auto1.provider.example" is named "a.provider.example".
    size_t at = host.find(".auto");
    // ".auto" and one character take six places. In the example at is 1, so host[7] must be the
    // dot, and the copy resumes with it.
    if (at != std::string_view::npos && at + 6 < host.size() && host[at + 6] == '.') {
      out.host = std::string(host.substr(0, at)) + std::string(host.substr(at + 6));
    }
  }
  return out;
}

uint16_t HttpDefaultTlsPort(std::string_view host, const HttpSigningHosts& hosts) {
  // The signing key plays no part here, so the port applies even when nothing is signed.
  if (!host.empty() && (host == hosts.directory_host || host == hosts.query_host)) return 58443;
  return 443;
}
