#include "server/session/login_policy.h"

bool AdminAddressAllowed(const LoginSettings& settings, uint32_t peer, int64_t machine_code) {
  if (peer == kLoopbackAddress) return true;
  if (!settings.remote_allow) return false;
  if (!settings.allow_list_only) return true;
  for (const AdminAllowEntry& entry : settings.remote_allow_list) {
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
  if (settings.login_ver_limit > 0 && login.client_version < settings.login_ver_limit) {
    result = -9;
    *reasons |= kReasonVersion;
  }
  return result;
}
