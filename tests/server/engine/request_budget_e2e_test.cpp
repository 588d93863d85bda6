// Request bodies handed to the database workers stay in the receive budget
// of all sessions until the workers are done with them: many sessions'
// large requests waiting for (or held by) the workers are memory the server
// holds, whatever became of their sessions.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "tests/support/database/fake_db_worker.h"
#include "tests/support/processes/engine_fixture.h"

namespace {

class RequestBudgetTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The database is ready; no worker takes the requests until started.
    engine_.SetUpperServices(&worker_);
  }
  void TearDown() override {
    worker_.Stop();
    EngineTest::TearDown();
  }
  // A user logged in as account id, greeted on client; its slot.
  int32_t GreetUser(PacketClient& client, int64_t id) {
    Greet(client);
    WithSession([&](DsConnect& s) {
      MarkUser(s);
      s.m_Identity = {.session_id = id, .user_id = id};
      s.PublishBudgetIdentity();
    });
    return slot_;
  }
  bool WaitHandedOver(int32_t slot) {
    return WaitFor([&] {
      const ClientLock s = engine_.LockClient(slot);
      return s && s->m_iWaitEventID != 0;
    });
  }

  FakeDbWorker worker_{engine_};
};

TEST_F(RequestBudgetTest, BodiesAtTheWorkersCountUntilTheWorkersAreDone) {
  DsEngineConfig config;
  config.max_recv_total = 16 << 20;
  config.admin_room_percent = 0;
  Start(config);
  constexpr int kUsers = 4;
  constexpr size_t kBody = 1 << 20;
  PacketClient users[kUsers];
  for (int i = 0; i < kUsers; ++i) {
    const int32_t slot = GreetUser(users[i], 501 + i);
    ASSERT_TRUE(users[i].Send(23, 0, std::vector<uint8_t>(kBody, static_cast<uint8_t>(i))));
    ASSERT_TRUE(WaitHandedOver(slot));
  }
  // Waiting for a worker, each body is held for its session.
  EXPECT_GE(engine_.RecvHeldTotal(), static_cast<int64_t>(kUsers * kBody));

  // A worker takes them and is still busy with them when their sessions
  // have been answered and have ended: they are held all the same.
  worker_.HoldBodies(true);
  worker_.Start();
  ASSERT_TRUE(worker_.WaitRequests(kUsers));
  for (PacketClient& c : users) {
    ReceivedPacket answer;
    ASSERT_TRUE(c.Read(&answer));
    EXPECT_EQ(answer.cmd, 24);
    c.Close();
  }
  ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
  EXPECT_GE(engine_.RecvHeldTotal(), static_cast<int64_t>(kUsers * kBody));
  worker_.ReleaseHeld();
  EXPECT_EQ(engine_.RecvHeldTotal(), 0);
}

// With the budget taken by bodies at the workers, more large requests do
// not raise what all sessions hold past the budget.
TEST_F(RequestBudgetTest, ManySessionsLargeBodiesStayWithinTheBudget) {
  DsEngineConfig config;
  constexpr size_t kBody = 1 << 20;
  config.max_recv_total = 4 * kBody + (64 << 10);
  config.admin_room_percent = 0;
  Start(config);
  constexpr int kUsers = 10;
  PacketClient users[kUsers];
  for (int i = 0; i < kUsers; ++i) {
    GreetUser(users[i], 601 + i);
    // A session the budget holds back (or ends) takes no more: the send gives up.
    const timeval wait{2, 0};
    setsockopt(users[i].fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    users[i].Send(23, 0, std::vector<uint8_t>(kBody, static_cast<uint8_t>(i)));
  }
  int64_t peak = 0;
  WaitFor([&] {
    peak = std::max(peak, engine_.RecvHeldTotal());
    return false;
  }, 1000);
  EXPECT_GE(peak, static_cast<int64_t>(3 * kBody));
  EXPECT_LE(peak, config.max_recv_total + kUsers * DConnection::kRecvAllowance);
}

}  // namespace
