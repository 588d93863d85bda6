// The user service stopped by an administrator (105) while requests wait for
// a free database worker. Switched off, those requests are answered as when
// the database does not run and their sessions go on at once (their
// keep-alives are answered) instead of hanging until the idle close;
// restarted, the new workers take them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "server/session/ds_connect.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr int kRequestWorkers = kDbWorkerCount - 1;  // the first one keeps the schema and the clean-up
constexpr int kWaiting = 3;

class UserServiceStopTest : public DbEngineFixture {
 protected:
  // Logs kRequestWorkers + kWaiting users in, each on its own connection,
  // while holder keeps the user table: every request worker waits inside a
  // login and the later logins wait for a worker.
  void HoldLogins(MYSQL* holder, std::vector<std::unique_ptr<PacketClient>>* clients) {
    ASSERT_TRUE(RunSql(holder, "LOCK TABLES user WRITE"));
    for (int i = 0; i < kRequestWorkers + kWaiting; ++i) {
      auto c = std::make_unique<PacketClient>();
      ASSERT_TRUE(c->Connect(engine_.ListenPort()) && c->ReadGreeting());
      const std::string name = "u" + std::to_string(i);
      ASSERT_TRUE(c->Send(701, 0, LoginBody(*c, '6', name, "PW", 10001 + i)));
      clients->push_back(std::move(c));
      if (i + 1 == kRequestWorkers) {
        // Every request worker is held before the others ask.
        ASSERT_TRUE(WaitFor([&] {
          return db_.Int("select count(*) from information_schema.processlist where state like "
                         "'Waiting for table%' and db='" + db_.name() + "'") >= kRequestWorkers;
        }, 10000));
      }
    }
    ASSERT_TRUE(WaitFor([&] { return Waiting() == kRequestWorkers + kWaiting; }));
  }
  int Waiting() {
    int n = 0;
    engine_.ForEachSession([&](DsConnect& s) { n += s.m_iWaitEventID != 0 ? 1 : 0; });
    return n;
  }
};

TEST_F(UserServiceStopTest, RequestsWaitingForAWorkerAcrossA105) {
  struct Case {
    const char* story;
    bool on;
    int32_t waiting_answer;  // what the logins that waited for a worker get
  } cases[] = {{"restarted", true, 1}, {"switched off", false, -2}};
  for (int i = 0; i < kRequestWorkers + kWaiting; ++i) AddUser(10001 + i, "u" + std::to_string(i), "PW", 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.story);
    ASSERT_TRUE(WaitFor([&] { return users_.UserDbState() == 2; }, 30000));
    MYSQL* holder = OpenTestConnection(db_.login());
    ASSERT_NE(holder, nullptr);
    std::vector<std::unique_ptr<PacketClient>> clients;
    HoldLogins(holder, &clients);

    PacketClient admin;
    ASSERT_TRUE(LoginSystemAdmin(admin));
    ReceivedPacket a;
    ASSERT_TRUE(Ask(admin, 105, 0, UserServiceBlock(k.on), &a));
    EXPECT_EQ(a.value, 0u);
    if (k.on) {
      // The new workers take the waiting logins once the table is free.
      ASSERT_TRUE(WaitFor([&] { return ReadFileText(temp_.File("service.txt")).find("Start user service") !=
                                       std::string::npos; }, 30000));
      RunSql(holder, "UNLOCK TABLES");
    }
    // Every session's keep-alive is answered, after its login's answer.
    int answered = 0;
    for (auto& c : clients) {
      ASSERT_TRUE(c->Send(kCmdKeepAlive, 0));
      ReceivedPacket p;
      for (;;) {
        ASSERT_TRUE(c->Read(&p, 20000)) << "a session still waits";
        if (p.cmd == 702 && static_cast<int32_t>(p.value) == k.waiting_answer) ++answered;
        if (p.cmd == kCmdTime) break;
      }
    }
    EXPECT_GE(answered, kWaiting);
    EXPECT_EQ(Waiting(), 0);
    RunSql(holder, "UNLOCK TABLES");
    g_mysqlApi.mysql_close(holder);
    clients.clear();
  }
  EXPECT_EQ(users_.UserDbState(), 0);
}

}  // namespace
