// Administrator commands that read or apply a settings group: the service
// configuration (101), the map service (103), the database (105), the login
// information (107), the enterprise map configuration (259, 261) and the
// model service (355, 357). A restart that a group needs is queued and run by
// the command thread once it holds no client slot.
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/clock.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings_apply.h"

namespace {

constexpr int kCmdGetConfig = 101;
constexpr int kCmdSetMapService = 103;
constexpr int kCmdSetMysql = 105;
constexpr int kCmdSetLoginInfo = 107;
constexpr int kCmdGetGeCfg = 259;
constexpr int kCmdSetGeCfg = 261;
constexpr int kCmdGetModel = 355;
constexpr int kCmdSetModel = 357;

constexpr size_t kConfigSize = sizeof(ServiceConfig);
constexpr size_t kGpsLoggedInOffset = 4445;
constexpr size_t kSupportRemoteProxyOffset = 4446;
constexpr size_t kAllowPointerOffset = 4432;
constexpr size_t kModelHeadSize = 168;
constexpr size_t kModelPathSize = 160;
constexpr int64_t kMaxModelEntries = 1000;

}  // namespace

void DsConnect::SendAdminConfig() {
  std::vector<uint8_t> body(kConfigSize, 0);
  DsEngineSettings& settings = m_pCommu->m_Settings;
  {
    std::lock_guard<std::mutex> guard(settings.mutex);
    memcpy(body.data(), &m_pCommu->m_ServiceConfig, kConfigSize);
    for (const MacAllowItem& item : settings.mac_allow) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&item);
      body.insert(body.end(), bytes, bytes + sizeof(item));
    }
    StoreI32(body.data() + offsetof(ServiceConfig, mac_allow_count),
             static_cast<int32_t>(settings.mac_allow.size()));
    body[kSupportRemoteProxyOffset] = settings.support_remote_proxy != 0 ? 1 : 0;
  }
  if (body[offsetof(ServiceConfig, deny_console_set_mysql)] != 0) {
    // The console sees only whether the user service is on.
    memset(body.data() + ServiceConfig::kDbBlockOffset + 1, 0, ServiceConfig::kDbBlockSize - 1);
  }
  if (!IsSystemAdmin()) {
    // An area administrator sees the settings but not the passwords in them.
    memset(body.data() + offsetof(ServiceConfig, mysql_pwd), 0, sizeof(ServiceConfig::mysql_pwd));
    memset(body.data() + offsetof(ServiceConfig, anonymous_pwd), 0, sizeof(ServiceConfig::anonymous_pwd));
  }
  body[kGpsLoggedInOffset] = 0;  // no GPS device server link in this server
  memset(body.data() + kAllowPointerOffset, 0, 8);
  SendCmd(3, kCmdGetConfig + 1, 1, static_cast<int>(body.size()), body.data());
}

int DsConnect::DealAdminSettingsCmd(SkbNode& packet, bool* dealt) {
  *dealt = true;
  const int cmd = packet.Cmd();
  const int64_t length = packet.MsgLen();
  const std::span<const uint8_t> body = packet.BodySpan();
  ServiceConfig& config = m_pCommu->m_ServiceConfig;
  switch (cmd) {
    case kCmdGetConfig:
      SendAdminConfig();
      return 0;
    case kCmdSetMapService: {
      if (length < static_cast<int64_t>(kConfigSize)) return 0;
      const int64_t count = LoadI32(body.data() + offsetof(ServiceConfig, mac_allow_count));
      if (count > 0 && length < static_cast<int64_t>(kConfigSize) + 40 * count) return 0;
      const int32_t result = ApplyMapServiceSettings(*m_pCommu, body);
      if (result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kMapService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator set map service");
      return 0;
    }
    case kCmdSetMysql: {
      if (length < static_cast<int64_t>(ServiceConfig::kDbBlockSize)) return 0;
      if (config.deny_console_set_mysql != 0) {
        SendCmd(1, cmd + 1, 0, 0, nullptr);
        return 0;
      }
      const int32_t result = ApplyMysqlSettings(*m_pCommu, body.first(ServiceConfig::kDbBlockSize));
      if (result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kUserService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator modify the mysql configuration");
      return 0;
    }
    case kCmdSetLoginInfo: {
      if (config.deny_console_set_login != 0) return 0;
      if (length < static_cast<int64_t>(kConfigSize)) return 0;
      const int32_t result = ApplyLoginInfoSettings(*m_pCommu, body);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator set login information");
      return 0;
    }
    case kCmdGetGeCfg: {
      if (AdminLoginId() != kSystemAdminId) {
        PrintLog(1, "DsConnect::DealAdminCmd,CMD_ADMIN_GET_GE_ENTERPRISE_CFG err");
        return 0;
      }
      const EnterpriseCfg cfg = m_pCommu->m_LoginSettings.GetEnterpriseCfg();
      SendCmd(1, cmd + 1, 0, static_cast<int>(cfg.size()), cfg.data());
      return 0;
    }
    case kCmdSetGeCfg: {
      if (AdminLoginId() != kSystemAdminId) {
        PrintLog(1, "DsConnect::DealAdminCmd,CMD_ADMIN_SET_GE_ENTERPRISE_CFG err");
        return 0;
      }
      if (length < static_cast<int64_t>(kEnterpriseCfgSize)) return 0;
      SendCmd(1, cmd + 1, SetGeEnterpriseCfg(*m_pCommu, body), 0, nullptr);
      LogAdminChange("Administrator set enterprise map configuration");
      return 0;
    }
    case kCmdGetModel: {
      std::vector<uint8_t> out(kModelHeadSize, 0);
      {
        DsEngineSettings& settings = m_pCommu->m_Settings;
        std::lock_guard<std::mutex> guard(settings.mutex);
        const ModelServiceSetting& model = settings.model;
        out[0] = model.flag;
        out[1] = model.use_filter;
        memcpy(out.data() + 4, model.path.data(), std::min(model.path.size(), kModelPathSize - 1));
        StoreI32(out.data() + 164, static_cast<int32_t>(model.allow_list.size()));
        for (const ModelAllowItem& item : model.allow_list) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(&item);
          out.insert(out.end(), bytes, bytes + sizeof(item));
        }
      }
      SendCmd(3, cmd + 1, 0, static_cast<int>(out.size()), out.data());
      return 0;
    }
    case kCmdSetModel: {
      if (length < static_cast<int64_t>(kModelHeadSize)) return 0;
      const int64_t count = std::min<int64_t>(LoadI32(body.data() + 164), kMaxModelEntries);
      if (length < static_cast<int64_t>(kModelHeadSize) + 80 * count) return 0;
      const int32_t result = ApplyModelServiceSettings(*m_pCommu, body);
      if (result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kModelService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      LogAdminChange("Administrator set model service");
      return 0;
    }
    default:
      *dealt = false;
      return 0;
  }
}
