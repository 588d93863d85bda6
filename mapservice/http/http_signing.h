// Requests to some of the maker's hosts are rewritten and signed: the Host
// header names an outside provider's host instead, and an MD5 signature of
// the path and a key goes into the referer or an Authorization header.
// Every host name and the key are empty by default, so nothing is signed or
// rewritten until the settings ("MapRelaySignKey" and the hosts) name them;
// the key is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct HttpSigningHosts {
  std::string directory_host;         // the maker's map-directory host
  std::string directory_target_host;  // named in its Host header instead (without a port)
  std::string query_host;             // the maker's map-query host
  std::string provider_host;          // the maker's host for one outside provider
  std::string tile_domain;            // numbered tile hosts "m<digit>.<tile_domain>"
  std::string tile_target_domain;     // named as "mt<digit>.<tile_target_domain>"
  std::string auto_label_domain;      // hosts of this domain lose a ".auto<c>" label in Host
  std::string signing_key;            // 16 letters and digits
};

// The process-wide hosts (set at start from the settings).
void SetHttpSigningHosts(const HttpSigningHosts& hosts);
HttpSigningHosts GetHttpSigningHosts();

// MD5 of path followed by key, as 32 lower-case hexadecimal digits.
std::string HttpPathSignature(std::string_view path, std::string_view key);

// What the rewrite asks of one GET.
struct HttpSignedRequest {
  std::string host;              // the name for the Host header
  bool host_without_port = false;
  std::string referer;           // replaces the referer text when not empty
  std::string authorization;     // an "Authorization" header when not empty
};
HttpSignedRequest SignHttpRequest(std::string_view host, std::string_view path,
                                  const HttpSigningHosts& hosts);

// The TLS port for port 0: 58443 for the directory and query hosts, else 443.
uint16_t HttpDefaultTlsPort(std::string_view host, const HttpSigningHosts& hosts);
