// An administrator session's commands: the frame with its rights gate, and
// the steps of the commands that need no settings group or other session.
#include "foundation/sys/debug_log.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/command_table.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"

namespace {

constexpr int kCmdSetShareLayer = 185;
constexpr int kCmdRemoteProxy = 327;

}  // namespace

int DsConnect::DealAdminCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  if (cmd == kCmdClosed) {
    // Always dealt, whatever the session acts as. Logout writes the
    // "Administrator logout" line, once, whatever ends the session.
    Logout();
    return kDealClose;
  }
  if (m_Identity.user_id == 0) return 0;
  const CommandRow* row = FindCommand(static_cast<uint16_t>(cmd), Senders::kAdmins);
  // The gate follows the login identity, not the user the session acts
  // for: an area administrator sends keep-alives and what its rights open.
  if (AdminLoginId() != kSystemAdminId) {
    if (m_AreaAdminRec.size() < kAreaAdminRecSize) return 0;
    const bool open =
        cmd == kCmdKeepAlive || (row != nullptr && AreaAdminMaySend(*row, AreaAdminRights(m_AreaAdminRec)));
    if (!open) return 0;
  }
  if (cmd == kCmdKeepAlive) {
    SendServerTime();
    return 0;
  }
  if (row == nullptr) {
    PrintLog(1, "DsConnect::DealAdminCmd,unsupport cmd,nCmd=%d,%s", cmd, LogUserName().c_str());
    return 0;
  }
  return DealCommand(*row, packet);
}

int DsConnect::DealShareLayerSet(SkbNode& packet) {
  const auto layer = static_cast<int32_t>(packet.Value());
  m_pCommu->m_Settings.Write([&](SettingsValues& v) { v.config.user_ds_share_layer = layer; });
  // A value the store did not take is told, not pretended.
  const bool stored = SetSettingInt("UserDsShareLayer", layer) != 0;
  SendCmd(1, kCmdSetShareLayer + 1, stored ? layer : -1, 0, nullptr);
  LogAdminChange("Administrator set shared-layer access");
  return 0;
}

int DsConnect::DealDbUpgrade(SkbNode& packet) {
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
}

int DsConnect::DealAdminRelay(SkbNode& packet) {
  if (packet.Cmd() == kCmdRemoteProxy &&
      m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.config.support_remote_proxy == 0; })) {
    PrintLog(1, "DsConnect::DealCmd,err,CMD_ADMIN_REMOTE_PROXY, Not support remote proxy");
    return -1;
  }
  m_pCommu->upper().DealHttpMapReq(*this, packet);
  return 0;
}
