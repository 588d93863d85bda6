// The body of a login request (command 701), read with bounds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr int32_t kLoginMinLen = 72;   // tagLogin without the user id
inline constexpr int32_t kLoginMaxLen = 172;  // with the user id and 92 further bytes

// Login kinds (byte 12).
inline constexpr uint8_t kLoginConsoleAdmin = '2';
inline constexpr uint8_t kLoginWebAdmin = '5';

// The system administrator's name; any other name with kind '2' is an area
// administrator checked by the database workers.
inline constexpr std::string_view kSuperAdminName = "__Uscgzu-Hjkmqki-Kszat__";

// The fixed part of the request as it travels (documentation of the layout;
// it is read field by field, never cast onto the buffer).
#pragma pack(push, 1)
struct tagLogin {
  int64_t machine_code;
  uint16_t login_word;
  uint16_t client_version;
  uint8_t kind;
  uint8_t unused[11];
  char name[32];
  uint8_t proof[16];
};
#pragma pack(pop)
static_assert(sizeof(tagLogin) == kLoginMinLen);

struct LoginRecord {
  int64_t machine_code = 0;  // as received (bit 63 kept)
  uint16_t login_word = 0;
  uint16_t client_version = 0;
  uint8_t kind = 0;
  std::string name;          // up to the first NUL, at most 31 bytes
  uint8_t proof[16] = {};
};

// Reads a 701 body. False when its length lies outside 72..172.
bool ParseLoginRecord(std::span<const uint8_t> body, LoginRecord* out);
