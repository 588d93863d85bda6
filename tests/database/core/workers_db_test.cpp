// The five database workers against the throwaway MariaDB: connect errors,
// readiness, reconnects and the stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <functional>
#include <thread>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/text/message_table.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/database/fake_db_host.h"
#include "tests/support/database/tcp_proxy.h"
#include "tests/support/database/test_db.h"

namespace {

// Waits up to 60 s for a condition (the machine may be loaded).
bool WaitFor(const std::function<bool()>& done) {
  uint64_t end = MonotonicMs() + 60000;
  while (!done()) {
    if (MonotonicMs() > end) return false;
    SleepMs(10);
  }
  return true;
}

int CountLines(FakeDbHost& host, const std::string& text) {
  int n = 0;
  for (const auto& line : host.ServiceLog()) n += line.find(text) != std::string::npos;
  return n;
}

// A loopback port nothing listens on.
unsigned ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

class WorkersDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDbHost(&host_);
    SetDbClock(&clock_);
    g_Language = 3;  // English texts
  }
  void TearDown() override {
    StopDbWorkers();
    g_maintenanceStep = nullptr;
    SetDbClock(nullptr);
    SetDbHost(nullptr);
    g_Language = 1;
  }
  FakeDbHost host_;
  ManualClock clock_;
};

TEST_F(WorkersDbTest, ConnectErrorsSetTheStateAndNotifyTheAdministratorsOnce) {
  DbLoginSettings server;
  ASSERT_TRUE(LoadTestMysqlApi());
  ASSERT_TRUE(TestDbServerLogin(&server));
  struct Case {
    const char* name;
    std::function<void(DbLoginSettings&)> change;
    int state;
    std::string text;  // expected error text ("" to only require one)
  };
  const Case cases[] = {
      {"wrong database", [](DbLoginSettings& l) { l.dbname = "no_such_db"; }, -2,
       "Did not create database[no_such_db]"},
      {"wrong password", [](DbLoginSettings& l) { l.password += "x"; }, -3, ""},
      {"closed port", [](DbLoginSettings& l) { l.port = ClosedPort(); }, -1, "Connection failed"},
  };
  for (const Case& c : cases) {
    FakeDbHost host;
    SetDbHost(&host);
    DbLoginSettings login = server;
    login.dbname = "dvsrv";
    c.change(login);
    StartDbWorkers(login);
    // Every worker tries once; each failure is logged.
    ASSERT_TRUE(WaitFor([&] { return CountLines(host, "fail to connect Mysql") == kDbWorkerCount; })) << c.name;
    ASSERT_TRUE(WaitFor([&] { return host.GetUserDbState() == c.state; })) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(host.ErrorText(), c.text) << c.name;
    } else {
      EXPECT_NE(host.ErrorText().find("Access denied"), std::string::npos) << host.ErrorText();
    }
    StopDbWorkers();
    auto notices = host.AdminPackets();
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].cmd, 170);
    EXPECT_EQ(static_cast<int32_t>(notices[0].value), c.state);
    EXPECT_EQ(notices[0].flags, 1);
    EXPECT_EQ(host.GetUserDbState(), 0);
    for (auto& worker : g_dsDbManager) EXPECT_FALSE(worker.HasThread());
    SetDbHost(&host_);
  }
}

// Each start of the workers logs its own first failure to connect, however
// the workers of an earlier start ended.
TEST_F(WorkersDbTest, EachStartLogsItsFirstConnectFailure) {
  DbLoginSettings login;
  ASSERT_TRUE(LoadTestMysqlApi());
  ASSERT_TRUE(TestDbServerLogin(&login));
  login.dbname = "dvsrv";
  login.port = ClosedPort();
  for (int start = 1; start <= 2; ++start) {
    const int failed = CountLines(host_, "fail to connect Mysql");
    const int tried = CountLines(host_, "Start connecting to mysql server");
    StartDbWorkers(login);
    const bool logged = WaitFor([&] {
      return CountLines(host_, "fail to connect Mysql") >= failed + kDbWorkerCount &&
             CountLines(host_, "Start connecting to mysql server") >= tried + kDbWorkerCount;
    });
    StopDbWorkers();
    ASSERT_TRUE(logged) << "start " << start;
  }
}

TEST_F(WorkersDbTest, ReadyDealsRequestsAndReconnectsAKilledConnection) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  StartDbWorkers(db.login());
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
  EXPECT_EQ(db.TableCount(), 45);
  EXPECT_EQ(g_dbShared.m_iDbSchemaReady.load(), 1);
  EXPECT_TRUE(host_.ServiceLogHas("Successfully connected to the mysql server(main thread)"));

  // A request a session hands over is taken by a command worker and ended.
  host_.PostRequest(30, 9, 0, {1});
  ASSERT_TRUE(WaitFor([&] { return host_.Session(30).wait_id == 0; }));

  // Kill one worker's connection; its next idle ping finds it gone.
  ASSERT_TRUE(WaitFor([&] { return g_dsDbManager[2].ConnectionId() != 0; }));
  uint64_t old_id = g_dsDbManager[2].ConnectionId();
  ASSERT_TRUE(db.Exec("KILL " + std::to_string(old_id)));
  clock_.Advance(kDbIdlePingMs + 1000);
  ASSERT_TRUE(WaitFor([&] { return host_.ServiceLogHas("Mysql server has gone away, reconnect OK"); }));
  ASSERT_TRUE(WaitFor([&] { return g_dsDbManager[2].ConnectionId() != 0; }));
  EXPECT_NE(g_dsDbManager[2].ConnectionId(), old_id);
  EXPECT_EQ(CountLines(host_, "Error, Mysql server has gone away, try to reconnect"), 1);
  EXPECT_EQ(host_.GetUserDbState(), 2);

  // The reconnected worker still deals requests.
  for (int fd = 31; fd < 39; ++fd) host_.PostRequest(fd, 9, 0, {});
  for (int fd = 31; fd < 39; ++fd) {
    ASSERT_TRUE(WaitFor([&] { return host_.Session(fd).wait_id == 0; })) << fd;
  }
}

std::atomic<int> g_sleep_started{0};
// Rounds of the maintenance step; outlives every test, as the step may run
// until the workers are stopped after a test's body has ended.
std::atomic<int> g_maintenance_rounds{0};

void LongStatement(DsDbManager* worker) {
  if (g_sleep_started.exchange(1) == 0) RunSql(worker->db(), "SELECT SLEEP(300)");
}

TEST_F(WorkersDbTest, StopEndsALongStatementPromptly) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  g_sleep_started = 0;
  g_maintenanceStep = LongStatement;
  StartDbWorkers(db.login());
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
  ASSERT_TRUE(WaitFor([&] {
    return db.Int("select count(*) from information_schema.processlist where info like 'SELECT SLEEP(300)%'") == 1;
  }));
  uint64_t start = MonotonicMs();
  StopDbWorkers();
  // Far below the statement's 300 s: the stop killed it.
  EXPECT_LT(MonotonicMs() - start, 60000u);
  for (auto& worker : g_dsDbManager) {
    EXPECT_FALSE(worker.HasThread());
    EXPECT_FALSE(worker.IsConnected());
    EXPECT_EQ(worker.db(), nullptr);
  }
  EXPECT_EQ(host_.GetUserDbState(), 0);
  // The workers start again after a stop.
  g_maintenanceStep = nullptr;
  StartDbWorkers(db.login());
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
}

TEST_F(WorkersDbTest, NoHostStartsNoWorker) {
  StartDbWorkers(DbLoginSettings{});
  EXPECT_EQ(host_.GetUserDbState(), 1);
  for (auto& worker : g_dsDbManager) EXPECT_FALSE(worker.HasThread());
}

// Password changes (717) as the requests that must survive a database
// restart: each one runs SQL and is answered with 718.
class RecoveryDbTest : public WorkersDbTest {
 protected:
  void SetUp() override {
    WorkersDbTest::SetUp();
    SetDbClock(nullptr);  // real idle pings
    ASSERT_TRUE(db_.ok());
    login_ = db_.login();
    login_.host = "127.0.0.1";
    login_.port = proxy_.port();
  }
  // Posts count password changes on new sockets; true when every one is answered.
  bool AllAnswered(int first_fd, int count) {
    for (int fd = first_fd; fd < first_fd + count; ++fd) {
      std::vector<uint8_t> body(16, 0);
      const std::string text = "pw" + std::to_string(fd);
      std::copy(text.begin(), text.end(), body.begin());
      host_.PostRequest(fd, 717, 0, body, 10001);
    }
    for (int fd = first_fd; fd < first_fd + count; ++fd) {
      if (!WaitFor([&] { return !host_.Session(fd).sent.empty(); })) return false;
      const FakeSession s = host_.Session(fd);
      if (s.sent[0].cmd != 718 || s.sent[0].value != 0) return false;
    }
    return true;
  }
  TestDatabase db_;
  TcpProxy proxy_{static_cast<uint16_t>(db_.login().port)};
  DbLoginSettings login_;
};

TEST_F(RecoveryDbTest, DatabaseStartedAfterTheServerIsFound) {
  StartDbWorkers(login_);  // nothing answers yet
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == -1; }));
  EXPECT_EQ(host_.ErrorText(), "Connection failed");
  ASSERT_TRUE(proxy_.Up());
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return g_dbShared.m_iDbSchemaReady.load() == 1; }));
  ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                       "loginlimit,validity) values (10001,0,'alice','OLD','',0,0,0,0,0,'',0)"));
  EXPECT_TRUE(AllAnswered(100, 20));
  // Workers retried, but each logged its failure once.
  EXPECT_LE(CountLines(host_, "fail to connect Mysql"), kDbWorkerCount);
}

// The lines "DravikService: " puts on stderr for the operator.
std::vector<std::string> OperatorLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = err.find("DravikService: ", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    lines.push_back(err.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST_F(RecoveryDbTest, TheTerminalIsToldOfAnOutageOnceAndOfItsEnd) {
  g_dbShared.m_bUnreachableTold = false;
  testing::internal::CaptureStderr();
  StartDbWorkers(login_);  // nothing answers yet
  // Every worker has met the outage (one whose error text changes on a
  // later try logs it again, so more lines may come).
  const bool failed = WaitFor([&] { return CountLines(host_, "fail to connect Mysql") >= kDbWorkerCount; });
  const bool up = proxy_.Up();
  const bool ready = WaitFor([&] { return host_.GetUserDbState() == 2; });
  StopDbWorkers();
  const std::vector<std::string> lines = OperatorLines(testing::internal::GetCapturedStderr());
  ASSERT_TRUE(failed && up && ready);

  const std::string server = "127.0.0.1:" + std::to_string(proxy_.port());
  const std::string down = "DravikService: cannot connect to the database at " + server + ": ";
  const std::string back = "DravikService: connected to the database at " + server + " again";
  ASSERT_GE(lines.size(), 2u);
  // Five workers failed, each more than once may be: one line says so, with
  // the system's reason, and one says when it is over. A worker whose try
  // crossed the recovery may open a second round, never two lines in a row.
  EXPECT_EQ(lines.front().rfind(down, 0), 0u) << lines.front();
  EXPECT_NE(lines.front().find("Connection refused"), std::string::npos) << lines.front();
  EXPECT_EQ(lines.back(), back);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].rfind(down, 0) == 0, lines[i - 1].rfind(down, 0) == 0) << lines[i];
  }
  EXPECT_TRUE(host_.ServiceLogHas(back.substr(strlen("DravikService: "))));
}

TEST_F(RecoveryDbTest, RestartedDatabaseLosesNoRequestOnceBack) {
  ASSERT_TRUE(proxy_.Up());
  g_maintenanceStep = [](DsDbManager*) { ++g_maintenance_rounds; };
  StartDbWorkers(login_);
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
  ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                       "loginlimit,validity) values (10001,0,'alice','OLD','',0,0,0,0,0,'',0)"));
  ASSERT_TRUE(AllAnswered(100, 10));

  // Down long enough for the idle pings to notice: the state says so.
  proxy_.Down();
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == -1; }));
  ASSERT_TRUE(proxy_.Up());
  ASSERT_TRUE(WaitFor([&] { return host_.GetUserDbState() == 2; }));
  EXPECT_TRUE(AllAnswered(200, 20));
  EXPECT_TRUE(host_.ServiceLogHas("Mysql server has gone away, reconnect OK"));
  // The maintenance worker came back with its jobs.
  const int before = g_maintenance_rounds.load();
  EXPECT_TRUE(WaitFor([&] { return g_maintenance_rounds.load() > before + 5; }));

  // A restart too quick for the idle pings: the links are dead when the
  // next requests come, after a quiet spell.
  proxy_.Down();
  ASSERT_TRUE(proxy_.Up());
  SleepMs(kDbStalePingMs + 500);
  EXPECT_TRUE(AllAnswered(300, 20));
}

TEST_F(WorkersDbTest, StopCutsAConnectToAServerThatNeverAnswers) {
  ASSERT_TRUE(LoadTestMysqlApi());
  // A listener that takes connections and never says a word.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<int> accepted{0};
  std::vector<int> held;
  std::thread acceptor([&] {
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // the listener was shut down
      held.push_back(fd);
      ++accepted;
    }
  });
  // Far longer than any test: only the stop can end the connect.
  const uint64_t saved = g_dbShared.m_iConnectTimeoutMs.exchange(3600 * 1000);
  DbLoginSettings login{"127.0.0.1", "dvsrv", "user", "password", ntohs(addr.sin_port)};
  StartDbWorkers(login);
  // Not an ASSERT: the acceptor must be joined below whatever happens.
  EXPECT_TRUE(WaitFor([&] { return accepted.load() >= 1; }));
  StopDbWorkers();
  g_dbShared.m_iConnectTimeoutMs = saved;
  for (auto& worker : g_dsDbManager) EXPECT_FALSE(worker.HasThread());
  // The connects are serialised and each worker looks at the stop first:
  // the one that was connecting was the only one.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(host_.GetUserDbState(), 0);
  EXPECT_EQ(CountLines(host_, "fail to connect Mysql"), 0);
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  // The abandoned connect's socket was closed by the client.
  char byte;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(recv(held[0], &byte, 1, 0), 0);
  for (int fd : held) close(fd);
  close(listener);
}

}  // namespace
