// The request texts the HTTP client sends: GET in the two header profiles,
// POST, and the CONNECT that opens a tunnel through a proxy.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mapservice/http/http_signing.h"

struct HttpRequestProfile {
  std::string_view host;
  uint16_t port = 80;
  std::string_view cookie;   // "" sends none
  std::string_view referer;  // "" sends none
  bool earth = false;        // the earth-client header profile
  const HttpSigningHosts* signing = nullptr;  // the maker's hosts to rewrite and sign; null: none
};

// Characters that would end a request line or header are left out of
// texts that come from a request, so they cannot add headers of their own.
std::string HttpHeaderSafe(std::string_view text);

std::string BuildHttpGet(std::string_view path, const HttpRequestProfile& profile);
std::string BuildHttpPost(std::string_view path, std::span<const uint8_t> body,
                          const HttpRequestProfile& profile);
// "CONNECT host:port" with Basic proxy authorization when user is not empty.
std::string BuildProxyConnect(std::string_view host, uint16_t port, std::string_view user,
                              std::string_view password);
