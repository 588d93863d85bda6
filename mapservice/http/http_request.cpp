/*
 * Builds complete request texts as strings; sending them is left to the caller. Paths, hosts,
 * cookies and referers pass through HttpHeaderSafe on their way in. BuildHttpGet can also let
 * SignHttpRequest replace the host and supply a referer and an authorization, while BuildHttpPost
 * uses only the host, port and earth fields of its profile.
 */
#include "mapservice/http/http_request.h"

#include "foundation/codec/base64.h"

namespace {

constexpr char kEarthAgent[] =
    "User-Agent: GoogleEarth/7.3.2.5491(Windows;Microsoft Windows (6.1.7601.1);zh-Hans;kml:2.2;"
    "client:Pro;type:default)\r\n";
constexpr char kBrowserAgent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/79.0.3904.87 Safari/537.36\r\n";

// Gives "Host: example.org:8080" for port 8080, but no port for 80 or 443. An IPv6 host_name must
// come without brackets: "::1" with 8080 becomes "[::1]:8080".
std::string HostHeader(std::string_view host_name, uint16_t port, bool without_port = false) {
  std::string host = HttpHeaderSafe(host_name);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 address
  if (port == 80 || port == 443 || without_port) return "Host: " + host + "\r\n";
  return "Host: " + host + ":" + std::to_string(port) + "\r\n";
}

}  // namespace

std::string HttpHeaderSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "a\r\nB: c" becomes "aB: c" and so stays within one header line.
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

std::string BuildHttpGet(std::string_view path_text, const HttpRequestProfile& profile) {
  // Cleaned before signing, so that the path signed is the same text as the path sent.
  const std::string path = HttpHeaderSafe(path_text);
  HttpSignedRequest sign;
  // Stands when there is no signing; otherwise the whole of sign is replaced, host included.
  sign.host = std::string(profile.host);
  if (profile.signing != nullptr) sign = SignHttpRequest(profile.host, path, *profile.signing);
  std::string r = "GET " + path + " HTTP/1.1\r\n";
  const std::string cookie = HttpHeaderSafe(profile.cookie);
  if (profile.earth) {
    r += kEarthAgent;
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
    r += "Connection: Keep-Alive\r\n";
    r += "Accept-Encoding: gzip, deflate\r\n";
    r += "Accept-Language: zh-CN,en,*\r\n";
    // The earth profile takes nothing but the host from sign.
    r += "Host: " + HttpHeaderSafe(sign.host) + "\r\n";
  } else {
    r += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
         "application/x-shockwave-flash, */*\r\n";
    // A referer from signing wins over the profile's own.
    const std::string referer = HttpHeaderSafe(sign.referer.empty() ? profile.referer : sign.referer);
    if (!referer.empty()) {
      if (referer.find("http") != std::string::npos) {
        r += "Referer: " + referer + "\r\n";
      } else {
        r += "Referer: http://" + referer + "/\r\n";
      }
    }
    r += "Accept-Language: zh-cn\r\n";
    r += "Accept-Encoding: gzip, deflate\r\n";
    r += kBrowserAgent;
    if (!sign.authorization.empty()) r += "Authorization: " + sign.authorization + "\r\n";
    r += HostHeader(sign.host, profile.port, sign.host_without_port);
    r += "Connection: Keep-Alive\r\n";
    if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  }
  r += "\r\n";
  return r;
}

std::string BuildHttpPost(std::string_view path, std::span<const uint8_t> body,
                          const HttpRequestProfile& profile) {
  std::string r = "POST " + HttpHeaderSafe(path) + " HTTP/1.1\r\n";
  if (profile.earth) {
    r += "Accept: application/vnd.google-earth.kml+xml, application/vnd.google-earth.kmz, "
         "image/*, */*\r\n";
    r += "Content-Type: application/octet-stream\r\n";
    r += kEarthAgent;
  } else {
    r += "Accept: */*\r\n";
    r += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n";
  }
  // Must be the exact byte count, since the peer finds the end of the body by it on a connection
  // that stays open.
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: Keep-Alive\r\n";
  r += "Accept-Encoding: gzip, deflate\r\n";
  r += "Accept-Language: zh-CN,en,*\r\n";
  r += HostHeader(profile.host, profile.port);
  r += "\r\n";
  // Appended by count and unfiltered, so zero bytes and line ends in the body arrive unchanged.
  r.append(reinterpret_cast<const char*>(body.data()), body.size());
  return r;
}

std::string BuildProxyConnect(std::string_view host, uint16_t port, std::string_view user,
                              std::string_view password) {
  const std::string target = HttpHeaderSafe(host) + ":" + std::to_string(port);
  std::string r = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // Without a user the password is ignored and no authorization is sent.
  if (!user.empty()) {
    const std::string pair = std::string(user) + ":" + std::string(password);
    std::string encoded;
    // The four bytes of "ab:c" encode to six characters, which the padding brings to eight.
    Base64EncodeWith(pair.data(), static_cast<int>(pair.size()), encoded, kBase64Standard);
    // The encoder writes no padding; Basic authorization wants it.
    while (encoded.size() % 4 != 0) encoded.push_back('=');
    r += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  // The second CRLF is the empty line that ends the request.
  r += "Proxy-Connection: Keep-Alive\r\n\r\n";
  return r;
}
