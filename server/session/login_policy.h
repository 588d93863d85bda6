// The decisions of a login that depend only on the settings and the request:
// the administrator's address and password tests, and the refusals of users
// and anonymous map clients. The session applies them (dsconnect_login.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/session/login_record.h"
#include "server/settings/engine_settings.h"

// One machine allowed to log in as a remote administrator.
struct AdminAllowEntry {
  uint32_t address = 0;      // IPv4, host byte order; 0 = any
  int64_t machine_code = 0;  // as the client sends it; 0 = any
};

// The values a login reads from the settings and the service configuration.
struct LoginSettings {
  std::string login_pwd_digest;           // "LoginPwd" digest text; empty when none is set
  bool remote_allow = false;              // "RemoteAllow"
  bool allow_list_only = false;           // "AllowListOnly"
  std::vector<AdminAllowEntry> remote_allow_list;  // "RemoteAllowList"
  bool anonymous_allowed = false;         // map service on and no map authentication
  bool user_service = false;              // "UserServiceFlag"
  int32_t user_ds_share_layer = 0;        // "UserDsShareLayer"
  int32_t login_ver_limit = 0;            // "ServiceLoginVerLimit"
  std::string anonymous_pwd_digest;       // digest of "MapServiceAnonymousPwd"; empty when none
  bool anonymous_allow_list_only = false; // "MapServiceAnonymousAllowListOnly"
};

// A login's view of the engine's settings (taken under their lock).
LoginSettings LoginSettingsFrom(const SettingsValues& values);

inline constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1, host order

// The address test of an administrator login (peer in host byte order).
bool AdminAddressAllowed(const LoginSettings& settings, uint32_t peer, int64_t machine_code);

// Whether the password test may be tried at all: without a password set no
// administrator logs in, not even from this machine (any local process could).
bool AdminPasswordSet(const LoginSettings& settings);

// The refusal of a user or anonymous login before any password is checked:
// 0 (go on), -1 anonymous logins prohibited, -2 user logins off, -9 client
// too old. *reasons receives the kReason* bits of every test that failed
// (each writes its own service-log line).
int UserLoginRefusal(const LoginSettings& settings, const LoginRecord& login, int* reasons);

inline constexpr int kReasonAnonymousProhibited = 1;
inline constexpr int kReasonUserProhibited = 2;
inline constexpr int kReasonVersion = 4;

// Map permission of an anonymous client: 1, 0 (map logins not allowed), -1
// machine not allowed, -2 wrong password. mac_allowed and proof_ok are only
// asked for when they matter.
template <typename MacAllowed, typename ProofOk>
int32_t AnonymousMapPermission(const LoginSettings& settings, int64_t machine_code,
                               MacAllowed mac_allowed, ProofOk proof_ok) {
  if (!settings.anonymous_allowed) return 0;
  int32_t permission = 1;
  if (settings.anonymous_allow_list_only && !mac_allowed(machine_code)) permission = -1;
  if (permission == 1 && !settings.anonymous_pwd_digest.empty() && !proof_ok()) permission = -2;
  return permission;
}
