// The settings records kept in memory and the text forms of the list-valued
// settings keys. Entries end with ";" and their fields are joined by "|"; a
// machine code is written as its id text ("00000000 - 00000000" for 0).
//   "RemoteAllowList"         name|dotted address|machine code;   (at most 32)
//   "MapServiceAllowMacList"  name|machine code;
//   "ModelServiceAllowList"   kind|id|encipher flag|name;
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/service_config.h"

// One administrator machine allowed to log in from another address.
struct RemoteAllowItem {
  char name[32];
  uint32_t ip;           // first octet in the high byte; 0 matches any address
  int64_t machine_code;  // 0 matches any machine
};

// The console-access settings the administrator login checks.
struct RemoteAccessSetting {
  static constexpr int kMaxItems = 32;
  char login_pwd_digest[100];  // "LoginPwd" as its digest; empty when none is set
  uint8_t remote_allowed;      // "RemoteAllow"
  uint8_t allow_list_only;     // "AllowListOnly"
  RemoteAllowItem items[kMaxItems];
  int32_t item_count;
  uint16_t listen_port;        // "ListenPort"
  uint8_t allow_realtime_command;  // "AllowRealtimeCommand"
};

// The web interface settings.
struct WebSocketSetting {
  int32_t run_state;       // 0 stopped, 1 running, 2 stop requested
  int32_t service_flag;    // 0 off, 1 on, 2 on with TLS
  int32_t http_flag;       // 0 off, 1 on, 2 on with TLS
  int32_t login_limit;     // > 0: websocket user logins only from login_limit_ip
  int32_t login_limit_ip;
  int32_t port;            // 0: not started
  char http_root[256];
  char ca_path[256];
  char cert_path[256];
  char key_path[256];
};

// Limits of what is kept from a list text.
inline constexpr size_t kRemoteAllowListMaxBytes = 8191;
inline constexpr size_t kModelAllowEntryMaxChars = 256;
// The allowed-machine table is indexed with 16 bits.
inline constexpr size_t kMacAllowMaxItems = 65535;

// Strict dotted IPv4 ("a.b.c.d", each 0..255): false for anything else, so a
// mistyped octet is never taken as 0, which would match every address.
bool ParseDottedIp(std::string_view text, uint32_t* ip);

// "RemoteAllowList" into items; returns the count kept (at most 32).
int ParseRemoteAllowText(std::string_view text, RemoteAllowItem (&items)[RemoteAccessSetting::kMaxItems]);
std::string FormatRemoteAllowText(const RemoteAllowItem* items, int count);

// "MapServiceAllowMacList" into entries; entries whose code is 0 are dropped.
std::vector<MacAllowItem> ParseMacAllowText(std::string_view text);
// Names lose every ";" and "|"; at most 2000 entries and about 63900 bytes
// (the entry that passes 63900 is the last). written, when given, gets the
// number of entries the text holds.
inline constexpr int kMacAllowTextMaxItems = 2000;
inline constexpr size_t kMacAllowTextMaxBytes = 63900;
std::string FormatMacAllowText(const MacAllowItem* items, int count, int* written = nullptr);

// "ModelServiceAllowList" into entries (kind 0 or 1, id not 0).
std::vector<ModelAllowItem> ParseModelAllowList(std::string_view text);
// At most 1000 entries.
std::string FormatModelAllowText(const ModelAllowItem* items, int count);

// The machine-code text of a list: the id text, "00000000 - 00000000" for 0.
std::string MachineCodeText(int64_t code);
