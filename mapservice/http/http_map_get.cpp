#include "mapservice/http/http_map_get.h"

#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_request.h"
#include "mapservice/relay/relay_address.h"

HttpMapGet::HttpMapGet() { SetExitSignal(&exit_flag_); }

HttpMapGet::~HttpMapGet() { StopWorker(); }

bool HttpMapGet::SetRequestBody(std::span<const uint8_t> body) {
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

int HttpMapGet::ResolveDial(const std::string& host, bool via_proxy, uint32_t* ipv4, uint8_t ipv6[16]) {
  if (via_proxy) return CHttpGet::ResolveDial(host, via_proxy, ipv4, ipv6);
  const std::string refused = ResolveRelayHost(host, allow_private_.load(), ipv4, ipv6);
  if (refused.empty()) return 0;
  PrintLog(1, "HttpMapGet::Connect,%s: %s", host.c_str(), refused.c_str());
  return -2;
}
