// What one sender's messages may make the server push: a user flooding the
// consoles (9999) has its messages past its rate refused, so a console
// that reads little is not ended and holds little, while a sender at an
// honest rate has every message delivered.
#include <gtest/gtest.h>

#include <string>

#include "foundation/codec/bytes.h"
#include "server/session/ds_connect.h"
#include "tests/support/clients/message_records.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

constexpr uint16_t kVersion = 300;
constexpr int kCmdSend = 31, kCmdSendAnswer = 32, kCmdPushed = 24;
// The longest text, of bytes that do not compress: each push is as long as
// its record on the wire too.
std::string LongText() {
  std::string text(4095, ' ');
  uint32_t x = 2463534242u;
  for (char& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(1 + x % 255);
  }
  return text;
}

class MessageRateDbTest : public DbEngineFixture {
 protected:
  void SetUp() override {
    DbEngineFixture::SetUp();
    AddUser(10001, "alice", "PA", 0);
  }
  bool LoginAlice(PacketClient& c) {
    ReceivedPacket answer;
    return Login(c, 702, '6', "alice", "PA", 10001, &answer, kVersion) && answer.value == 1;
  }
  // The system administrator on a connection that takes in little: what the
  // server pushes piles up in its session's send queue.
  bool LoginReaderLessAdmin(PacketClient& c) {
    if (!c.Connect(engine_.ListenPort(), 4096) || !c.ReadGreeting()) return false;
    if (!c.Send(701, 0, LoginBody(c, '2', std::string(kSuperAdminName), kDbTestAdminDigest, 0))) return false;
    ReceivedPacket answer;
    return ReadUntil(c, 702, &answer) && answer.value == 405;
  }
};

// A console's send queue holds at most 1 MiB here; one sender may push
// 64 KiB and nearly nothing more.
class MessageFloodDbTest : public MessageRateDbTest {
 protected:
  bool Start(const DsEngineConfig& config) override {
    DsEngineConfig tight = config;
    tight.max_send_queued = 1 << 20;
    tight.msg_push_burst_bytes = 64 << 10;
    tight.msg_push_bytes_per_s = 1;
    return MessageRateDbTest::Start(tight);
  }
};

TEST_F(MessageFloodDbTest, AFloodToTheConsolesIsRefusedPastTheSendersRate) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginReaderLessAdmin(admin));
  ASSERT_TRUE(LoginAlice(alice));
  // Back to back, far more than the console's cap, then a fence.
  constexpr int kFlood = 3000;
  const std::string text = LongText();
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(alice.Send(kCmdSend, 0, SendBody(9999, text, 1 + i)));
  ASSERT_TRUE(alice.Send(469, 0, {}));
  int accepted = 0;
  ReceivedPacket p;
  while (alice.Read(&p, 60000) && p.cmd != 470) {
    if (p.cmd == kCmdSendAnswer) {
      EXPECT_EQ(p.value, 1u);
      EXPECT_EQ(LoadI64(p.body.data() + 8), 1 + accepted);  // the first ones, in order
      ++accepted;
    }
  }
  ASSERT_EQ(p.cmd, 470);
  // 64 KiB of records of 4,151 bytes each.
  EXPECT_EQ(accepted, (64 << 10) / (56 + 4095));
  EXPECT_NE(ReadFileText(temp_.File("debug.txt")).find("CMD_SEND_FND_MSG error,sender 10001 over its message rate"), std::string::npos);
  EXPECT_EQ(db_.Int("select count(*) from msgnew where ownerid=9999"), accepted);
  // The console was not ended: it reads every push, then is answered.
  for (int i = 0; i < accepted; ++i) {
    ASSERT_TRUE(ReadUntil(admin, kCmdPushed, &p)) << i;
    EXPECT_EQ(LoadI64(p.body.data()), 1 + i);
  }
  EXPECT_GT(admin.KeepAlive(), 0);
}

TEST_F(MessageRateDbTest, AnHonestSenderHasEveryMessageDelivered) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(LoginAlice(alice));
  for (int i = 0; i < 40; ++i) {
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(alice, kCmdSend, 0, SendBody(9999, "message " + std::to_string(i), 100 + i), &answer));
    ASSERT_EQ(answer.value, 1u) << i;
    ReceivedPacket pushed;
    ASSERT_TRUE(ReadUntil(admin, kCmdPushed, &pushed)) << i;
    EXPECT_EQ(LoadI64(pushed.body.data()), 100 + i);
  }
}

}  // namespace
