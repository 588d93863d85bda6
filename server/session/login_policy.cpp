/*
 * Copies the engine's settings into plain login values, then decides from that copy and the
 * request. LoginSettingsFrom builds the copy; the tests after it read nothing else and keep no
 * state between calls. The administrator tests answer yes or no, while UserLoginRefusal returns
 * one code and collects the failed tests as bits.
 */
#include "server/session/login_policy.h"

#include <algorithm>

#include "foundation/codec/id_text.h"

LoginSettings LoginSettingsFrom(const SettingsValues& values) {
  LoginSettings s;
  const RemoteAccessSetting& access = values.console_login;
  s.login_pwd_digest = FieldText(access.login_pwd_digest);
  s.remote_allow = access.remote_allowed != 0;
  s.allow_list_only = access.allow_list_only != 0;
  // Keeps the index below kMaxItems; a negative count gives an empty list.
  const int count = std::clamp(access.item_count, 0, RemoteAccessSetting::kMaxItems);
  for (int i = 0; i < count; ++i) s.remote_allow_list.push_back({access.items[i].ip, access.items[i].machine_code});
  const ServiceConfig& c = values.config;
  s.anonymous_allowed = c.anonymous_allowed != 0;
  s.user_service = c.user_service_flag != 0;
  s.user_ds_share_layer = c.user_ds_share_layer;
  s.login_ver_limit = c.login_ver_limit;
  s.anonymous_allow_list_only = c.anonymous_allow_list_only != 0;
  const std::string pwd = FieldText(c.anonymous_pwd);
  // With no password the digest stays empty, and AnonymousMapPermission then asks for no proof.
  if (!pwd.empty()) {
    char digest[kPwdDigestSize];
    MakePwdDigest(pwd.c_str(), digest);
    s.anonymous_pwd_digest = digest;
  }
  return s;
}

bool AdminAddressAllowed(const LoginSettings& settings, uint32_t peer, int64_t machine_code) {
  if (peer == kLoopbackAddress) return true;
  if (!settings.remote_allow) return false;
  if (!settings.allow_list_only) return true;
  for (const AdminAllowEntry& entry : settings.remote_allow_list) {
    // Both halves must match in the same entry: {0, 77} admits code 77 from every address. An
    // empty list admits only loopback.
    if ((entry.address == 0 || entry.address == peer) &&
        (entry.machine_code == 0 || entry.machine_code == machine_code)) {
      return true;
    }
  }
  return false;
}

bool AdminPasswordSet(const LoginSettings& settings) {
  // Without a password anyone could compute the proof.
  return !settings.login_pwd_digest.empty();
}

int UserLoginRefusal(const LoginSettings& settings, const LoginRecord& login, int* reasons) {
  int result = 0;
  *reasons = 0;
  if (!settings.anonymous_allowed && settings.user_ds_share_layer != 2 && login.name.empty()) {
    result = -1;
    *reasons |= kReasonAnonymousProhibited;
  } else if (!settings.user_service && !login.name.empty()) {
    result = -2;
    *reasons |= kReasonUserProhibited;
  }
  // Tested last, so -9 replaces an earlier code while the bits add up: a prohibited anonymous
  // login from an old client returns -9 with reasons 1 | 4 = 5.
  if (settings.login_ver_limit > 0 && login.client_version < settings.login_ver_limit) {
    result = -9;
    *reasons |= kReasonVersion;
  }
  return result;
}
