// The service wrapper in this process on its own engine: the start
// hand-shake and its flags, "RunError", the failed starts, the live settings
// poll, and the service entry point with its stop control and notify reports.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "console/service/nt_service.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/peers/notify_socket.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Settings and registry values kept in memory, as the hooks see them.
struct FakeStores {
  std::mutex mutex;  // guards settings, registry and parse_calls
  std::map<std::string, int32_t> settings;
  std::map<std::string, int32_t> registry;
  int parse_calls = 0;

  int32_t Get(std::map<std::string, int32_t>& store, const char* name, int32_t def) {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = store.find(name);
    return it == store.end() ? def : it->second;
  }
  int ParseCalls() {
    std::lock_guard<std::mutex> guard(mutex);
    return parse_calls;
  }
  void Set(std::map<std::string, int32_t>& store, const char* name, int32_t value) {
    std::lock_guard<std::mutex> guard(mutex);
    store[name] = value;
  }
};

class ServiceWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFilePath(temp_.File("debug.txt"));
    log_.Configure(temp_.File("service.log"), 0);
    engine_.SetServiceLog(&log_);
    DsEngineConfig config;
    config.listen_port = 0;  // the system's choice: no other test can have it
    config.bind_tries = 1;
    engine_.Configure(config);
    service_ = std::make_unique<CNTService>();
    service_->SetEngine(&engine_);
    ServiceHooks& hooks = service_->hooks();
    hooks.load_mysql_api = [] { return true; };
    hooks.load_all_settings = [](DsCommu&) {};
    hooks.get_setting_int = [this](const char* n, int32_t d) { return stores_.Get(stores_.settings, n, d); };
    hooks.set_setting_int = [this](const char* n, int32_t v) { stores_.Set(stores_.settings, n, v); };
    hooks.reg_get_int = [this](const char* n, int32_t d) { return stores_.Get(stores_.registry, n, d); };
    hooks.reg_set_int = [this](const char* n, int32_t v) { stores_.Set(stores_.registry, n, v); };
    hooks.parse_remote_allow_list = [this](DsCommu&) {
      std::lock_guard<std::mutex> guard(stores_.mutex);
      ++stores_.parse_calls;
    };
  }
  void TearDown() override {
    service_->m_iStopFlag = 1;
    service_->JoinWorker();
    engine_.StopService(1000);
    g_LogMask = 1;
  }
  // Application mode: Run returns once the start hand-shake is done.
  void RunApplicationMode() {
    service_->m_iRunMode = 1;
    service_->Run();
  }
  std::string DebugLog() { return ReadFileText(temp_.File("debug.txt")); }
  std::string ServiceLogText() { return ReadFileText(temp_.File("service.log")); }
  uint16_t Port() { return engine_.ListenPort(); }

  TempDir temp_;
  ServiceLog log_;
  DsCommu engine_;
  FakeStores stores_;
  std::unique_ptr<CNTService> service_;
};

TEST_F(ServiceWorkerTest, StartServeAndStop) {
  stores_.registry["RunError"] = -100;  // left by an earlier failed start
  RunApplicationMode();
  EXPECT_EQ(service_->m_iStopFlag, 0);
  EXPECT_EQ(service_->m_iRunning, 1);
  EXPECT_EQ(stores_.Get(stores_.registry, "RunError", 7), 0);
  EXPECT_TRUE(engine_.IsRunning());
  PacketClient client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.ReadGreeting());
  EXPECT_GT(client.KeepAlive(), 0);
  // The hand-shake left the start event free for the next start.
  EXPECT_TRUE(service_->m_hStartEvent.Wait(0));
  service_->m_hStartEvent.Set();

  service_->m_iStopFlag = 1;
  service_->JoinWorker();
  EXPECT_EQ(service_->m_iRunning, 0);
  EXPECT_FALSE(engine_.IsRunning());
  EXPECT_TRUE(client.WaitClosed());
  const std::string lines = ServiceLogText();
  EXPECT_TRUE(Contains(lines, "Service start,version=405,mode=0")) << lines;
  EXPECT_TRUE(Contains(lines, "Service stop")) << lines;
  EXPECT_LT(lines.find("Service start"), lines.find("Service stop"));

  // A second start on the same object works the same way.
  RunApplicationMode();
  EXPECT_EQ(service_->m_iRunning, 1);
  EXPECT_TRUE(engine_.IsRunning());
}

TEST_F(ServiceWorkerTest, MapServiceIsLoggedBeforeUserService) {
  DsEngineConfig config = engine_.config();
  config.map_service = true;
  config.user_service = true;
  engine_.Configure(config);
  engine_.m_Settings.Write([](SettingsValues& v) { CopyField(v.config.map_service_path, "/srv/maps"); });
  RunApplicationMode();
  ASSERT_EQ(service_->m_iRunning, 1);
  const std::string lines = ServiceLogText();
  const size_t map = lines.find("Start map service, the map-data path:/srv/maps");
  ASSERT_NE(map, std::string::npos) << lines;
  EXPECT_LT(map, lines.find("Start user service")) << lines;
}

TEST_F(ServiceWorkerTest, TakenPortFailsTheStart) {
  // The holder takes a port of the system's choice; the server is told it.
  int holder = SocketCreateTcp();
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(SocketBindAny(holder, 0));
  ASSERT_EQ(listen(holder, 1), 0);
  const uint16_t port = SocketLocalPort(holder);
  DsEngineConfig config = engine_.config();
  config.listen_port = port;
  engine_.Configure(config);
  RunApplicationMode();
  SocketClose(holder);
  EXPECT_EQ(service_->m_iStopFlag, -1);
  EXPECT_EQ(service_->m_iRunning, 0);
  EXPECT_EQ(stores_.Get(stores_.registry, "RunError", 7), -100);
  EXPECT_TRUE(Contains(DebugLog(), "Service start failed, use port:" + std::to_string(port))) << DebugLog();
  EXPECT_TRUE(service_->m_hStartEvent.Wait(0));  // released on the failure path too
  service_->m_hStartEvent.Set();
}

TEST_F(ServiceWorkerTest, MissingMysqlLibraryFailsTheStart) {
  service_->hooks().load_mysql_api = [] { return false; };
  stores_.settings["ListenPort"] = 24235;
  RunApplicationMode();
  EXPECT_EQ(service_->m_iStopFlag, -1);
  EXPECT_FALSE(engine_.IsRunning());
  EXPECT_EQ(stores_.Get(stores_.registry, "RunError", 7), -100);
  const char* line = "Service start error,version=405, Error loading MySQL module";
  EXPECT_TRUE(Contains(DebugLog(), line)) << DebugLog();
  EXPECT_TRUE(Contains(ServiceLogText(), line)) << ServiceLogText();
  // The settings were never loaded, yet the failure names the configured port.
  EXPECT_TRUE(Contains(DebugLog(), "Service start failed, use port:24235: Error loading MySQL module")) << DebugLog();
}

TEST_F(ServiceWorkerTest, RemoteAllowListChangeIsAppliedAndCleared) {
  g_LogMask = 1;
  RunApplicationMode();
  ASSERT_EQ(service_->m_iRunning, 1);
  stores_.Set(stores_.settings, "DebugMode", 1);
  stores_.Set(stores_.settings, "RemoteAllowListChange", 1);
  ASSERT_TRUE(WaitFor([&] { return stores_.Get(stores_.settings, "RemoteAllowListChange", 1) == 0; }));
  EXPECT_EQ(g_LogMask.load(), 35);
  EXPECT_TRUE(WaitFor([&] { return stores_.ParseCalls() == 1; }));

  // Any other "DebugMode" leaves the mask as it is.
  stores_.Set(stores_.settings, "DebugMode", 5);
  stores_.Set(stores_.settings, "RemoteAllowListChange", 1);
  ASSERT_TRUE(WaitFor([&] { return stores_.Get(stores_.settings, "RemoteAllowListChange", 1) == 0; }));
  EXPECT_EQ(g_LogMask.load(), 35);
  stores_.Set(stores_.settings, "DebugMode", 0);
  stores_.Set(stores_.settings, "RemoteAllowListChange", 1);
  ASSERT_TRUE(WaitFor([&] { return stores_.Get(stores_.settings, "RemoteAllowListChange", 1) == 0; }));
  EXPECT_EQ(g_LogMask.load(), 1);
}

TEST_F(ServiceWorkerTest, ServiceMainReportsAndStopsOnTheStopControl) {
  NotifySocket notify(temp_.File("notify"));
  ASSERT_TRUE(notify.ok());
  setenv("NOTIFY_SOCKET", temp_.File("notify").c_str(), 1);
  service_->m_bService = 1;
  ASSERT_EQ(CNTService::Current(), service_.get());
  std::thread service_main([] { CNTService::ServiceMain(); });
  EXPECT_TRUE(Contains(notify.Receive(), "READY=1"));
  ASSERT_TRUE(WaitFor([&] { return engine_.IsRunning(); }));
  EXPECT_EQ(service_->LastStatus().current_state, kServiceRunning);

  CNTService::ServiceCtrlHandler(kControlStop);
  EXPECT_TRUE(Contains(notify.Receive(), "STOPPING=1"));
  service_main.join();
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(service_->LastStatus().current_state, kServiceStopped);
  EXPECT_EQ(service_->m_iStopFlag, 1);
  EXPECT_EQ(service_->m_iRunning, 0);
  EXPECT_FALSE(engine_.IsRunning());
  EXPECT_TRUE(Contains(ServiceLogText(), "Service start,version=405,mode=1"));
  EXPECT_TRUE(Contains(ServiceLogText(), "Service stop"));
}

TEST_F(ServiceWorkerTest, StopControlDuringTheStartStillStops) {
  // The stop arrives while the worker is still starting: the quit is kept
  // and the worker stops the server on its first poll.
  DEvent release(false);
  service_->hooks().load_all_settings = [&](DsCommu&) { release.Wait(); };
  std::thread service_main([] { CNTService::ServiceMain(); });
  ASSERT_TRUE(WaitFor([&] { return service_->LastStatus().current_state == kServiceRunning; }));
  std::thread control([] { CNTService::ServiceCtrlHandler(kControlStop); });
  control.join();
  release.Set();
  service_main.join();
  EXPECT_EQ(service_->LastStatus().current_state, kServiceStopped);
  EXPECT_FALSE(engine_.IsRunning());
  EXPECT_EQ(stores_.Get(stores_.registry, "RunError", 7), 0);
}

}  // namespace
