// HttpMapReq: the body of the relay commands 837, 327 and 838. A 1088-byte
// header, then up to 1000 request body bytes (837, 327) or the fetched bytes
// (838). Texts are NUL-terminated inside their fields. The server reads the
// fields below and carries every other byte back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kHttpMapReqSize = 1088;
inline constexpr size_t kHttpMapMaxBody = 1000;
inline constexpr int kHttpMapMaxHops = 9;  // hop-socket slots 1 to 9

inline constexpr size_t kHmrReuseKey1 = 8;
inline constexpr size_t kHmrReuseKey2 = 16;
inline constexpr size_t kHmrReuseKey3 = 20;
inline constexpr size_t kHmrHost = 24;
inline constexpr size_t kHmrHostSize = 64;
inline constexpr size_t kHmrReferer = 88;
inline constexpr size_t kHmrRefererSize = 128;
inline constexpr size_t kHmrCookie = 216;
inline constexpr size_t kHmrCookieSize = 256;
inline constexpr size_t kHmrMapId = 472;
inline constexpr size_t kHmrX = 476;
inline constexpr size_t kHmrY = 480;
inline constexpr size_t kHmrZoom = 484;
inline constexpr size_t kHmrPort = 488;
inline constexpr size_t kHmrTls = 490;
inline constexpr size_t kHmrHops = 491;
inline constexpr size_t kHmrEarth = 492;
inline constexpr size_t kHmrLongFetch = 493;
inline constexpr size_t kHmrLocal = 494;
inline constexpr size_t kHmrResult = 496;
inline constexpr size_t kHmrHopSockets = 500;
inline constexpr size_t kHmrUrl = 576;
inline constexpr size_t kHmrUrlSize = 512;

// The text of a field: up to its first NUL, at most size bytes.
std::string HttpMapReqText(const uint8_t* header, size_t offset, size_t size);

// Checks a relay request (header and request body) before anything is done
// with it: whole header, at most 1000 body bytes, a hop count of at most 8,
// every text field NUL-terminated inside its field and free of CR, LF and
// other control characters, a host name, a URL that starts with "/". Port 0
// is the scheme's default. An empty text when it may go on, else why it is
// refused.
std::string CheckHttpMapReq(const uint8_t* body, size_t length);
