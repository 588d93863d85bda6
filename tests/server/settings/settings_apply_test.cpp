/*
 * Sends settings requests to an engine as raw bytes and checks both places they must reach: the
 * engine's live settings and the settings store. Each fixture points the store at a temporary
 * folder and loads the engine from it before any request is applied. Where a value must survive a
 * restart, a second engine is loaded from the same store and read instead of the first. Results
 * are 0 for an accepted request and negative for a refused or unsaved one.
 */
#include "server/settings/settings_apply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/settings/settings.h"
#include "server/settings/settings_load.h"
#include "tests/support/processes/temp_dir.h"

namespace {

class ApplyTest : public ::testing::Test {
 protected:
  // The folder, names, path and store choice are all set before the load, since the load reads
  // through them.
  void SetUp() override {
    SetStateFolder(tmp_.File("state"));
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
    SetSettingsPath(tmp_.File("dmservice.txt"));
    g_UseSettingsFile = 1;
    LoadAllSettings(engine_);
  }
  // The store choice is a global that outlives the fixture, so it is put back for whatever test
  // runs next.
  void TearDown() override { g_UseSettingsFile = 0; }

  // The allowed machines follow the record directly. The record's own count is left as the caller
  // set it, so a test can make it disagree with the entries sent.
  std::vector<uint8_t> MapRequest(const ServiceConfig& req, const std::vector<MacAllowItem>& macs) {
    std::vector<uint8_t> bytes(sizeof req + macs.size() * sizeof(MacAllowItem));
    memcpy(bytes.data(), &req, sizeof req);
    // An empty vector may give a null pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!macs.empty()) memcpy(bytes.data() + sizeof req, macs.data(), macs.size() * sizeof(MacAllowItem));
    return bytes;
  }

  ServiceConfig Config() const { return engine_.m_Settings.Snapshot().config; }

  TempDir tmp_;
  DsCommu engine_;
};

}  // namespace

// An authorization value of 3 is stored as 1. The anonymous byte is 1 only in the case where the
// service is on and authorization is 0; turning the service off clears it.
TEST_F(ApplyTest, MapServiceFlagsAndAnonymousLogins) {
  struct Case {
    uint8_t flag;
    int32_t auth;
    int32_t stored_auth;
    uint8_t anonymous;
  } cases[] = {{1, 0, 0, 1}, {1, 3, 1, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    ServiceConfig req = Config();
    req.map_service_flag = c.flag;
    req.map_auth_flag = c.auth;
    req.mac_allow_count = 0;
    ASSERT_EQ(ApplyMapServiceSettings(engine_, MapRequest(req, {})), 0);
    EXPECT_EQ(engine_.m_Settings.Snapshot().config.map_auth_flag, c.stored_auth);
    const ServiceConfig after = Config();
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&after)[2576], c.anonymous);
    // The default of -1 tells a missing setting from a stored 0.
    EXPECT_EQ(GetSettingInt("MapServiceAuthFlag", -1), c.stored_auth);
  }
}

TEST_F(ApplyTest, SelectionLevelsAndAllowedMachines) {
  // Puts two known rows in the engine first, one id on each side of 200, because the request's new
  // level is taken for only one of them.
  engine_.m_Settings.Write([](SettingsValues& v) {
    ServiceConfig& config = v.config;
    config.map_source_count = 2;
    config.map_sources[0] = MapSourceItem{};
    config.map_sources[0].id = 150;
    config.map_sources[0].level = 3;
    config.map_sources[1] = MapSourceItem{};
    config.map_sources[1].id = 250;
    config.map_sources[1].level = 3;
  });
  ServiceConfig req = Config();
  req.map_share_flag = 1;
  for (int i = 0; i < 2; ++i) {
    req.map_sources[i].selected = 1;
    req.map_sources[i].level = 12;
  }
  req.map_sources[1].proxy_mode = 2;
  MacAllowItem mac{};
  mac.machine_code = 99;
  // The name holds the characters that separate entries and fields in the stored list; they are
  // removed, so "a;b|c" is saved as "abc".
  CopyField(mac.name, "a;b|c");
  req.mac_allow_count = 1;
  ASSERT_EQ(ApplyMapServiceSettings(engine_, MapRequest(req, {mac})), 0);
  const SettingsValues v = engine_.m_Settings.Snapshot();
  const ServiceConfig& config = v.config;
  EXPECT_EQ(config.map_sources[0].level, 3) << "below 200 the level stays";
  EXPECT_EQ(config.map_sources[1].level, 12);
  // Rows are split by commas, with id then level. The second row's proxy mode of 2 follows as a
  // third number.
  EXPECT_EQ(GetSettingString("MapServiceMapSelect", ""), "150 3,250 12 2");
  EXPECT_EQ(GetSettingText("MapServiceAllowMacList").substr(0, 4), "abc|");
  EXPECT_EQ(config.mac_allow_count, 1);
  EXPECT_EQ(v.mac_allow[0].machine_code, 99);
  // The lookup must know the machine too, not just the list it was copied into.
  EXPECT_TRUE(v.IsMacAllowed(99));
}

TEST_F(ApplyTest, MissingMacEntriesRefused) {
  ServiceConfig req = Config();
  req.mac_allow_count = 3;  // none follow
  EXPECT_EQ(ApplyMapServiceSettings(engine_, MapRequest(req, {})), -2);
  // The largest 32-bit count, with one entry really sent: multiplied by the entry size it no
  // longer fits 32 bits, and it must still be refused.
  req.mac_allow_count = 0x7fffffff;
  EXPECT_EQ(ApplyMapServiceSettings(engine_, MapRequest(req, {MacAllowItem{}})), -2);
}

TEST_F(ApplyTest, LoginInformation) {
  ServiceConfig req = Config();
  CopyField(req.login_info, "Welcome \xe6\xac\xa2\xe8\xbf\x8e");
  req.login_map_lat = 39.9;
  req.login_map_lng = 116.4;
  req.login_map_latlng_flag = 1;
  req.login_ver_limit = 300;
  ASSERT_EQ(ApplyLoginInfoSettings(engine_, {reinterpret_cast<uint8_t*>(&req), sizeof req}), 0);
  // A second engine sees only what reached the store, so these values cannot come from the first
  // engine's memory.
  DsCommu fresh;
  LoadAllSettings(fresh);
  EXPECT_EQ(FieldText(fresh.m_Settings.Snapshot().config.login_info), "Welcome \xe6\xac\xa2\xe8\xbf\x8e");
  EXPECT_DOUBLE_EQ(fresh.m_Settings.Snapshot().config.login_map_lat, 39.9);
  EXPECT_DOUBLE_EQ(fresh.m_Settings.Snapshot().config.login_map_lng, 116.4);
  EXPECT_EQ(fresh.m_Settings.Snapshot().config.login_map_latlng_flag, 1);
  EXPECT_EQ(fresh.m_Settings.Snapshot().config.login_ver_limit, 300);
}

TEST_F(ApplyTest, MysqlBlockAndDeny) {
  std::vector<uint8_t> block(ServiceConfig::kDbBlockSize, 0);
  block[0] = 1;
  // The host starts at byte 1, the next field at 65 and the password at 97, so they have 64 and 32
  // bytes of room before the next begins.
  memcpy(&block[1], "db.local", 8);
  memcpy(&block[65], "svc", 3);
  memcpy(&block[97], "pw", 2);
  ASSERT_EQ(ApplyMysqlSettings(engine_, block), 0);
  EXPECT_EQ(GetSettingString("MysqlHost", ""), "db.local");
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "pw");
  // The password is readable through the secret getter, while the plain getter must not show it.
  EXPECT_NE(GetSettingString("MysqlPwd", ""), "pw");
  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_mysql = 1; });
  // Six bytes take in the terminator, so the field reads "other" and not the old host's tail.
  memcpy(&block[1], "other", 6);
  // A denied change still returns 0; the unchanged host is the sole sign that it was ignored.
  EXPECT_EQ(ApplyMysqlSettings(engine_, block), 0);
  EXPECT_EQ(GetSettingString("MysqlHost", ""), "db.local");
}

TEST_F(ApplyTest, ModelServiceCountCapped) {
  // The items start at byte 168, straight after their count at 164. At 1500 there are 500 more
  // than are kept.
  std::vector<uint8_t> req(168 + 1500 * sizeof(ModelAllowItem), 0);
  req[0] = 1;
  memcpy(&req[4], "/models", 7);
  int32_t count = 1500;
  memcpy(&req[164], &count, 4);
  for (int i = 0; i < 1500; ++i) {
    ModelAllowItem item{};
    item.id = i + 1;
    memcpy(&req[168 + i * sizeof item], &item, sizeof item);
  }
  ASSERT_EQ(ApplyModelServiceSettings(engine_, req), 0);
  EXPECT_EQ(engine_.m_Settings.Snapshot().model.allow_list.size(), 1000u);
  // The stored list is parsed back, so the cap must hold in the store as well as in memory.
  EXPECT_EQ(ParseModelAllowList(GetSettingText("ModelServiceAllowList")).size(), 1000u);
  EXPECT_EQ(GetSettingString("ModelServicePath", ""), "/models");
  // A count past the bytes sent takes only what is there.
  count = 900;
  memcpy(&req[164], &count, 4);
  req.resize(168 + 10 * sizeof(ModelAllowItem));
  // The count says 900 but the bytes hold 10 items, and 10 are taken. The map request, by
  // contrast, is refused when its entries are missing.
  ASSERT_EQ(ApplyModelServiceSettings(engine_, req), 0);
  EXPECT_EQ(engine_.m_Settings.Snapshot().model.allow_list.size(), 10u);
}

TEST_F(ApplyTest, FailedWriteIsReported) {
  WriteFileText(tmp_.File("blocker"), "x");
  // The folder part of this path is a regular file, so the settings file cannot be created beneath
  // it.
  SetSettingsPath(tmp_.File("blocker/dmservice.txt"));
  ServiceConfig req = Config();
  EXPECT_EQ(ApplyLoginInfoSettings(engine_, {reinterpret_cast<uint8_t*>(&req), sizeof req}), -1);
}

// The login information comes back after a restart whatever it holds, in
// both stores; a plain value an older registry store kept reads as it is.
TEST_F(ApplyTest, LoginInformationSurvivesARestartInBothStores) {
  // Line breaks and quotes could upset a line-based store, the prefix could be mistaken for an
  // encoding mark, and the last text is 1023 characters long and must return uncut.
  const std::string texts[] = {
      "Welcome",
      "line one\r\nline two\nthird \"quoted\" line",
      "base64:looks encoded",
      std::string(1023, 'x'),
  };
  for (int store : {0, 1}) {
    g_UseSettingsFile = store;
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::to_string(store) + ": " + text.substr(0, 40));
      ServiceConfig req = Config();
      CopyField(req.login_info, text);
      ASSERT_EQ(ApplyLoginInfoSettings(engine_, {reinterpret_cast<uint8_t*>(&req), sizeof req}), 0);
      DsCommu fresh;
      LoadAllSettings(fresh);
      EXPECT_EQ(FieldText(fresh.m_Settings.Snapshot().config.login_info), text);
    }
  }
  g_UseSettingsFile = 0;
  // Writes the plain value straight to the registry store, past the apply call, so the load has to
  // accept text that was never encoded.
  ASSERT_EQ(SetSettingString("ServiceLoginInfo", "kept as it stands"), 1);
  DsCommu fresh;
  LoadAllSettings(fresh);
  EXPECT_EQ(FieldText(fresh.m_Settings.Snapshot().config.login_info), "kept as it stands");
}
