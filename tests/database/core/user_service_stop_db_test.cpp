// The user service switched off by an administrator (105) while requests
// wait for a free database worker: those requests are answered as when the
// database does not run, and their sessions go on at once (their keep-alives
// are answered) instead of hanging until the idle close.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "server/session/ds_connect.h"
#include "tests/support/db_engine_fixture.h"
#include "tests/support/session_fixture.h"

namespace {

class UserServiceStopTest : public DbEngineFixture {};

TEST_F(UserServiceStopTest, RequestsWaitingForAWorkerAreAnsweredAndTheirSessionsGoOn) {
  AddUser(10001, "alice", "PA", 0);
  // A connection of the test's own holds the user table: every request
  // worker waits inside a login, and the later logins wait for a worker.
  MYSQL* holder = OpenTestConnection(db_.login());
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(RunSql(holder, "LOCK TABLES user WRITE"));
  constexpr int kRequestWorkers = kDbWorkerCount - 1;  // the first one keeps the schema and the clean-up
  constexpr int kWaiting = 3;
  std::vector<std::unique_ptr<PacketClient>> clients;
  for (int i = 0; i < kRequestWorkers + kWaiting; ++i) {
    auto c = std::make_unique<PacketClient>();
    ASSERT_TRUE(c->Connect(engine_.ListenPort()) && c->ReadGreeting());
    ASSERT_TRUE(c->Send(701, 0, LoginBody(*c, '6', "alice", "PA", 10001)));
    clients.push_back(std::move(c));
    if (i + 1 == kRequestWorkers) {
      // Every request worker is held before the others ask.
      ASSERT_TRUE(WaitFor([&] {
        return db_.Int("select count(*) from information_schema.processlist where state like "
                       "'Waiting for table%' and db='" + db_.name() + "'") >= kRequestWorkers;
      }, 10000));
    }
  }
  auto waiting = [&] {
    int n = 0;
    engine_.ForEachSession([&](DsConnect& s) { n += s.m_iWaitEventID != 0 ? 1 : 0; });
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return waiting() == kRequestWorkers + kWaiting; }));

  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 105, 0, std::vector<uint8_t>(172, 0), &a));  // user service off
  EXPECT_EQ(a.value, 0u);

  // Every session's keep-alive is answered; the logins that never reached a
  // worker are told the database does not run.
  int not_running = 0;
  for (auto& c : clients) {
    ASSERT_TRUE(c->Send(kCmdKeepAlive, 0));
    ReceivedPacket p;
    for (;;) {
      ASSERT_TRUE(c->Read(&p, 20000)) << "a session still waits";
      if (p.cmd == 702 && static_cast<int32_t>(p.value) == -2) ++not_running;
      if (p.cmd == kCmdTime) break;
    }
  }
  EXPECT_GE(not_running, kWaiting);
  EXPECT_EQ(waiting(), 0);
  EXPECT_EQ(users_.UserDbState(), 0);
  RunSql(holder, "UNLOCK TABLES");
  g_mysqlApi.mysql_close(holder);
}

}  // namespace
