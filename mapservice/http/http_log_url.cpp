/*
 * Copies a URL for log lines, cutting it only for one map source.
 */
#include "mapservice/http/http_log_url.h"

std::string HttpLogUrl(std::string_view host, std::string_view url) {
  constexpr std::string_view kSource = "tianditu";
  if (host.find(kSource) == std::string_view::npos && url.find(kSource) == std::string_view::npos) {
    return std::string(url);
  }
  // Without the mark, find gives npos and the whole url stays.
  return std::string(url.substr(0, url.find("&tk=")));
}
