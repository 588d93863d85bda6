#include "database/core/db_dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "database/core/db_manager.h"
#include "server/session/command_table.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/fake_db_host.h"

namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDbHost(&host_); }
  void TearDown() override { SetDbHost(nullptr); }
  FakeDbHost host_;
  DsDbManager worker_;
};

TEST(DbCommands, SortedUniqueAndFound) {
  auto commands = DbCommands();
  ASSERT_GT(commands.size(), 150u);
  std::set<uint16_t> ids;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(commands[i - 1].id, commands[i].id);
    }
    ids.insert(commands[i].id);
    EXPECT_EQ(FindDbCommand(commands[i].id), &commands[i]);
  }
  for (uint16_t id : {23, 187, 701, 725, 869}) EXPECT_NE(FindDbCommand(id), nullptr) << id;
  for (uint16_t id : {0, 1, 24, 700, 870, 65535}) EXPECT_EQ(FindDbCommand(id), nullptr) << id;
  EXPECT_STREQ(FindDbCommand(701)->name, "CMD_COMP_LOGIN");
}

// The sessions' frame finds each workers' command as the row beside its
// handler, no server row stands in its way, and a refusal that closes the
// session has a text to log.
TEST(DbCommands, RowsReachTheSessionsFrame) {
  size_t sent = 0;
  for (const DbCommand& c : DbCommands()) {
    for (Senders door : {Senders::kClients, Senders::kAdmins}) {
      if (!SentBy(c.senders, door)) continue;
      ++sent;
      EXPECT_EQ(FindCommand(c.id, door), &c) << c.id;
    }
    if (c.refusal.closes && c.access != SessionAccess::kAnyone) {
      EXPECT_NE(c.refusal.text, nullptr) << c.id;
    }
  }
  EXPECT_GT(sent, 200u);
  // Handed over by the logins' own steps, never sent.
  for (uint16_t id : {187, 701}) {
    EXPECT_EQ(FindCommand(id, Senders::kClients), nullptr) << id;
    EXPECT_EQ(FindCommand(id, Senders::kAdmins), nullptr) << id;
  }
}

TEST_F(DispatchTest, UnknownCommandClearsTheWaitAndDealsTheNextPacket) {
  int32_t conn = host_.PostRequest(40, 9, 5, {1, 2, 3});
  DbEvent event = host_.TakeEvent(kEventListDbRequest);
  ASSERT_EQ(event.fd, 40);
  ASSERT_EQ(event.conn_id, conn);
  worker_.DealCmd(event.fd, event.conn_id);
  FakeSession s = host_.Session(40);
  EXPECT_EQ(s.wait_id, 0u);
  EXPECT_TRUE(s.sent.empty());
  EXPECT_TRUE(host_.Events(kEventListDeal).empty());  // nothing waited

  // A packet waiting in the receive queue is queued for dealing afterwards.
  conn = host_.PostRequest(41, 9, 5, {});
  host_.SetQueuedPackets(41, 1);
  worker_.DealCmd(41, conn);
  EXPECT_EQ(host_.Session(41).wait_id, 0u);
  EXPECT_EQ(host_.Events(kEventListDeal), std::vector<int>{41});
}

TEST_F(DispatchTest, GoneOrFinishedSessionsAreLeftAlone) {
  worker_.DealCmd(77, 1);  // no session at all
  int32_t conn = host_.PostRequest(50, 9, 0, {});
  host_.SetWaitId(host_.LockClient(50, conn).get(), 0);
  worker_.DealCmd(50, conn);  // request already finished
  EXPECT_TRUE(host_.Session(50).sent.empty());
  // A newer connection on the same socket number is not taken for the old one.
  int32_t newer = host_.ReopenSession(50);
  host_.PostRequest(50, 9, 0, {});
  worker_.DealCmd(50, conn);
  EXPECT_NE(host_.Session(50).wait_id, 0u);
  worker_.DealCmd(50, newer);
  EXPECT_EQ(host_.Session(50).wait_id, 0u);
}

// The frame as DealCmd runs it, with a handler that releases the slot for
// its SQL and answers request id + 1.
void RunFrame(DsDbManager& worker, FakeDbHost& host, int fd, void (*between)(FakeDbHost&, int)) {
  int32_t conn = host.Session(fd).conn_id;
  ClientLock session = host.LockClient(fd, conn);
  ASSERT_TRUE(session);
  DbCmdContext ctx(&worker, &host, std::move(session), fd, conn);
  ctx.Release();
  between(host, fd);  // what happens while the SQL runs
  if (ctx.TakeBack()) ctx.Answer(1, static_cast<uint16_t>(ctx.request().cmd + 1), 7);
  ctx.Finish();
}

TEST_F(DispatchTest, AnswerGoesBackWithRequestIdPlusOne) {
  host_.PostRequest(60, 701, 0, {9});
  RunFrame(worker_, host_, 60, [](FakeDbHost&, int) {});
  FakeSession s = host_.Session(60);
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].cmd, 702);
  EXPECT_EQ(s.sent[0].value, 7u);
  EXPECT_EQ(s.wait_id, 0u);
}

TEST_F(DispatchTest, SessionClosedDuringSqlGetsNoAnswer) {
  host_.PostRequest(61, 701, 0, {});
  RunFrame(worker_, host_, 61, [](FakeDbHost& h, int fd) { h.CloseSession(fd); });
  EXPECT_TRUE(host_.Session(61).sent.empty());
}

TEST_F(DispatchTest, ReplacedRequestIsNotAnsweredNorFinished) {
  host_.PostRequest(62, 701, 0, {});
  RunFrame(worker_, host_, 62, [](FakeDbHost& h, int fd) {
    h.TakeEvent(kEventListDbRequest);
    h.PostRequest(fd, 23, 0, {});  // a newer request with another wait id
  });
  FakeSession s = host_.Session(62);
  EXPECT_TRUE(s.sent.empty());
  EXPECT_NE(s.wait_id, 0u);  // the newer request is untouched
  EXPECT_EQ(s.request.cmd, 23);
}

TEST_F(DispatchTest, SendToOnlineUser) {
  host_.PostRequest(70, 9, 0, {});
  host_.SetOnlineUser(70, 5001);
  uint8_t body[3] = {1, 2, 3};
  EXPECT_TRUE(DsDbManager::SendToOnlineUser(5001, 1, 24, 0, body));
  EXPECT_FALSE(DsDbManager::SendToOnlineUser(5002, 1, 24, 0, body));
  FakeSession s = host_.Session(70);
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].cmd, 24);
  EXPECT_EQ(s.sent[0].body, std::vector<uint8_t>({1, 2, 3}));
  host_.CloseSession(70);
  EXPECT_FALSE(DsDbManager::SendToOnlineUser(5001, 1, 24, 0, body));
}

TEST_F(DispatchTest, TheFrameReadsTheScopeOnceFromTheSession) {
  // Area administrator 9001 over group 7, acting for user 10005.
  const int32_t conn = host_.PostRequest(64, 701, 0, {}, 10005);
  host_.AddAdministrator(64, 9001, AreaRecord(9001, "a", {7}, 0x4));
  ClientLock session = host_.LockClient(64, conn);
  ASSERT_TRUE(session);
  DbCmdContext ctx(&worker_, &host_, std::move(session), 64, conn);
  ctx.Release();
  // Its record changes while the request's SQL runs.
  host_.AddAdministrator(64, 9001, AreaRecord(9001, "a", {8}, 0));
  const RequestScope& scope = ctx.scope();
  EXPECT_EQ(scope.acting().id(), 10005);
  EXPECT_FALSE(scope.acting().administrator());  // acting for a user, it reaches what the user does
  EXPECT_EQ(scope.login().id(), 9001);
  EXPECT_TRUE(scope.login().area_admin());
  EXPECT_TRUE(scope.login().HasRight(kAreaDataRead));
  EXPECT_EQ(std::vector<int32_t>(scope.login().groups().begin(), scope.login().groups().end()),
            std::vector<int32_t>{7});
  ctx.Finish();
}

TEST_F(DispatchTest, EarlyReleaseLetsTheSessionGoOnAndAnswersTheSameConnectionOnly) {
  int32_t conn = host_.PostRequest(63, 233, 0, {});
  ClientLock session = host_.LockClient(63, conn);
  DbCmdContext ctx(&worker_, &host_, std::move(session), 63, conn);
  ctx.ReleaseEarly();
  EXPECT_EQ(host_.Session(63).wait_id, 0u);  // next packets are dealt meanwhile
  ASSERT_TRUE(ctx.TakeBack());
  EXPECT_GT(ctx.Answer(1, 234, 0), 0);
  ctx.Finish();
  EXPECT_EQ(host_.Session(63).sent.size(), 1u);
}

}  // namespace
