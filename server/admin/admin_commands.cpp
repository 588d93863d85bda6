// An administrator session's commands: the rights gate, the order of
// dispatch and the commands that need no settings group or other session.
#include <cstring>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/session/login_record.h"
#include "server/settings/settings.h"

namespace {

constexpr int kCmdSetShareLayer = 185;
constexpr int kCmdDbUpgrade = 205;
constexpr int kCmdConsoleCfgGet = 223;
constexpr int kCmdConsoleCfgSet = 225;
constexpr int kCmdRemoteProxy = 327;
constexpr int kCmdHttpMapRelay = 837;
constexpr int64_t kRelayRequestSize = 1088;

}  // namespace

int DsConnect::DealAdminCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  if (cmd == kCmdClosed) {
    // Always dealt, whatever the session acts as. Logout writes the
    // "Administrator logout" line, once, whatever ends the session.
    Logout();
    return kDealClose;
  }
  if (m_nUserId == 0) return 0;
  // The gate follows the login identity, not the user the session acts for.
  if (AdminLoginId() != kSystemAdminId) {
    if (m_AreaAdminRec.size() < kAreaAdminRecSize) return 0;
    if (!AdminRightsAllow(AreaAdminRights(m_AreaAdminRec), cmd)) return 0;
  }
  for (int (DsConnect::*dispatch)(SkbNode&) :
       {&DsConnect::DealObjCmd, &DsConnect::DealMsgCmd, &DsConnect::DealCloudCmd,
        &DsConnect::DealQunObjCmd}) {
    const int r = (this->*dispatch)(packet);
    if (r < 0) return r;
    if (r > 0) return 0;
  }
  const int r = DealAdminOwnCmd(packet);
  return r < 0 ? r : 0;
}

int DsConnect::DealAdminOwnCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  const int64_t length = packet.MsgLen();
  switch (cmd) {
    case kCmdKeepAlive:
      SendServerTime();
      return 0;
    case 121:
    case 123:
      return DealAdminListCmd(packet);
    case 149:
    case 153:
    case 154:
    case 155:
    case 161:
    case 315:
      return DealAdminNoticeCmd(packet);
    case 151:
      return DealAdminLogCmd(packet);
    case 157:
    case 159:
      return DealAdminUpgradeCmd(packet);
    case kCmdSetShareLayer: {
      const auto layer = static_cast<int32_t>(packet.Value());
      m_pCommu->m_Settings.Write([&](SettingsValues& v) { v.config.user_ds_share_layer = layer; });
      // A value the store did not take is told, not pretended.
      const bool stored = SetSettingInt("UserDsShareLayer", layer) != 0;
      SendCmd(1, kCmdSetShareLayer + 1, stored ? layer : -1, 0, nullptr);
      LogAdminChange("Administrator set shared-layer access");
      return 0;
    }
    case kCmdDbUpgrade:
      // Offered once: the flag is taken in the same step it is tested.
      if (!m_pCommu->m_Settings.Write([](SettingsValues& v) {
            if (v.db_upgrade_value != 1) return false;
            v.db_upgrade_value = 0;
            return true;
          })) {
        return 0;
      }
      PostToDbManager(packet);
      return 0;
    case kCmdConsoleCfgGet:
    case kCmdConsoleCfgSet:
      if (m_pCommu->upper().UserDbState() >= 2) PostToDbManager(packet);
      return 0;
    case kCmdRemoteProxy:
    case kCmdHttpMapRelay:
      if (length < kRelayRequestSize) {
        PrintLog(1, "DsConnect::DealCmd,err,CMD_ADMIN_REMOTE_PROXY");
        return -1;
      }
      if (cmd == kCmdRemoteProxy && m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.config.support_remote_proxy == 0; })) {
        PrintLog(1, "DsConnect::DealCmd,err,CMD_ADMIN_REMOTE_PROXY, Not support remote proxy");
        return -1;
      }
      m_pCommu->upper().DealHttpMapReq(*this, packet);
      return 0;
    case 711:
      return DealMapCmd(packet);
    case 715:
      return DealMapListCmd(packet);
    default:
      break;
  }
  bool dealt = false;
  int r = DealAdminSettingsCmd(packet, &dealt);
  if (dealt) return r;
  r = DealAdminLinkCmd(packet, &dealt);
  if (dealt) return r;
  r = DealAdminPostedCmd(packet, &dealt);
  if (dealt) return r;
  PrintLog(1, "DsConnect::DealAdminCmd,unsupport cmd,nCmd=%d,%s", cmd,
           LogUserName().c_str());
  return 0;
}
