// ServiceConfig: the server's configuration record as administrators see it.
// One 4480-byte little-endian record, sent whole to administrators (102),
// received from them (103, 107); its first 3700 bytes, the LoginInfoBlock,
// go to every client after login (714). The struct is the wire image itself:
// no in-memory pointer lives inside it (the allowed-machine array the record
// once pointed to is kept by the engine beside it).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#pragma pack(push, 1)

// One row of the map-source list (filled by the map-source loader).
struct MapSourceItem {
  int32_t id;           // map id: the storage folder number
  int32_t zero;
  char name[64];        // UTF-8
  uint8_t selected;     // offered to clients
  uint8_t level;        // selection level (ids of 200 and above)
  uint8_t proxy_mode;   // 0 local tile store, 2 remote company server, other HTTP
  uint8_t zero2;
  int32_t def_hash;     // hash of the source's definition record, 0 without one
};
static_assert(sizeof(MapSourceItem) == 80);

// A machine allowed to log in anonymously to the map service (wire: 102, 103).
struct MacAllowItem {
  int64_t machine_code;
  char name[32];
};
static_assert(sizeof(MacAllowItem) == 40);

// An entry of the model service's allow list (wire: 356, 357).
struct ModelAllowItem {
  int64_t id;            // user id, or machine code when kind is 1
  uint8_t kind;          // 0 user id, 1 machine code
  uint8_t encipher;      // 1: encipher the model service's replies
  uint8_t reserved[6];
  char name[64];
};
static_assert(sizeof(ModelAllowItem) == 80);

struct ServiceConfig {
  static constexpr int kVersion = 405;
  static constexpr int kMaxMapSources = 32;
  static constexpr size_t kLoginInfoSize = 3700;
  static constexpr size_t kDbBlockOffset = 3984;
  static constexpr size_t kDbBlockSize = 172;

  int64_t machine_code;                       // 0
  int32_t version;                            // 8
  MapSourceItem map_sources[kMaxMapSources];  // 12
  int32_t map_source_count;                   // 2572
  uint8_t anonymous_allowed;                  // 2576
  uint8_t map_service_flag;                   // 2577
  uint8_t user_service_flag;                  // 2578
  uint8_t login_map_go;                       // 2579
  uint8_t reserved_2580;
  // The fields marked "per user" are 0 in the record; a user's login (714)
  // fills them in its own copy of the block.
  uint8_t user_llgetday;                      // 2581, per user
  uint8_t reserved_2582[3];
  uint8_t login_map_latlng_flag;              // 2585
  uint8_t reserved_2586[2];
  uint8_t model_service_flag;                 // 2588
  uint8_t reserved_2589[11];
  int32_t user_llgetinterval;                 // 2600, per user
  int32_t user_last_position_time;            // 2604, per user
  int32_t login_map_idx;                      // 2608
  double login_map_lng;                       // 2612
  double login_map_lat;                       // 2620
  int32_t login_map_level;                    // 2628
  uint8_t reserved_2632[4];
  char login_info[1024];                      // 2636
  int32_t user_sync_minute;                   // 3660, per user
  uint32_t user_sync_time;                    // 3664, per user
  int32_t user_ds_share_layer;                // 3668
  int32_t login_ver_limit;                    // 3672
  uint8_t reserved_3676[24];
  // --- end of the LoginInfoBlock (3700) ---
  char map_service_path[256];                 // 3700
  int32_t map_share_flag;                     // 3956
  int32_t map_auth_flag;                      // 3960
  char anonymous_pwd[20];                     // 3964
  // --- database block (3984..4155), also carried by command 105 ---
  uint8_t user_service_flag2;                 // 3984
  char mysql_host[64];                        // 3985
  char mysql_user[32];                        // 4049
  char mysql_pwd[32];                         // 4081, plain, in memory and to administrators
  char mysql_db_name[20];                     // 4113
  uint8_t reserved_4133[23];
  int32_t user_db_state;                      // 4156
  char db_error[256];                         // 4160
  int32_t admins_online;                      // 4416
  int32_t anonymous_online;                   // 4420
  int32_t users_online;                       // 4424
  int32_t mac_allow_count;                    // 4428
  uint8_t mac_allow_array[8];                 // 4432: 0 on the wire; ignored from a console
  uint8_t anonymous_allow_list_only;          // 4440
  uint8_t deny_console_set_mysql;             // 4441
  uint8_t deny_console_set_map;               // 4442
  uint8_t deny_console_upgrade;               // 4443
  uint8_t deny_console_set_login;             // 4444
  uint8_t gps_logged_in;                      // 4445
  uint8_t support_remote_proxy;               // 4446
  uint8_t deny_console_del_favo_history;      // 4447
  int32_t map_http_ip_limit;                  // 4448
  uint16_t map_http_port;                     // 4452
  uint8_t map_http_ip_mask;                   // 4454
  uint8_t deny_console_set_model;             // 4455
  uint8_t reserved_4456[24];

  // The record carries "UserServiceFlag" twice (2578 and the head of the
  // database block); both always change together.
  void SetUserServiceFlag(uint8_t on) {
    user_service_flag = on;
    user_service_flag2 = on;
  }
};
static_assert(sizeof(ServiceConfig) == 4480);
static_assert(offsetof(ServiceConfig, map_source_count) == 2572);
static_assert(offsetof(ServiceConfig, model_service_flag) == 2588);
static_assert(offsetof(ServiceConfig, login_map_idx) == 2608);
static_assert(offsetof(ServiceConfig, login_info) == 2636);
static_assert(offsetof(ServiceConfig, user_llgetday) == 2581);
static_assert(offsetof(ServiceConfig, user_llgetinterval) == 2600);
static_assert(offsetof(ServiceConfig, user_last_position_time) == 2604);
static_assert(offsetof(ServiceConfig, user_sync_minute) == 3660);
static_assert(offsetof(ServiceConfig, user_sync_time) == 3664);
static_assert(offsetof(ServiceConfig, user_ds_share_layer) == 3668);
static_assert(offsetof(ServiceConfig, map_service_path) == ServiceConfig::kLoginInfoSize);
static_assert(offsetof(ServiceConfig, user_service_flag2) == ServiceConfig::kDbBlockOffset);
static_assert(offsetof(ServiceConfig, mysql_db_name) == 4113);
static_assert(offsetof(ServiceConfig, user_db_state) ==
              ServiceConfig::kDbBlockOffset + ServiceConfig::kDbBlockSize);
static_assert(offsetof(ServiceConfig, admins_online) == 4416);
static_assert(offsetof(ServiceConfig, mac_allow_array) == 4432);
static_assert(offsetof(ServiceConfig, anonymous_allow_list_only) == 4440);
static_assert(offsetof(ServiceConfig, gps_logged_in) == 4445);
static_assert(offsetof(ServiceConfig, support_remote_proxy) == 4446);
static_assert(offsetof(ServiceConfig, anonymous_allowed) == 2576);
static_assert(offsetof(ServiceConfig, map_service_flag) == 2577);
static_assert(offsetof(ServiceConfig, map_http_port) == 4452);
static_assert(offsetof(ServiceConfig, deny_console_set_model) == 4455);

#pragma pack(pop)

// The little-endian host is what the wire wants; the record is sent as bytes.
static_assert(std::endian::native == std::endian::little);

// A cleared record with the version 405, the user service on and one map
// source 101, as a fresh engine holds it until the settings are loaded.
void InitServiceConfig(ServiceConfig& config);

// The first 3700 bytes of config with every unselected map-source row taken
// out (later rows move up; freed rows at the end keep their bytes).
void BuildLoginInfoBlock(const ServiceConfig& config, uint8_t out[ServiceConfig::kLoginInfoSize]);

// Copies text into a fixed char field, cut to size - 1 bytes and NUL-padded.
void CopyField(char* field, size_t size, std::string_view text);
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  CopyField(field, N, text);
}
// The text of a fixed char field, up to its first NUL (or its whole width).
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}
