// Administrator commands over loopback: the configuration record and the
// settings groups, the rights gate of area administrators, the service log
// pages, the shared-layer setting, the remote company server and the
// connection lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "server/admin/admin_rights.h"
#include "server/settings/settings.h"
#include "server/settings/settings_lists.h"
#include "server/settings/settings_load.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// Counts the map-service restarts and checks that none runs while the
// asking session's slot is held (it would wait here for ever).
class RestartRecorder : public DsUpperServices {
 public:
  explicit RestartRecorder(DsCommu& engine) : engine_(engine) {}
  void StopMapService() override {
    (void)engine_.LockClient(slot);  // waits for whoever holds the slot
    ++stops;
  }
  DsCommu& engine_;
  std::atomic<int32_t> slot{0};
  std::atomic<int> stops{0};
};

class MapServiceState;

class AdminTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
    SetSettingsPath(temp_.File("dmservice.txt"));
    g_UseSettingsFile = 1;
  }
  void TearDown() override {
    SessionFixture::TearDown();
    g_UseSettingsFile = 0;
  }

  // Greets and logs in as the system administrator; the answers of the
  // login are read up to a keep-alive.
  void LogInAdmin(PacketClient& c) {
    Greet(c);
    ASSERT_EQ(static_cast<int32_t>(Login(c, Admin()).value), 405);
    Drain(c);
  }
  void Drain(PacketClient& c) {
    ASSERT_TRUE(c.Send(3, 0));
    ReceivedPacket p;
    do {
      ASSERT_TRUE(c.Read(&p));
    } while (p.cmd != 4);
  }
  ReceivedPacket Ask(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body) {
    ReceivedPacket p;
    EXPECT_TRUE(c.Send(cmd, value, body));
    EXPECT_TRUE(c.Read(&p));
    return p;
  }
  // True when the request gets no answer (the keep-alive behind it is the
  // next thing the server says).
  bool Unanswered(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body) {
    if (!c.Send(cmd, value, body)) return false;
    return c.KeepAlive() > 0;
  }
  void MakeAreaAdmin(int64_t id, int64_t rights, std::vector<int32_t> groups = {}) {
    WithSession([&](DsConnect& s) {
      s.m_Identity.session_id = id;
      s.m_Identity.user_id = id;
      s.m_AreaAdminRec.assign(kAreaAdminRecSize, 0);
      StoreI64(s.m_AreaAdminRec.data() + kAreaAdminRightsOffset, rights);
      for (size_t i = 0; i < groups.size(); ++i) {
        StoreI32(s.m_AreaAdminRec.data() + kAreaAdminGroupsOffset + 4 * i, groups[i]);
      }
      StoreI32(s.m_AreaAdminRec.data() + kAreaAdminGroupCountOffset, static_cast<int32_t>(groups.size()));
    });
  }
  // Starts the engine over map, logs c in as the administrator and has 103
  // switch the map service on; returns once the restart is held in its stop.
  void StartHeldMapRestart(MapServiceState& map, PacketClient& c);
  std::vector<uint8_t> ConfigRequest(int32_t entries, size_t size) {
    std::vector<uint8_t> body(std::max(size, sizeof(ServiceConfig)), 0);
    const ServiceConfig current = engine_.m_Settings.Snapshot().config;
    memcpy(body.data(), &current, sizeof(ServiceConfig));
    StoreI32(body.data() + offsetof(ServiceConfig, mac_allow_count), entries);
    body.resize(size);
    for (size_t i = 0; i < static_cast<size_t>(entries) && sizeof(ServiceConfig) + 40 * (i + 1) <= size; ++i) {
      uint8_t* item = body.data() + sizeof(ServiceConfig) + 40 * i;
      StoreI64(item, 0x500 + i);
      snprintf(reinterpret_cast<char*>(item + 8), 32, "mac%zu", i);
    }
    return body;
  }
};

TEST_F(AdminTest, ConfigurationCarriesTheAllowedMachinesAndBlanksTheDatabase) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.mysql_host, "db.example"); });
  engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.mysql_pwd, "secret"); });
  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.user_service_flag2 = 1; });
  engine_.m_Settings.Write([](SettingsValues& v) {
    v.mac_allow = {MacAllowItem{0x77, "seven"}, MacAllowItem{0x88, "eight"}};
    v.config.support_remote_proxy = 1;
  });
  ReceivedPacket a = Ask(c, 101, 0, {});
  EXPECT_EQ(a.cmd, 102);
  EXPECT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 4480u + 2 * 40);
  EXPECT_EQ(LoadI32(a.body.data() + 4428), 2);
  EXPECT_EQ(LoadI64(a.body.data() + 4480 + 40), 0x88);
  EXPECT_EQ(a.body[4446], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 3985), "db.example");

  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_mysql = 1; });
  a = Ask(c, 101, 0, {});
  ASSERT_EQ(a.body.size(), 4480u + 2 * 40);
  EXPECT_EQ(a.body[3984], 1);  // only the user-service flag is left
  for (size_t i = 3985; i < 3984 + 172; ++i) ASSERT_EQ(a.body[i], 0) << i;
}

TEST_F(AdminTest, MapServiceNeedsEveryEntryAndRestartsWithoutTheSlot) {
  RestartRecorder recorder(engine_);
  engine_.SetUpperServices(&recorder);
  Start();
  PacketClient c;
  LogInAdmin(c);
  recorder.slot = slot_;
  const int stops = recorder.stops.load();  // the start stops everything first
  EXPECT_TRUE(Unanswered(c, 103, 0, ConfigRequest(0, 4479)));
  EXPECT_TRUE(Unanswered(c, 103, 0, ConfigRequest(2, 4519)));
  EXPECT_EQ(recorder.stops.load(), stops);
  ReceivedPacket a = Ask(c, 103, 0, ConfigRequest(2, 4560));
  EXPECT_EQ(a.cmd, 104);
  EXPECT_EQ(static_cast<int32_t>(a.value), 0);
  EXPECT_TRUE(WaitFor([&] { return recorder.stops.load() == stops + 1; }));
  a = Ask(c, 101, 0, {});
  ASSERT_EQ(a.body.size(), 4480u + 2 * 40);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 4480 + 40 + 8), "mac1");
  WithSession([](DsConnect& s) { EXPECT_EQ(s.m_nLastAdminCmd, 103); });
  EXPECT_NE(ServiceLogText().find("Administrator set map service"), std::string::npos);
  engine_.StopService(1000);  // before the recorder goes
  engine_.SetUpperServices(nullptr);
}

// An allowed-machine list longer than the settings store keeps is refused
// and changes nothing; one that fits is kept whole, also in the store.
TEST_F(AdminTest, AllowedMachinesTheStoreCannotKeepAreRefused) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  struct Case {
    int entries;
    size_t name_length;
    int32_t answer;
    size_t kept;  // entries in effect and in the store afterwards
  } cases[] = {
      {1000, 31, 0, 1000},
      {1500, 31, -2, 1000},  // about 78,000 bytes of text
      {2001, 4, -2, 1000},   // one entry too many
      {2000, 4, 0, 2000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entries);
    std::vector<uint8_t> request = ConfigRequest(k.entries, sizeof(ServiceConfig) + 40 * k.entries);
    for (int i = 0; i < k.entries; ++i) {
      char* name = reinterpret_cast<char*>(request.data() + sizeof(ServiceConfig) + 40 * i + 8);
      memset(name, 0, 32);
      snprintf(name, 32, "%0*d", static_cast<int>(k.name_length), i);
    }
    ReceivedPacket a = Ask(c, 103, 0, request);
    EXPECT_EQ(a.cmd, 104);
    EXPECT_EQ(static_cast<int32_t>(a.value), k.answer);
    EXPECT_EQ(engine_.m_Settings.Snapshot().mac_allow.size(), k.kept);
    EXPECT_EQ(ParseMacAllowText(GetSettingText("MapServiceAllowMacList")).size(), k.kept);
  }
}

// The map service as the engine sees it. One stop can be held (the next one
// after hold is armed) until release, as a long restart would.
class MapServiceState : public DsUpperServices {
 public:
  bool StartMapService() override {
    running = true;
    return true;
  }
  void StopMapService() override {
    if (hold.exchange(false)) {
      held = true;
      std::unique_lock<std::mutex> lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
    }
    running = false;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::atomic<bool> running{false};
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};

 private:
  std::mutex mutex_;  // guards released_
  std::condition_variable released_cv_;
  bool released_ = false;
};

void AdminTest::StartHeldMapRestart(MapServiceState& map, PacketClient& c) {
  engine_.SetUpperServices(&map);
  Start();
  LogInAdmin(c);
  std::vector<uint8_t> request = ConfigRequest(0, 4480);
  request[offsetof(ServiceConfig, map_service_flag)] = 1;
  map.hold = true;
  ASSERT_TRUE(c.Send(103, 0, request));
  ASSERT_TRUE(WaitFor([&] { return map.held.load(); }, 10000));
}

// A restart asked for by 103 never leaves the map service running behind a
// stop, however the two meet.
TEST_F(AdminTest, RestartsNeverOutliveTheStop) {
  MapServiceState map;
  engine_.SetUpperServices(&map);
  Start();
  std::vector<uint8_t> request = ConfigRequest(0, 4480);
  request[offsetof(ServiceConfig, map_service_flag)] = 1;
  int late = 0;
  for (int round = 0; round < 40; ++round) {
    if (round > 0) {
      ASSERT_TRUE(engine_.StartService());
      port_ = engine_.ListenPort();
    }
    PacketClient c;
    LogInAdmin(c);
    ASSERT_TRUE(c.Send(103, 0, request));
    if (round % 2 == 1) {
      ReceivedPacket a;
      ASSERT_TRUE(c.Read(&a));  // the restart is queued or running now
    }
    engine_.StopService(1000);
    if (map.running.load()) ++late;
  }
  EXPECT_EQ(late, 0);
  engine_.SetUpperServices(nullptr);
}

// A restart that takes longer than the stop's budget does not hold the stop;
// what it starts afterwards is stopped again, and the engine still joins it.
TEST_F(AdminTest, StopHonoursItsBudgetAgainstALongRestart) {
  MapServiceState map;
  PacketClient c;
  StartHeldMapRestart(map, c);
  auto stop = std::async(std::launch::async, [&] { engine_.StopService(100); });
  // A stop that waited for the held restart would never end before the release.
  const bool returned = stop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  map.Release();
  stop.wait();
  EXPECT_TRUE(returned);
  engine_.StopService(INT32_MAX);  // joins the restarts' thread that was held
  EXPECT_FALSE(map.running.load());
  engine_.SetUpperServices(nullptr);
}

// A restart that takes long runs beside the sessions: the session that asked
// for it, and so the dealing loop that serves it, is answered meanwhile.
TEST_F(AdminTest, SessionsAreAnsweredWhileARestartRuns) {
  MapServiceState map;
  PacketClient c;
  StartHeldMapRestart(map, c);
  ReceivedPacket a;
  ASSERT_TRUE(c.Read(&a));
  EXPECT_EQ(a.cmd, 104);
  a = Ask(c, 101, 0, {});  // read back while the restart is still held
  EXPECT_EQ(a.cmd, 102);
  EXPECT_EQ(a.body.size(), 4480u);
  PacketClient other;
  LogInAdmin(other);  // a new session is let in and logged in too
  map.Release();
  EXPECT_TRUE(WaitFor([&] { return map.running.load(); }, 10000));
  engine_.StopService(INT32_MAX);
  EXPECT_FALSE(map.running.load());
  engine_.SetUpperServices(nullptr);
}

TEST_F(AdminTest, DatabaseSettingsObeyDenyConsoleSetMysql) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  std::vector<uint8_t> block(172, 0);
  block[0] = 1;
  memcpy(block.data() + 1, "db2.example", 11);
  EXPECT_TRUE(Unanswered(c, 105, 0, std::vector<uint8_t>(171)));

  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_mysql = 1; });
  ReceivedPacket a = Ask(c, 105, 0, block);
  EXPECT_EQ(a.cmd, 106);
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(FieldText(engine_.m_Settings.Snapshot().config.mysql_host), "");
  // Refused, yet logged and shown as the session's last command.
  EXPECT_NE(ServiceLogText().find("Administrator modify the mysql configuration"), std::string::npos);
  WithSession([](DsConnect& s) { EXPECT_EQ(s.m_nLastAdminCmd, 105); });

  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_mysql = 0; });
  a = Ask(c, 105, 0, block);
  EXPECT_EQ(a.cmd, 106);
  EXPECT_EQ(static_cast<int32_t>(a.value), 0);
  EXPECT_EQ(FieldText(engine_.m_Settings.Snapshot().config.mysql_host), "db2.example");
  EXPECT_EQ(GetSettingString("MysqlHost", ""), "db2.example");
  EXPECT_NE(ServiceLogText().find("Administrator modify the mysql configuration"), std::string::npos);
}

TEST_F(AdminTest, AdministratorLogoutIsLoggedOnceWhateverEndsTheSession) {
  Start();
  auto lines = [&] {
    const std::string log = ServiceLogText();
    size_t n = 0;
    for (size_t at = log.find("Administrator logout,"); at != std::string::npos;
         at = log.find("Administrator logout,", at + 1)) {
      ++n;
    }
    return n;
  };
  struct Way {
    const char* what;
    std::function<void(PacketClient&)> end;
  } const ways[] = {
      {"logout packet", [](PacketClient& c) { ASSERT_TRUE(c.Send(2, 0)); }},
      {"client closes", [](PacketClient& c) { c.Close(); }},
      {"server stops", [&](PacketClient&) { engine_.StopService(1000); }},
  };
  size_t expected = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    PacketClient c;
    LogInAdmin(c);
    way.end(c);
    ++expected;
    // Once the session is gone nothing more can be written for it.
    ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }, 10000));
    EXPECT_EQ(lines(), expected);
  }
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 0);
}

TEST_F(AdminTest, AFailedSettingsWriteIsReported) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  SetSettingsPath(temp_.File("missing/folder/dmservice.txt"));
  ReceivedPacket a = Ask(c, 185, 2, {});
  EXPECT_EQ(a.cmd, 186);
  EXPECT_EQ(static_cast<int32_t>(a.value), -1);
  std::vector<uint8_t> block(172, 0);
  a = Ask(c, 105, 0, block);
  EXPECT_EQ(a.cmd, 106);
  EXPECT_EQ(static_cast<int32_t>(a.value), -1);
}

TEST_F(AdminTest, SharedLayerSetting) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  ReceivedPacket a = Ask(c, 185, 2, {});
  EXPECT_EQ(a.cmd, 186);
  EXPECT_EQ(a.value, 2u);
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.user_ds_share_layer, 2);
  EXPECT_EQ(GetSettingInt("UserDsShareLayer", -1), 2);
}

TEST_F(AdminTest, RemoteCompanyServerRoundTrip) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  std::vector<uint8_t> req(132, 0);
  memcpy(req.data(), "proxy.example", 13);
  StoreI32(req.data() + 64, 8010);
  memcpy(req.data() + 68, "pass", 4);
  EXPECT_TRUE(Unanswered(c, 325, 0, std::vector<uint8_t>(req.begin(), req.end() - 1)));
  ReceivedPacket a = Ask(c, 325, 0, req);
  EXPECT_EQ(a.cmd, 326);
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(a.body, req);
  a = Ask(c, 323, 0, {});
  EXPECT_EQ(a.cmd, 324);
  ASSERT_EQ(a.body.size(), 132u);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data()), "proxy.example");
  EXPECT_EQ(LoadI32(a.body.data() + 64), 8010);
  const std::string digest(reinterpret_cast<const char*>(a.body.data() + 68));
  EXPECT_EQ(digest.size(), 16u);
  EXPECT_NE(digest, "pass");
  EXPECT_EQ(a.body[108], 0);  // no link is logged in
  EXPECT_EQ(GetSettingString("ToRemoteProxy", ""), "proxy.example 8010 " + digest);
}

// What "ToRemoteProxy" could not give back at the next start is refused and
// changes nothing; what it can is kept and reads back the same.
TEST_F(AdminTest, RemoteCompanyServerRefusesWhatCannotBeStored) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  auto request = [](const std::string& host, int32_t port) {
    std::vector<uint8_t> req(132, 0);
    memcpy(req.data(), host.data(), std::min<size_t>(host.size(), 64));
    StoreI32(req.data() + 64, port);
    memcpy(req.data() + 68, "pass", 4);
    return req;
  };
  ASSERT_EQ(static_cast<int32_t>(Ask(c, 325, 0, request("kept.example", 9000)).value), 0);
  struct Case {
    const char* what;
    std::string host;
    int32_t port;
    int32_t value;
    const char* host_after;  // after a reload from the store
  } const cases[] = {
      {"blank inside", "two words", 9001, -1, "kept.example"},
      {"64 characters with blanks", std::string(30, 'a') + " " + std::string(33, 'b'), 9001, -1, "kept.example"},
      {"64 characters", std::string(64, 'h'), 9001, -1, "kept.example"},
      {"tab", "tab\there", 9001, -1, "kept.example"},
      {"quote", "a\"b", 9001, -1, "kept.example"},
      {"port 0", "zero.example", 0, -1, "kept.example"},
      {"port too big", "big.example", 65536, -1, "kept.example"},
      {"63 characters", std::string(63, 'h'), 65535, 0, nullptr},
      {"empty host clears", "", 0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> req = request(k.host, k.port);
    ReceivedPacket a = Ask(c, 325, 0, req);
    EXPECT_EQ(a.cmd, 326);
    EXPECT_EQ(static_cast<int32_t>(a.value), k.value);
    EXPECT_EQ(a.body, req);
    const std::string expected = k.host_after != nullptr ? k.host_after : k.host;
    // What the engine holds is what the next start reads from the store.
    EXPECT_EQ(engine_.m_Settings.Snapshot().remote_proxy.host, expected);
    DsCommu reloaded;
    LoadAllSettings(reloaded);
    EXPECT_EQ(reloaded.m_Settings.Snapshot().remote_proxy.host, expected);
  }
}

TEST_F(AdminTest, AreaAdministratorIsGatedByItsRights) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  MakeAreaAdmin(9005, 0x4);
  struct Case {
    uint16_t cmd;
    std::vector<uint8_t> body;
    int answer;  // 0: none
  } cases[] = {
      {121, {}, 0},                    // needs 0x20
      {101, {}, 102},                  // open to all
      {185, {}, 0},                    // the system administrator's alone
      {151, std::vector<uint8_t>(96), 0},
      {261, std::vector<uint8_t>(524), 0},
  };
  for (const Case& k : cases) {
    if (k.answer == 0) {
      EXPECT_TRUE(Unanswered(c, k.cmd, 0, k.body)) << k.cmd;
    } else {
      EXPECT_EQ(Ask(c, k.cmd, 0, k.body).cmd, k.answer) << k.cmd;
    }
  }
  // Without the database workers an area administrator's 149 cannot be
  // checked against its groups: it stays itself.
  EXPECT_TRUE(Unanswered(c, 149, 0, {0x39, 0x30, 0, 0}));
  WithSession([](DsConnect& s) { EXPECT_EQ(s.m_Identity.user_id, 9005); });
  // Acting as another user does not lift the gate.
  WithSession([](DsConnect& s) { s.m_Identity.user_id = 12345; });
  EXPECT_TRUE(Unanswered(c, 121, 0, {}));
  MakeAreaAdmin(9005, 0x20 | 0x4);
  ReceivedPacket a = Ask(c, 121, 0, {});
  EXPECT_EQ(a.cmd, 122);
  EXPECT_EQ(a.value, 1u);
  // 149 with no body goes back to the login identity.
  WithSession([](DsConnect& s) { s.m_Identity.user_id = 12345; });
  EXPECT_TRUE(Unanswered(c, 149, 0, {}));
  WithSession([](DsConnect& s) { EXPECT_EQ(s.m_Identity.user_id, 9005); });
}

TEST_F(AdminTest, ConnectionListsShowAdministratorsAndClients) {
  Start();
  PacketClient other;
  Greet(other);
  const int32_t other_slot = slot_;
  LoginOptions anonymous;
  anonymous.password_digest = "";
  anonymous.machine = 0x4242;
  EXPECT_EQ(Login(other, anonymous).cmd, 702);
  PacketClient c;
  LogInAdmin(c);
  engine_.m_Settings.Write([](SettingsValues& v) {
    v.mac_allow = {MacAllowItem{0x4242, "front desk"}};
    v.console_login.item_count = 1;
    CopyField(v.console_login.items[0].name, "console one");
    v.console_login.items[0].ip = 0x7F000001;
    v.console_login.items[0].machine_code = kMachine & INT64_MAX;
  });
  ReceivedPacket a = Ask(c, 121, 0, {});
  EXPECT_EQ(a.cmd, 122);
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 104u);
  EXPECT_EQ(LoadI32(a.body.data() + 56), 0);  // the asking session itself
  EXPECT_EQ(LoadI32(a.body.data() + 64), 9999);
  EXPECT_GE(LoadI32(a.body.data() + 52), 1);

  a = Ask(c, 123, 0, {});
  EXPECT_EQ(a.cmd, 124);
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 116u);
  EXPECT_EQ(LoadI64(a.body.data() + 44), 0x4242);
  EXPECT_EQ(LoadI32(a.body.data() + 40) % static_cast<int32_t>(engine_.TableSize()), other_slot);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data()), "front desk");
  EXPECT_EQ(a.body[60], 1);

  // A signal to the client's socket reaches it.
  std::vector<uint8_t> target(8);
  StoreI64(target.data(), LoadI32(a.body.data() + 40));
  EXPECT_TRUE(Unanswered(c, 161, 1, target));
  ReceivedPacket signal;
  do {
    ASSERT_TRUE(other.Read(&signal));
  } while (signal.cmd != 740);
}

TEST_F(AdminTest, NoticesReachTheirTargetsAndShortOnesAreIgnored) {
  Start();
  PacketClient other;
  Greet(other);
  int32_t other_socket = 0;
  WithSession([&](DsConnect& s) { other_socket = s.m_hSocket; });
  PacketClient c;
  LogInAdmin(c);
  const int64_t target = 100000000000 + other_socket;
  struct Case {
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
    int delivered;  // the command the other client gets; 0: nothing
  } cases[] = {
      {154, 3, std::vector<uint8_t>(20), 0},  // three entries do not fit
      {153, 0, std::vector<uint8_t>(55), 0},
      {153, 0, std::vector<uint8_t>(56), 734},
      {154, 1, std::vector<uint8_t>(12), 736},
      {155, 1, std::vector<uint8_t>(30), 738},
  };
  for (Case& k : cases) {
    if (k.cmd == 153 && k.body.size() >= 56) StoreI64(k.body.data() + 48, target);
    if (k.cmd != 153 && k.body.size() >= 8 * k.value) StoreI64(k.body.data(), target);
    EXPECT_TRUE(Unanswered(c, k.cmd, k.value, k.body)) << k.cmd;
    // A signal behind each notice tells what arrived before it.
    std::vector<uint8_t> signal(8);
    StoreI64(signal.data(), other_socket);
    EXPECT_TRUE(Unanswered(c, 161, 1, signal));
    ReceivedPacket p;
    ASSERT_TRUE(other.Read(&p));
    if (k.delivered != 0) {
      EXPECT_EQ(p.cmd, k.delivered) << k.cmd;
      const size_t sizes[] = {48, 0, 22};  // 153, 154, 155
      if (k.cmd != 154) {
        EXPECT_EQ(p.body.size(), sizes[k.cmd - 153]);
      }
      ASSERT_TRUE(other.Read(&p));
    }
    EXPECT_EQ(p.cmd, 740) << k.cmd;
  }
}

TEST_F(AdminTest, RefusedSettingsCommandsChangeNothing) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  // 107 while the console may not set the login information.
  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_login = 1; });
  std::vector<uint8_t> info = ConfigRequest(0, 4480);
  memcpy(info.data() + offsetof(ServiceConfig, login_info), "welcome", 8);
  EXPECT_TRUE(Unanswered(c, 107, 0, info));
  EXPECT_EQ(FieldText(engine_.m_Settings.Snapshot().config.login_info), "");
  engine_.m_Settings.Write([&](SettingsValues& v) { v.config.deny_console_set_login = 0; });
  EXPECT_EQ(Ask(c, 107, 0, info).cmd, 108);
  EXPECT_EQ(FieldText(engine_.m_Settings.Snapshot().config.login_info), "welcome");

  // 261 from an area administrator.
  MakeAreaAdmin(9005, -1);
  std::vector<uint8_t> cfg(524, 7);
  EXPECT_TRUE(Unanswered(c, 261, 0, cfg));
  EXPECT_EQ(engine_.m_Settings.GetEnterpriseCfg()[0], 0);

  // 327 while this server takes no relays closes the session.
  PacketClient d;
  LogInAdmin(d);
  ASSERT_TRUE(d.Send(327, 0, std::vector<uint8_t>(1088)));
  EXPECT_TRUE(d.WaitClosed());
  EXPECT_NE(DebugLogText().find("CMD_ADMIN_REMOTE_PROXY, Not support remote proxy"), std::string::npos);
}

// Secrets in the settings answers and the model service belong to the system
// administrator; an area administrator with every right sees the rest.
TEST_F(AdminTest, SecretsAreTheSystemAdministratorsAlone) {
  Start();
  engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.mysql_user, "dravik"); });
  engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.mysql_pwd, "db-secret"); });
  engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.anonymous_pwd, "map-secret"); });
  engine_.m_Settings.Write([](SettingsValues& v) {
    v.gps_srv_id = 4711;
    v.gps_srv_pwd = "gps-secret";
    v.model.path = "/srv/models";
  });
  std::vector<uint8_t> model(168, 0);
  memcpy(model.data() + 4, "/etc", 4);
  struct Case {
    int64_t area_admin;  // 0: the system administrator
    const char* mysql_pwd;
    const char* anonymous_pwd;
    const char* gps_pwd;
    bool model_answered;
  } cases[] = {
      {9005, "", "", "", false},
      {0, "db-secret", "map-secret", "gps-secret", true},
  };
  for (const Case& k : cases) {
    PacketClient c;
    LogInAdmin(c);
    if (k.area_admin != 0) MakeAreaAdmin(k.area_admin, -1);
    ReceivedPacket a = Ask(c, 101, 0, {});
    ASSERT_GE(a.body.size(), 4480u);
    EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + offsetof(ServiceConfig, mysql_user)), "dravik");
    EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + offsetof(ServiceConfig, mysql_pwd)), k.mysql_pwd);
    EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + offsetof(ServiceConfig, anonymous_pwd)),
                 k.anonymous_pwd);
    a = Ask(c, 253, 0, {});
    ASSERT_EQ(a.body.size(), 64u);
    EXPECT_EQ(LoadI64(a.body.data()), 4711);
    EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 8), k.gps_pwd);
    if (k.model_answered) {
      EXPECT_EQ(Ask(c, 355, 0, {}).cmd, 356);
      EXPECT_EQ(Ask(c, 357, 0, model).cmd, 358);
    } else {
      EXPECT_TRUE(Unanswered(c, 355, 0, {}));
      EXPECT_TRUE(Unanswered(c, 357, 0, model));
      EXPECT_EQ(engine_.m_Settings.Snapshot().model.path, "/srv/models");
    }
  }
  // Each change names who made it.
  const std::string log = ServiceLogText();
  EXPECT_NE(log.find("Administrator set model service,by[admin=9999,name=,ip=127.0.0.1]"), std::string::npos);
  EXPECT_EQ(log.find("admin=9005"), std::string::npos);
}

class AdminLogTest : public AdminTest {
 protected:
  std::vector<uint8_t> LogRequest(const std::string& search, int32_t flag, int32_t count, uint32_t position) {
    std::vector<uint8_t> r(96, 0);
    memcpy(r.data(), search.data(), search.size());
    StoreI32(r.data() + 64, flag);
    StoreI32(r.data() + 68, count);
    StoreU32(r.data() + 72, position);
    return r;
  }
  static std::string TextOf(const ReceivedPacket& p) {
    if (p.body.size() < 97) return "<short>";
    return std::string(reinterpret_cast<const char*>(p.body.data() + 96), p.body.size() - 97);
  }
};

TEST_F(AdminLogTest, PagesAndSearchOfTheServiceLog) {
  Start();
  PacketClient c;
  LogInAdmin(c);
  service_log_.Configure(temp_.File("pages.txt"), 1);
  for (int i = 0; i < 5; ++i) service_log_.Write("entry %d", i);
  EXPECT_TRUE(Unanswered(c, 151, 0, std::vector<uint8_t>(95)));

  ReceivedPacket a = Ask(c, 151, 0, LogRequest("", 0, 2, 0));
  EXPECT_EQ(a.cmd, 152);
  std::string page = TextOf(a);
  ASSERT_NE(page.find("entry 4"), std::string::npos);
  EXPECT_LT(page.find("entry 4"), page.find("entry 3"));
  EXPECT_EQ(page.find("entry 2"), std::string::npos);
  const uint32_t position = LoadU32(a.body.data() + 72);
  EXPECT_GT(position, 0u);
  EXPECT_EQ(a.body.back(), 0);

  a = Ask(c, 151, 0, LogRequest("", 1, 2, position));
  page = TextOf(a);
  EXPECT_NE(page.find("entry 2"), std::string::npos);
  EXPECT_NE(page.find("entry 1"), std::string::npos);
  EXPECT_EQ(page.find("entry 3"), std::string::npos);

  a = Ask(c, 151, 0, LogRequest("", 1, 100, LoadU32(a.body.data() + 72)));
  EXPECT_NE(TextOf(a).find("entry 0"), std::string::npos);
  EXPECT_EQ(LoadU32(a.body.data() + 72), 0u);
  a = Ask(c, 151, 0, LogRequest("", 1, 100, 0));
  EXPECT_EQ(a.body.size(), 97u);  // the start was reached before

  a = Ask(c, 151, 0, LogRequest("entry 3", 0, 0, 0));
  page = TextOf(a);
  EXPECT_NE(page.find("entry 3"), std::string::npos);
  EXPECT_EQ(page.find("entry 2"), std::string::npos);
}

}  // namespace
