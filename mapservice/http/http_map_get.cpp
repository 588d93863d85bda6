#include "mapservice/http/http_map_get.h"

#include "mapservice/http/http_request.h"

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
