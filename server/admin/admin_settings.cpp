// Administrator commands that read or apply a settings group: the service
// configuration (101), the map service (103), the database (105), the login
// information (107), the enterprise map configuration (259, 261) and the
// model service (355, 357). A restart that a group needs is queued and run by
// a thread of its own, away from the deal loops.
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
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

}  // namespace

// Blanks and fills in a local copy, so the stored settings keep their passwords and database
// block. The answer is the fixed-size record followed directly by one MacAllowItem per allowed
// machine.
void DsConnect::SendAdminConfig() {
  // One locked look: the record, its database state and error text and the
  // allowed machines all belong to the same moment.
  ServiceConfig config;
  std::vector<MacAllowItem> machines;
  m_pCommu->m_Settings.Read([&](const SettingsValues& v) {
    config = v.config;
    machines = v.mac_allow;
  });
  // Taken from the copied list, so the count always agrees with the entries appended behind the
  // record.
  config.mac_allow_count = static_cast<int32_t>(machines.size());
  if (config.deny_console_set_mysql != 0) {
    // The console sees only whether the user service is on.
    const uint8_t flag = config.user_service_flag2;
    // This wipes the whole database block, so the flag is held aside and put back afterwards.
    memset(reinterpret_cast<uint8_t*>(&config) + ServiceConfig::kDbBlockOffset, 0, ServiceConfig::kDbBlockSize);
    config.user_service_flag2 = flag;
  }
  if (!IsSystemAdmin()) {
    // An area administrator sees the settings but not the passwords in them.
    memset(config.mysql_pwd, 0, sizeof config.mysql_pwd);
    memset(config.anonymous_pwd, 0, sizeof config.anonymous_pwd);
  }
  // Read after the settings lock is released, so it may be slightly newer than the rest. A link
  // state of 2 or more counts as logged in.
  config.gps_logged_in = m_pCommu->upper().LinkState(UpperLink::kGps) >= 2 ? 1 : 0;
  // The array inside the record goes out zeroed; the machines travel after it. With three machines
  // the body is kConfigSize + 3 * sizeof(MacAllowItem) bytes.
  memset(config.mac_allow_array, 0, sizeof config.mac_allow_array);
  std::vector<uint8_t> body(kConfigSize + machines.size() * sizeof(MacAllowItem));
  memcpy(body.data(), &config, kConfigSize);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!machines.empty()) memcpy(body.data() + kConfigSize, machines.data(), machines.size() * sizeof(MacAllowItem));
  SendCmd(3, kCmdGetConfig + 1, 1, static_cast<int>(body.size()), body.data());
}

// Returns 0 on every path. A request that is too short is dropped without an answer, so each
// length check must stay ahead of the reads and the apply call that rely on it.
int DsConnect::DealAdminSettingsCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  const int64_t length = packet.MsgLen();
  const std::span<const uint8_t> body = packet.BodySpan();
  const DsSettings& settings = m_pCommu->m_Settings;
  switch (cmd) {
    case kCmdGetConfig:
      SendAdminConfig();
      return 0;
    case kCmdSetMapService: {
      if (length < static_cast<int64_t>(kConfigSize)) return 0;
      const int64_t count = LoadI32(body.data() + offsetof(ServiceConfig, mac_allow_count));
      // A count of zero or less needs no entries behind the record. The product is formed in 64
      // bits, so a huge count cannot wrap around and pass the test.
      if (count > 0 &&
          length < static_cast<int64_t>(kConfigSize) + static_cast<int64_t>(sizeof(MacAllowItem)) * count) {
        return 0;
      }
      const int32_t result = ApplyMapServiceSettings(*m_pCommu, body);
      // Only -2 leaves the service alone. Queueing merely notes the group, so the answer below
      // does not wait for the restart.
      if (result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kMapService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator set map service");
      return 0;
    }
    case kCmdSetMysql: {
      // Tested before the refusal, so a short 105 is neither answered nor logged, even where the
      // change is denied.
      if (length < static_cast<int64_t>(ServiceConfig::kDbBlockSize)) return 0;
      // Refused by "DenyConsoleSetMysql": answered 0 and changes nothing, but
      // the attempt is logged and shown in the administrator list like any 105.
      const bool denied =
          settings.Read([](const SettingsValues& v) { return v.config.deny_console_set_mysql != 0; });
      // When denied, the apply function is not called at all and the console gets the same 0.
      const int32_t result = denied ? 0 : ApplyMysqlSettings(*m_pCommu, body.first(ServiceConfig::kDbBlockSize));
      if (!denied && result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kUserService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator modify the mysql configuration");
      return 0;
    }
    case kCmdSetLoginInfo: {
      // Unlike a refused 105, a refused 107 gets no answer, no log entry and no change to the
      // last-command fields.
      if (settings.Read([](const SettingsValues& v) { return v.config.deny_console_set_login != 0; })) return 0;
      if (length < static_cast<int64_t>(kConfigSize)) return 0;
      // No restart is queued for this group.
      const int32_t result = ApplyLoginInfoSettings(*m_pCommu, body);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      m_nLastAdminCmd = cmd;
      m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
      LogAdminChange("Administrator set login information");
      return 0;
    }
    case kCmdGetGeCfg: {
      // The login id decides, not the user the session may be acting for.
      if (AdminLoginId() != kSystemAdminId) {
        PrintLog(1, "DsConnect::DealAdminCmd,CMD_ADMIN_GET_GE_ENTERPRISE_CFG err");
        return 0;
      }
      const EnterpriseCfg cfg = settings.GetEnterpriseCfg();
      SendCmd(1, cmd + 1, 0, static_cast<int>(cfg.size()), cfg.data());
      return 0;
    }
    case kCmdSetGeCfg: {
      if (AdminLoginId() != kSystemAdminId) {
        PrintLog(1, "DsConnect::DealAdminCmd,CMD_ADMIN_SET_GE_ENTERPRISE_CFG err");
        return 0;
      }
      if (length < static_cast<int64_t>(kEnterpriseCfgSize)) return 0;
      // The configuration is applied while the arguments are evaluated, so the answer carries its
      // result.
      SendCmd(1, cmd + 1, SetGeEnterpriseCfg(*m_pCommu, body), 0, nullptr);
      LogAdminChange("Administrator set enterprise map configuration");
      return 0;
    }
    case kCmdGetModel: {
      // Zeroed so that bytes not written below go out as 0 and the path, cut to kModelPathSize - 1
      // bytes, stays terminated.
      std::vector<uint8_t> out(kModelRequestHead, 0);
      settings.Read([&](const SettingsValues& v) {
        const ModelServiceSetting& model = v.model;
        out[0] = v.config.model_service_flag;
        out[1] = model.use_filter;
        memcpy(out.data() + 4, model.path.data(), std::min(model.path.size(), kModelPathSize - 1));
        StoreI32(out.data() + 164, static_cast<int32_t>(model.allow_list.size()));
        // Grown under the same settings lock that gave the count, so both describe one list.
        // Growing may move the buffer, hence out.data() is fetched again for the copy.
        out.resize(kModelRequestHead + model.allow_list.size() * sizeof(ModelAllowItem));
        if (!model.allow_list.empty()) {
          memcpy(out.data() + kModelRequestHead, model.allow_list.data(),
                 model.allow_list.size() * sizeof(ModelAllowItem));
        }
      });
      SendCmd(3, cmd + 1, 0, static_cast<int>(out.size()), out.data());
      return 0;
    }
    case kCmdSetModel: {
      if (length < static_cast<int64_t>(kModelRequestHead)) return 0;
      // Capped before the length test: a request claiming more than kMaxModelEntries has to carry
      // only that many.
      const int64_t count = std::min<int64_t>(LoadI32(body.data() + 164), int64_t{kMaxModelEntries});
      if (length < static_cast<int64_t>(kModelRequestHead) + static_cast<int64_t>(sizeof(ModelAllowItem)) * count) {
        return 0;
      }
      const int32_t result = ApplyModelServiceSettings(*m_pCommu, body);
      // As with the map service, -2 is the one result that queues no restart.
      if (result != -2) m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kModelService);
      SendCmd(1, cmd + 1, result, 0, nullptr);
      LogAdminChange("Administrator set model service");
      return 0;
    }
    default:
      return 0;
  }
}
