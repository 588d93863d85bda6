// How a fetched URL appears in log lines: the map key of a tianditu source
// ("&tk=" and everything behind it) is never written to a log.
#pragma once

#include <string>
#include <string_view>

// url (a path and query) as logged; host is the source it is fetched from
// and may be empty. The key is left out when either names tianditu.
std::string HttpLogUrl(std::string_view host, std::string_view url);
