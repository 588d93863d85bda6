// HTTP requests on the web port: files of the mount, else 404 with a trace
// of the request's headers in the debug log.
#include <strings.h>

#include <string>

#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "server/web/ws_callbacks.h"
#include "server/web/ws_mount.h"
#include "server/web/ws_server.h"

namespace {

// Their values are credentials: the trace names them and leaves the value out.
bool IsSecretHeader(const char* name) {
  for (const char* secret : {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"}) {
    if (strcasecmp(name, secret) == 0) return true;
  }
  return false;
}

void TraceUnservedRequest(lws* wsi, const char* uri) {
  // A request nobody traces costs no walk over its headers.
  if ((g_LogMask & 0x10) == 0) return;
  PrintLog(0x10, "WsHttpCallback,not served,%s", LogSafeText(uri != nullptr ? uri : "").c_str());
  for (int n = 0;; ++n) {
    const auto token = static_cast<lws_token_indexes>(n);
    const auto* name = reinterpret_cast<const char*>(lws_token_to_string(token));
    if (name == nullptr) break;
    const int length = lws_hdr_total_length(wsi, token);
    if (length < 1 || length > 1023) continue;
    if (IsSecretHeader(name)) {
      PrintLog(0x10, "    %s (not shown)", name);
      continue;
    }
    char value[1024];
    if (lws_hdr_copy(wsi, value, sizeof(value), token) < 0) {
      PrintLog(0x10, "    %s (too big)", name);
      continue;
    }
    PrintLog(0x10, "    %s = %s", name, LogSafeText(value).c_str());
  }
}

}  // namespace

int WsAnswerHttp(WsServer& server, lws* wsi, const char* uri) {
  std::string path;
  if (ResolveMountPath(server.http_root(), uri != nullptr ? uri : "", &path)) {
    const int r = lws_serve_http_file(wsi, path.c_str(), MountMimeType(path), nullptr, 0);
    if (r < 0) return -1;
    if (r > 0 && lws_http_transaction_completed(wsi)) return -1;
    return 0;
  }
  TraceUnservedRequest(wsi, uri);
  if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}
