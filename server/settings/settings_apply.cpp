/*
 * Turns the byte records of administrator commands into settings in force. An applier checks the
 * record's size first, then changes the shared SettingsValues inside engine.m_Settings.Write and
 * queues the matching keys in a PendingWrites, which it flushes once that call has returned. The
 * two map appliers also carry the selection text out of the Write call and hand it to
 * ReloadMapSources. Memory changes before the store does and is not rolled back: after a -1 the
 * new values are in force, though a key may be missing from the store. Services are started and
 * stopped only by the two functions at the end.
 */
#include "server/settings/settings_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/store/settings_file.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/login_info_text.h"
#include "server/settings/settings.h"
#include "server/settings/settings_load.h"

namespace {

// The keys an applier stores, written once the settings lock is released
// (a store write may wait for the disk; logins must not wait for it).
class PendingWrites {
 public:
  void Int(const char* name, int32_t value) { items_.push_back({name, Kind::kInt, value, {}}); }
  void Text(const char* name, std::string text) { items_.push_back({name, Kind::kText, 0, std::move(text)}); }
  void Secret(const char* name, std::string plain) {
    items_.push_back({name, Kind::kSecret, 0, std::move(plain)});
  }
  // 0, or -1 when a key could not be stored.
  int32_t Flush() {
    // A failed key does not end the loop: the keys after it are still tried, and one failure is
    // enough to make the result -1.
    bool failed = false;
    for (const Item& item : items_) {
      int ok = 0;
      switch (item.kind) {
        case Kind::kInt: ok = SetSettingInt(item.name, item.number); break;
        // A text with a double quote, CR or LF comes back as 0 here and so counts as a key that
        // could not be stored.
        case Kind::kText: ok = SetSettingString(item.name, item.text.c_str()); break;
        // The item holds the plain password until now; SetSecretSetting enciphers it, so a secret
        // must be queued with Secret and not with Text.
        case Kind::kSecret: ok = SetSecretSetting(item.name, item.text.c_str()); break;
      }
      if (ok == 0) {
        // Names the key alone, so that no password reaches the log.
        PrintLog(1, "Settings,Error,cannot store %s", item.name);
        failed = true;
      }
    }
    items_.clear();
    return failed ? -1 : 0;
  }

 private:
  enum class Kind { kInt, kText, kSecret };
  struct Item {
    // Only the pointer is kept, so the name must live until Flush; the appliers pass string
    // literals.
    const char* name;
    Kind kind;
    int32_t number;
    std::string text;
  };
  std::vector<Item> items_;
};

// Accepts a request longer than the image, because the map service request carries its machine
// entries behind it. The bytes are copied into a real ServiceConfig, since a request buffer need
// not be aligned for one.
bool ReadConfigImage(std::span<const uint8_t> request, ServiceConfig* out) {
  if (request.size() < sizeof(ServiceConfig)) return false;
  memcpy(out, request.data(), sizeof(ServiceConfig));
  return true;
}


}  // namespace

int32_t SetGeEnterpriseCfg(DsCommu& engine, std::span<const uint8_t> record) {
  if (record.size() < kEnterpriseCfgSize) return -2;
  EnterpriseCfg cfg;
  memcpy(cfg.data(), record.data(), kEnterpriseCfgSize);
  // Write hands back what the lambda returns, so the selection is read under the same lock that
  // puts the new configuration in place.
  const std::string select = engine.m_Settings.Write([&](SettingsValues& v) {
    v.enterprise_cfg = cfg;
    return v.map_select;
  });
  // The record is binary and may hold zero bytes, quotes or line ends, which a text key cannot
  // carry; Base64 turns it into plain characters.
  std::string text;
  Base64UrlEncode(cfg.data(), static_cast<int>(cfg.size()), text);
  PendingWrites store;
  store.Text("GeEnterpriseCfg", text);
  const int32_t result = store.Flush();
  // Runs even when Flush failed, because the new configuration is already in force in memory.
  ReloadMapSources(engine, select);
  return result;
}

int32_t ApplyMapServiceSettings(DsCommu& engine, std::span<const uint8_t> request) {
  ServiceConfig req;
  if (!ReadConfigImage(request, &req)) return -2;
  // A negative count is taken as no entries, which leaves an empty list of allowed machines.
  uint64_t entries = req.mac_allow_count < 0 ? 0 : static_cast<uint64_t>(req.mac_allow_count);
  // Dividing the bytes left, instead of multiplying the count, cannot overflow, and the
  // subtraction cannot go below zero after ReadConfigImage. With room for two entries behind the
  // image, a count of 3 is refused and a count of 2 passes.
  if (entries > (request.size() - sizeof(ServiceConfig)) / sizeof(MacAllowItem)) return -2;
  std::vector<MacAllowItem> macs;
  const uint8_t* items = request.data() + sizeof(ServiceConfig);
  for (uint64_t i = 0; i < entries; ++i) {
    MacAllowItem item;
    memcpy(&item, items + i * sizeof(MacAllowItem), sizeof item);
    // Entries without a code are dropped, as ParseMacAllowText drops them, so the list in memory
    // matches what the stored text gives when it is read again.
    if (item.machine_code != 0) macs.push_back(item);
  }
  // A list the settings store cannot keep whole is refused, rather than
  // taken now and cut at the next start.
  int kept = 0;
  // Formatted before the lock is taken and before macs is moved away below; kept tells how many
  // entries the text holds.
  const std::string mac_text = FormatMacAllowText(macs.data(), static_cast<int>(macs.size()), &kept);
  if (static_cast<size_t>(kept) < macs.size()) {
    PrintLog(1, "Settings,Error,allowed machines too many to store: %zu, at most %d kept", macs.size(), kept);
    return -2;
  }

  PendingWrites store;
  // The lambda only queues keys in store; none is written while the lock is held.
  const std::string select = engine.m_Settings.Write([&](SettingsValues& v) {
    ServiceConfig& config = v.config;
    config.map_service_flag = req.map_service_flag != 0 ? 1 : 0;
    store.Int("MapServiceFlag", config.map_service_flag);
    CopyField(config.map_service_path, FieldText(req.map_service_path));
    // Taken from the field after the copy, not from the request, so that the store and memory hold
    // the same text.
    store.Text("MapServicePath", FieldText(config.map_service_path));
    config.map_share_flag = req.map_share_flag;
    store.Int("MapServiceShareFlag", config.map_share_flag);
    // The port, the address limit and its mask are not taken from the request: the values in force
    // are written again as they are.
    store.Int("MapServiceHttpPort", config.map_http_port);
    store.Int("MapServiceHttpIpLimit", config.map_http_ip_limit);
    store.Int("MapServiceHttpIpMask", config.map_http_ip_mask);
    config.map_auth_flag = req.map_auth_flag != 0 ? 1 : 0;
    store.Int("MapServiceAuthFlag", config.map_auth_flag);
    CopyField(config.anonymous_pwd, FieldText(req.anonymous_pwd));
    store.Secret("MapServiceAnonymousPwd", FieldText(config.anonymous_pwd));
    config.anonymous_allow_list_only = req.anonymous_allow_list_only;
    store.Int("MapServiceAnonymousAllowListOnly", config.anonymous_allow_list_only);
    config.support_remote_proxy = req.support_remote_proxy != 0 ? 1 : 0;
    store.Int("SupportRemoteProxy", config.support_remote_proxy);
    // A derived value that is not stored: 1 only while the map service is on and needs no login.
    // Flags 1 and 0 give 1; flags 1 and 1, or a service that is off, give 0. It must follow the
    // two assignments it reads.
    config.anonymous_allowed = config.map_service_flag != 0 && config.map_auth_flag == 0 ? 1 : 0;

    v.mac_allow = std::move(macs);
    // Counted from the stored list, since macs has been moved from; it can be lower than the
    // request's count when entries without a code were dropped.
    config.mac_allow_count = static_cast<int32_t>(v.mac_allow.size());
    store.Text("MapServiceAllowMacList", mac_text);

    // The selection: the current rows take the request's choices by map id.
    std::string text;
    // With a share flag of 0 or below the rows keep their choices, while the text stays empty and
    // is stored so.
    if (config.map_share_flag > 0) {
      int32_t count = std::min(config.map_source_count, ServiceConfig::kMaxMapSources);
      // The count comes from the request, so it is held within 0 and the size of the array before
      // it bounds the search below.
      int32_t req_count = std::min(std::max(req.map_source_count, 0), ServiceConfig::kMaxMapSources);
      for (int32_t i = 0; i < count; ++i) {
        MapSourceItem& row = config.map_sources[i];
        const MapSourceItem* match = nullptr;
        // The first request row with the same id wins; the order of the request's rows does not
        // matter, and ids the server does not have are ignored.
        for (int32_t j = 0; j < req_count && match == nullptr; ++j) {
          if (req.map_sources[j].id == row.id) match = &req.map_sources[j];
        }
        // A row the request does not mention is switched off, so a request must list every source
        // that is to stay selected.
        if (match == nullptr) {
          row.selected = 0;
          continue;
        }
        row.selected = match->selected;
        row.proxy_mode = match->proxy_mode;
        // Rows with an id below 200 keep the server's own level, whatever the request says.
        if (row.id >= 200) row.level = match->level;
        if (row.selected == 0) continue;
        if (!text.empty()) text += ",";
        // Writes "id level", with the proxy mode added only when it is not 0. Row 3 at level 18
        // without a proxy mode and row 205 at level 12 with mode 1 give "3 18,205 12 1".
        text += std::to_string(row.id) + " " + std::to_string(row.level);
        if (row.proxy_mode != 0) text += " " + std::to_string(row.proxy_mode);
      }
    }
    v.map_select = text;
    store.Text("MapServiceMapSelect", text);
    return text;
  });
  const int32_t result = store.Flush();
  ReloadMapSources(engine, select);
  return result;
}

int32_t ApplyMysqlSettings(DsCommu& engine, std::span<const uint8_t> block) {
  if (block.size() < ServiceConfig::kDbBlockSize) return -2;
  // flag, host[64], user[32], password[32]: the record's own layout.
  ServiceConfig req;
  // Puts the block at its own place in an otherwise unfilled record, so its fields can be read by
  // name. Fields outside the block were not sent and must not be read from req.
  memcpy(reinterpret_cast<uint8_t*>(&req) + ServiceConfig::kDbBlockOffset, block.data(), ServiceConfig::kDbBlockSize);
  PendingWrites store;
  const bool denied = engine.m_Settings.Write([&](SettingsValues& v) {
    ServiceConfig& config = v.config;
    // Tested under the same lock as the changes and before the first of them, so a denied request
    // alters neither memory nor the queue.
    if (config.deny_console_set_mysql != 0) return true;
    const uint8_t flag = req.user_service_flag2 != 0 ? 1 : 0;
    config.SetUserServiceFlag(flag);
    store.Int("UserServiceFlag", flag);
    CopyField(config.mysql_host, FieldText(req.mysql_host));
    store.Text("MysqlHost", FieldText(config.mysql_host));
    CopyField(config.mysql_user, FieldText(req.mysql_user));
    store.Text("MysqlUser", FieldText(config.mysql_user));
    CopyField(config.mysql_pwd, FieldText(req.mysql_pwd));
    store.Secret("MysqlPwd", FieldText(config.mysql_pwd));
    return false;
  });
  if (denied) return 0;
  return store.Flush();
}

int32_t ApplyLoginInfoSettings(DsCommu& engine, std::span<const uint8_t> request) {
  ServiceConfig req;
  if (!ReadConfigImage(request, &req)) return -2;
  PendingWrites store;
  engine.m_Settings.Write([&](SettingsValues& v) {
    ServiceConfig& config = v.config;
    CopyField(config.login_info, FieldText(req.login_info));
    // Memory keeps the text as sent, while the store gets its stored form, because
    // SetSettingString refuses a text with quotes or line ends.
    store.Text("ServiceLoginInfo", LoginInfoStoredForm(FieldText(config.login_info)));
    config.login_map_go = req.login_map_go;
    store.Int("ServiceLoginMapGo", config.login_map_go);
    config.login_map_idx = req.login_map_idx;
    store.Int("ServiceLoginMapIdx", config.login_map_idx);
    config.login_map_level = req.login_map_level;
    store.Int("ServiceLoginMapLevel", config.login_map_level);
    // Non-finite numbers would not read back; they are stored as 0.
    config.login_map_lat = std::isfinite(req.login_map_lat) ? req.login_map_lat : 0;
    config.login_map_lng = std::isfinite(req.login_map_lng) ? req.login_map_lng : 0;
    config.login_map_latlng_flag = req.login_map_latlng_flag;
    char latlng[128];
    // Six decimals are stored: 31.5, 121.25 and flag 1 become "31.500000,121.250000 1".
    snprintf(latlng, sizeof latlng, "%lf,%lf %d", config.login_map_lat, config.login_map_lng,
             config.login_map_latlng_flag);
    store.Text("ServiceLoginMapLatlng", latlng);
    config.login_ver_limit = req.login_ver_limit;
    store.Int("ServiceLoginVerLimit", config.login_ver_limit);
  });
  return store.Flush();
}

int32_t ApplyModelServiceSettings(DsCommu& engine, std::span<const uint8_t> request) {
  if (request.size() < kModelRequestHead) return -2;
  ByteReader head(request.data(), kModelRequestHead);
  uint8_t flag = head.U8();
  uint8_t use_filter = head.U8();
  head.Skip(2);
  // The path fills bytes 4 to 163 and is read beside the reader, which is why the reader is then
  // moved to 164 by hand.
  std::string path = FieldText(reinterpret_cast<const char*>(request.data()) + 4, kModelPathSize);
  head.Seek(164);
  int32_t count = head.I32();
  if (count < 0) count = 0;
  if (count > kMaxModelEntries) count = kMaxModelEntries;
  // Counts whole entries only. Unlike the map service's list, a short one is not refused but cut
  // to what is there: a count of 1000 with bytes for three entries gives 3.
  uint64_t present = (request.size() - kModelRequestHead) / sizeof(ModelAllowItem);
  if (static_cast<uint64_t>(count) > present) count = static_cast<int32_t>(present);
  std::vector<ModelAllowItem> list(static_cast<size_t>(count));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (count > 0) {
    memcpy(list.data(), request.data() + kModelRequestHead, static_cast<size_t>(count) * sizeof(ModelAllowItem));
  }

  PendingWrites store;
  store.Int("ModelServiceFlag", flag);
  store.Int("ModelServiceUseFilter", use_filter);
  store.Text("ModelServicePath", path.substr(0, 255));
  // Has to come before the Write call, whose lambda moves list away.
  store.Text("ModelServiceAllowList", FormatModelAllowText(list.data(), count));
  engine.m_Settings.Write([&](SettingsValues& v) {
    v.config.model_service_flag = flag;
    v.model.use_filter = use_filter;
    v.model.path = path.substr(0, 255);
    v.model.allow_list = std::move(list);
  });
  return store.Flush();
}

void RestartAfterApply(DsCommu& engine, AppliedGroup group) {
  // Works on a copy, so the settings lock is free again before a stop or start, which can take
  // long.
  const ServiceConfig config = engine.m_Settings.Read([](const SettingsValues& v) { return v.config; });
  DsUpperServices& upper = engine.upper();
  switch (group) {
    case AppliedGroup::kMapService:
      // Stops without asking the flag: this is also how a service that was just switched off comes
      // to its end.
      upper.StopMapService();
      if (config.map_service_flag != 0) upper.StartMapService();
      break;
    case AppliedGroup::kUserService:
      upper.StopUserService();
      if (config.user_service_flag != 0) {
        if (engine.service_log() != nullptr) engine.service_log()->Write("Start user service");
        upper.StartUserService();
      }
      break;
    case AppliedGroup::kCompanyLink:
      // The company link runs with the map service only.
      if (config.map_service_flag != 0) upper.RestartCompanyLink();
      break;
    case AppliedGroup::kGpsLink:
      upper.RestartGpsLink();
      break;
    case AppliedGroup::kModelService:
      if (config.model_service_flag == 0) {
        upper.StopModelService();
      } else {
        // Called without a stop before it, unlike the map and user services.
        upper.StartModelService();
      }
      break;
  }
}

// Reads no settings: it stops the service whatever the flags say, and for a link it stops the
// whole service the link runs with.
void StopAppliedGroup(DsCommu& engine, AppliedGroup group) {
  DsUpperServices& upper = engine.upper();
  switch (group) {
    case AppliedGroup::kMapService:
    case AppliedGroup::kCompanyLink:  // the link stops with the map service
      upper.StopMapService();
      break;
    case AppliedGroup::kUserService:
    case AppliedGroup::kGpsLink:  // the link stops with the user service
      upper.StopUserService();
      break;
    case AppliedGroup::kModelService:
      upper.StopModelService();
      break;
  }
}
