// End to end: a client on loopback logs in and hands a request to the real
// engine, which hands it to the database command workers on the throwaway
// MariaDB; the answer comes back through the session's answer path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "database/core/db_dispatch.h"
#include "database/core/engine_db_host.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/database/test_db.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

namespace {

constexpr int64_t kUserId = 1001;
DEvent g_gate{false};  // opened by the test to let the slow request finish

// A user login that the test accepts for any name.
void AcceptLogin(DbCmdContext& ctx) {
  DsConnect* s = ctx.session();
  s->m_Identity.user_id = kUserId;
  s->SetConnectionType(kConnUser);
  ctx.Answer(1, 702, 1);
}

// A request whose SQL runs with the slot released and waits for the gate.
void SlowQuery(DbCmdContext& ctx) {
  ctx.Release();
  int64_t answer = ctx.worker()->DoAndGetSqlInt("select 41+1");
  g_gate.Wait(30000);
  if (!ctx.TakeBack()) return;
  uint8_t body[8];
  StoreI64(body, ctx.request().user_id);
  ctx.Answer(1, static_cast<uint16_t>(ctx.request().cmd + 1), static_cast<uint32_t>(answer), body);
}

std::vector<uint8_t> UserLogin(const PacketClient& c, const std::string& name) {
  std::vector<uint8_t> body(80, 0);
  StoreI64(body.data(), 0x1122334455667788);
  StoreU16(body.data() + 10, 10);
  body[12] = '6';
  memcpy(body.data() + 24, name.data(), std::min<size_t>(name.size(), 31));
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, name.data(), static_cast<uint32_t>(name.size()));
  Md5Update(&ctx, "X", 1);
  Md5Update(&ctx, c.key, 16);
  Md5Final(body.data() + 56, &ctx);
  return body;
}

class EngineDispatchDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStateFolder(temp_.path());
    SetLogFilePath(temp_.File("debug.txt"));
    service_log_.Configure(temp_.File("service.txt"), 1);
    engine_.SetServiceLog(&service_log_);
    previous_login_ = SetDbCommandHandler(701, AcceptLogin);
    previous_query_ = SetDbCommandHandler(645, SlowQuery);
  }
  void TearDown() override {
    g_gate.Set();
    engine_.StopService(1000);
    engine_.SetUpperServices(nullptr);
    SetDbCommandHandler(701, previous_login_);
    SetDbCommandHandler(645, previous_query_);
  }

  TempDir temp_;
  ServiceLog service_log_;
  DsCommu engine_;
  DbUserService users_{engine_};
  DbCmdHandler previous_login_ = nullptr;
  DbCmdHandler previous_query_ = nullptr;
};

TEST_F(EngineDispatchDbTest, RequestIsAnsweredByAWorkerAndHoldsTheNextPacket) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  engine_.m_Settings.Write([](SettingsValues& v) { v.config.anonymous_allowed = 1; });
  UseTestDatabase(engine_, db.login());
  engine_.SetUpperServices(&users_);
  DsEngineConfig config;
  config.user_service = true;
  ASSERT_NE(StartOnSystemPort(engine_, config), 0);
  ASSERT_TRUE(WaitFor([&] { return users_.UserDbState() == 2; }));
  EXPECT_EQ(engine_.m_Settings.DbState(), 2);
  EXPECT_EQ(db.TableCount(), 45);

  PacketClient client;
  ASSERT_TRUE(client.Connect(engine_.ListenPort()));
  ASSERT_TRUE(client.ReadGreeting());
  ASSERT_TRUE(client.Send(701, 0, UserLogin(client, "alice")));
  ReceivedPacket answer;
  ASSERT_TRUE(client.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 702);
  EXPECT_EQ(answer.value, 1u);

  // The request and, right behind it, a keep-alive.
  ASSERT_TRUE(client.Send(645, 0, std::vector<uint8_t>(32, 0)));
  ASSERT_TRUE(client.Send(3, 0));
  // Nothing comes back while the worker holds the request.
  EXPECT_FALSE(client.Read(&answer, 300));
  g_gate.Set();
  ASSERT_TRUE(client.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 646);
  EXPECT_EQ(answer.value, 42u);
  ASSERT_EQ(answer.body.size(), 8u);
  EXPECT_EQ(LoadI64(answer.body.data()), kUserId);
  ASSERT_TRUE(client.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);  // the keep-alive was dealt only afterwards

  // The engine's stop ends the workers.
  engine_.StopService(1000);
  EXPECT_EQ(users_.UserDbState(), 0);
  for (auto& worker : g_dsDbManager) EXPECT_FALSE(worker.HasThread());
}

}  // namespace
