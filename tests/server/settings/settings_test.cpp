/*
 * Stores settings, loads them into an engine and checks what arrives, with the same tests run
 * against the registry store and the settings file. Values go in through the Set functions,
 * LoadAllSettings carries them over, and the results are read from the engine's config and from a
 * settings snapshot. The chosen store, its paths and its names are process-wide state, so the
 * fixtures set them before a test touches a setting and put the store switch back afterwards. A
 * second fixture works on files written by hand, to cover reading and rewriting text that the
 * setters did not produce.
 */
#include "server/settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/codec/base64.h"
#include "foundation/codec/id_text.h"
#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings_load.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// A private state folder and settings file; mode 1 uses the settings file.
class SettingsTest : public ::testing::TestWithParam<int> {
 protected:
  // The paths lie inside this fixture's own temporary folder, so values stored by one test do not
  // reach the next or the user's real settings.
  void SetUp() override {
    SetStateFolder(tmp_.File("state"));
    SetUserConfigFolder(tmp_.File("user"));
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
    SetSettingsPath(tmp_.File("dmservice.txt"));
    g_UseSettingsFile = GetParam();
  }
  // The switch is global and outlives the fixture; left at 1, it would send later tests in the
  // process to a settings file in a folder that is gone.
  void TearDown() override { g_UseSettingsFile = 0; }
  std::string FileText() { return ReadFileText(tmp_.File("dmservice.txt")); }
  TempDir tmp_;
};

}  // namespace

TEST_P(SettingsTest, DefaultsAndKinds) {
  // Nothing has been stored yet, so what the load delivers here are the defaults.
  DsCommu engine;
  LoadAllSettings(engine);
  const SettingsValues v = engine.m_Settings.Snapshot();
  const ServiceConfig& c = v.config;
  EXPECT_EQ(engine.config().listen_port, 1616);
  EXPECT_EQ(FieldText(c.mysql_host), "127.0.0.1");
  EXPECT_EQ(FieldText(c.mysql_user), "root");
  EXPECT_EQ(FieldText(c.mysql_db_name), "dvsrv");
  EXPECT_EQ(c.user_service_flag, 0);
  EXPECT_EQ(c.map_service_flag, 0);
  EXPECT_EQ(v.console_login.remote_allowed, 0);
  EXPECT_EQ(v.web.port, 0);
  EXPECT_FALSE(engine.config().web_service);
}

TEST_P(SettingsTest, ValuesReachTheRecordAndEngine) {
  ASSERT_EQ(SetSettingInt("ListenPort", 1717), 1);
  // An empty database name counts as not set: the load delivers "dvsrv", as it does with no value
  // stored.
  ASSERT_EQ(SetSettingString("MysqlDbName", ""), 1);
  ASSERT_EQ(SetSettingInt("MapServiceFlag", 1), 1);
  // The load turns the stored 2 into 1, and with the map service on this keeps anonymous logins
  // off. AnonymousMapLoginsAllowed covers the opposite case, a stored 0.
  ASSERT_EQ(SetSettingInt("MapServiceAuthFlag", 2), 1);
  // One text fills three fields: latitude 39.9, longitude 116.4 and the flag 1 after the blank.
  ASSERT_EQ(SetSettingString("ServiceLoginMapLatlng", "39.9,116.4 1"), 1);
  ASSERT_EQ(SetSettingString("ToRemoteProxy", "remote.example 0 ABCDEF"), 1);
  ASSERT_EQ(SetSettingInt("WebSocketServiceFlag", 1), 1);
  ASSERT_EQ(SetSettingInt("WebSocketPort", 8080), 1);
  // The second address has an octet of 256, so one of the two entries is taken.
  ASSERT_EQ(SetSettingString("RemoteAllowList", "a|10.0.0.1|00000000 - 00000000;b|1.2.3.256|00000000 - 00000000;"), 1);
  DsCommu engine;
  LoadAllSettings(engine);
  const SettingsValues v = engine.m_Settings.Snapshot();
  const ServiceConfig& c = v.config;
  EXPECT_EQ(engine.config().listen_port, 1717);
  EXPECT_EQ(FieldText(c.mysql_db_name), "dvsrv");
  EXPECT_EQ(c.map_auth_flag, 1);
  EXPECT_EQ(c.anonymous_allowed, 0);
  EXPECT_DOUBLE_EQ(c.login_map_lat, 39.9);
  EXPECT_DOUBLE_EQ(c.login_map_lng, 116.4);
  EXPECT_EQ(c.login_map_latlng_flag, 1);
  EXPECT_TRUE(v.remote_proxy.host.empty());
  EXPECT_TRUE(engine.config().web_service);
  EXPECT_EQ(v.console_login.item_count, 1);
  EXPECT_GE(c.machine_code, 0);
}

// The loop count is read at start and the engine starts that many loops; a
// value out of range leaves the engine its own choice.
TEST_P(SettingsTest, EventLoopCountReachesTheEngine) {
  struct Case {
    int32_t stored;
    uint32_t loops;
  };
  // 1 and 64 are the ends of the accepted range. The stored 0, 65 and -2 fall outside it and give
  // the machine's own default.
  const Case cases[] = {{3, 3}, {1, 1}, {64, 64}, {0, DefaultDealLoops()}, {65, DefaultDealLoops()},
                        {-2, DefaultDealLoops()}};
  for (const Case& c : cases) {
    ASSERT_EQ(SetSettingInt("EventLoopCount", c.stored), 1);
    DsCommu engine;
    LoadAllSettings(engine);
    EXPECT_EQ(engine.config().DealLoops(), c.loops) << c.stored;
    // The config alone would not prove that the engine obeys it, so the engine is started and its
    // running loops are counted. A return of 0 means that the start failed.
    ASSERT_NE(StartOnSystemPort(engine, engine.config()), 0) << c.stored;
    EXPECT_EQ(engine.LoopCount(), c.loops) << c.stored;
    // Stops the loops before the engine leaves scope and the next row starts another one.
    engine.StopService(1000);
  }
}

TEST_P(SettingsTest, AnonymousMapLoginsAllowed) {
  SetSettingInt("MapServiceFlag", 1);
  SetSettingInt("MapServiceAuthFlag", 0);
  DsCommu engine;
  LoadAllSettings(engine);
  EXPECT_EQ(engine.m_Settings.Snapshot().config.anonymous_allowed, 1);
}

TEST_P(SettingsTest, SecretsAreStoredEncipheredAndReadBack) {
  ASSERT_EQ(SetSecretSetting("MysqlPwd", "s3cret!"), 1);
  // Reads the raw stored text, which must not contain the password; GetSecretSetting below reads
  // the same key and deciphers it.
  std::string stored = GetSettingString("MysqlPwd", "");
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_TRUE(IsEncipheredSecretText(stored));
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "s3cret!");
  ASSERT_EQ(SetSecretSetting("MapServiceAnonymousPwd", "anon"), 1);
  DsCommu engine;
  LoadAllSettings(engine);
  EXPECT_EQ(FieldText(engine.m_Settings.Snapshot().config.mysql_pwd), "s3cret!");
  EXPECT_EQ(FieldText(engine.m_Settings.Snapshot().config.anonymous_pwd), "anon");
}

TEST_P(SettingsTest, LoginPwdIsKeptAsDigest) {
  ASSERT_EQ(SetLoginPwd("admin"), 1);
  char digest[kPwdDigestSize];
  MakePwdDigest("admin", digest);
  // The raw text and GetLoginPwdDigest give the same digest, so a stored digest is passed on as it
  // is and not digested a second time.
  EXPECT_EQ(GetSettingString("LoginPwd", ""), digest);
  EXPECT_EQ(GetLoginPwdDigest(), digest);
}

TEST_P(SettingsTest, EnterpriseCfgTakenOnlyAtFullSize) {
  std::vector<uint8_t> cfg(524, 7);
  std::string text;
  // 523 bytes is one short of the full size. The load must then leave the engine's current
  // configuration as it was and not take a partial one.
  Base64UrlEncode(cfg.data(), 523, text);
  SetSettingString("GeEnterpriseCfg", text.c_str());
  DsCommu engine;
  EnterpriseCfg before = engine.m_Settings.GetEnterpriseCfg();
  LoadAllSettings(engine);
  EXPECT_EQ(engine.m_Settings.GetEnterpriseCfg(), before);
  Base64UrlEncode(cfg.data(), 524, text);
  SetSettingString("GeEnterpriseCfg", text.c_str());
  // Loads into the same engine again, which shows that the earlier refusal does not block a later
  // full-size value. Each source byte is 7, so the byte at index 100 must be 7 too.
  LoadAllSettings(engine);
  EXPECT_EQ(engine.m_Settings.GetEnterpriseCfg()[100], 7);
}

TEST_P(SettingsTest, TextWithQuoteOrLineBreakIsRefused) {
  // A value sits between double quotes on a single line of the settings file, so a quote or line
  // break in it would end it early. Both stores refuse such text, and the key stays unset.
  EXPECT_EQ(SetSettingString("LogPath", "a\"b"), 0);
  EXPECT_EQ(SetSettingString("LogPath", "a\nb"), 0);
  EXPECT_EQ(GetSettingString("LogPath", "dflt"), "dflt");
}

TEST_P(SettingsTest, LogSettings) {
  SetSettingString("LogPath", tmp_.File("svc.log").c_str());
  SetSettingInt("LogMaxSize", 2);
  ServiceLog log;
  LoadLogSettings(log);
  EXPECT_EQ(log.path(), tmp_.File("svc.log"));
  // The setting counts units of 1048576 bytes, so 2 gives 2097152.
  EXPECT_EQ(log.limit_bytes(), 2u * 1048576);
}

TEST_P(SettingsTest, MarkedPlainPasswordsAreStoredInTheirOwnFormsByTheLoad) {
  // Written by hand in either store's text ("registry.txt" or the settings file).
  ASSERT_EQ(SetSettingString("LoginPwd", "plain:0123456789ABCDEF0"), 1);
  ASSERT_EQ(SetSettingString("MysqlPwd", "plain:ABCD1234"), 1);
  char digest[kPwdDigestSize];
  MakePwdDigest("0123456789ABCDEF0", digest);
  DsCommu engine;
  // The load itself converts the marked passwords, which is why the MigratePlainPasswords call at
  // the end finds nothing left and returns 0.
  LoadAllSettings(engine);
  EXPECT_EQ(GetSettingString("LoginPwd", ""), digest);
  EXPECT_TRUE(IsEncipheredSecretText(GetSettingString("MysqlPwd", "")));
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "ABCD1234");
  EXPECT_EQ(FieldText(engine.m_Settings.Snapshot().config.mysql_pwd), "ABCD1234");
  // Looks at the raw file behind the store in use, so a marked password left on any line is found,
  // even one that the getters would skip.
  const std::string stored = GetParam() != 0 ? FileText() : ReadFileText(tmp_.File("state") + "/registry.txt");
  EXPECT_EQ(stored.find("plain:"), std::string::npos) << stored;
  EXPECT_EQ(MigratePlainPasswords(), 0);
}

// Without this line the TEST_P bodies would have no parameter to run with. The generator turns 0
// and 1 into readable suffixes for the test names.
INSTANTIATE_TEST_SUITE_P(Stores, SettingsTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "SettingsFile" : "Registry"; });

// A settings text file in use, written by hand before each test.
class SettingsFileCompat : public ::testing::Test {
 protected:
  // Sets no registry key or profile name; a test that also needs the registry sets them itself.
  // The settings file does not exist until the test writes it.
  void SetUp() override {
    SetStateFolder(tmp.File("state"));
    SetSettingsPath(tmp.File("dmservice.txt"));
    g_UseSettingsFile = 1;
  }
  void TearDown() override { g_UseSettingsFile = 0; }
  TempDir tmp;
};

TEST_F(SettingsFileCompat, PlainPasswordsOfAnOlderFile) {
  WriteFileText(tmp.File("dmservice.txt"), "LoginPwd=\"admin\"\r\nMysqlPwd=\"plain pw\"\r\n  ListenPort = 1617\r\n");
  char digest[kPwdDigestSize];
  // The file holds the bare password, while the getter must return a digest, so the expected value
  // is made here and has to match both before and after the rewrite.
  MakePwdDigest("admin", digest);
  EXPECT_EQ(GetLoginPwdDigest(), digest);
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "plain pw");
  EXPECT_EQ(GetSettingInt("ListenPort", 1616), 1617);
  // A load rewrites them in their stored forms; the values stay the same.
  EXPECT_EQ(MigratePlainPasswords(), 2);
  std::string text = ReadFileText(tmp.File("dmservice.txt"));
  EXPECT_EQ(text.find("admin"), std::string::npos);
  EXPECT_EQ(text.find("plain pw"), std::string::npos);
  EXPECT_NE(text.find(std::string("LoginPwd=\"") + digest + "\""), std::string::npos);
  EXPECT_EQ(GetLoginPwdDigest(), digest);
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "plain pw");
  EXPECT_EQ(MigratePlainPasswords(), 0);
  // "RunError" stays in the registry even while the file is in use.
  SetAppRegistryKey("Dravik Software");
  SetAppProfileName("DravikService");
  EXPECT_EQ(SetSettingInt("RunError", -100), 1);
  EXPECT_EQ(ReadFileText(tmp.File("dmservice.txt")).find("RunError"), std::string::npos);
  // Reads the registry directly, past the store switch, to prove where the value went.
  EXPECT_EQ(RegGetInt("RunError", 0), -100);
  g_UseSettingsFile = 0;
}

TEST_F(SettingsFileCompat, MarkedPlainPasswordsOfHexDigitsAreNeverMisread) {
  // Passwords of hex digits alone: unmarked they would pass for the stored forms.
  WriteFileText(tmp.File("dmservice.txt"),
                "LoginPwd=\"plain:0123456789ABCDEF0\"\r\nMysqlPwd=\"plain:ABCD1234\"\r\n"
                "DmGpsSrvPwd=\"plain:\"\r\n");
  char digest[kPwdDigestSize];
  MakePwdDigest("0123456789ABCDEF0", digest);
  EXPECT_EQ(GetLoginPwdDigest(), digest);
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "ABCD1234");
  // A mark with nothing after it is an empty password and not a missing one. It is still
  // rewritten, which makes the count below 3.
  EXPECT_EQ(GetSecretSetting("DmGpsSrvPwd"), "");
  // The load stores them in their own forms, and they read back the same.
  EXPECT_EQ(MigratePlainPasswords(), 3);
  const std::string text = ReadFileText(tmp.File("dmservice.txt"));
  EXPECT_EQ(text.find("plain:"), std::string::npos) << text;
  EXPECT_EQ(text.find("ABCD1234"), std::string::npos) << text;
  EXPECT_EQ(GetLoginPwdDigest(), digest);
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), "ABCD1234");
  EXPECT_EQ(MigratePlainPasswords(), 0);
}

TEST_F(SettingsFileCompat, IntegersOutOfRangeOrNotNumbersGiveTheDefault) {
  WriteFileText(tmp.File("dmservice.txt"),
                "\xEF\xBB\xBFListenPort=70000\r\nWebSocketPort= 8080 \r\nMapServiceHttpPort=\"81\"\r\n"
                "DebugMode=-1x\r\nUserServiceFlag=1\r\n");
  EXPECT_EQ(GetSettingInt("ListenPort", 1616), 1616);      // out of range (and after a byte-order mark)
  EXPECT_EQ(GetSettingInt("WebSocketPort", 0), 8080);      // blanks around a number are fine
  // The quotes make the value a text, so the result is the fallback 0 and not 81.
  EXPECT_EQ(GetSettingInt("MapServiceHttpPort", 0), 0);    // a text is not a number
  EXPECT_EQ(GetSettingInt("DebugMode", -1), -1);
  EXPECT_EQ(GetSettingInt("UserServiceFlag", 0), 1);
}
