// The budgets of what all sessions hold, met through the web port: a web
// administrator's long message and long answer get their room from the TCP
// clients that hold the most, not the other way round.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/clients/ws_client.h"
#include "tests/support/processes/engine_fixture.h"
#include "tests/support/processes/session_memory.h"
#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kLoggedIn[] = R"(frame {"cmdid":10004, "ret":1, )";

// A coordinate conversion (10400) of pairs points, about 4 bytes a point;
// its answer takes about 18.
std::string Conversion(int pairs) {
  std::string text = R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[)";
  for (int i = 0; i < pairs; ++i) text += i == 0 ? "1,2" : ",1,2";
  return text + R"(],"CoordType":2}})";
}
// The start of its answer.
std::string Converted(int pairs) {
  return R"(frame {"cmdid":10401, "ret":)" + std::to_string(pairs) + R"(, "msg":{"Latlngs":[1.000000,2.000000,)";
}

using WebBudgetTest = WebFixture;

TEST_F(WebBudgetTest, AWebAdministratorsLongMessageIsReadWhileStalledPacketsHoldTheBudget) {
  constexpr int32_t kHogPacket = 1 << 20;
  const int64_t hog_holds = static_cast<int64_t>(sizeof(SkbNode) + kMsgHeaderSize + kSkbSlack) + kHogPacket;
  web_config_.max_recv_total = 3 * hog_holds + 8192;
  // No room of the administrators' own: the message's room comes from a hog.
  web_config_.admin_room_percent = 0;
  StartWeb(1, 0);
  ASSERT_EQ(Open("Admin"), "ok");
  ASSERT_EQ(Ask("Admin", AdminLoginText()).rfind(kLoggedIn, 0), 0u);
  PacketClient hogs[3];
  int32_t slots[3];
  for (int i = 0; i < 3; ++i) {
    Greet(hogs[i]);
    slots[i] = slot_;
    WithSession(MarkUser);
    const std::vector<uint8_t> packet = hogs[i].Frame(3, 0, std::vector<uint8_t>(kHogPacket - kDigestSize, 1));
    ASSERT_TRUE(hogs[i].SendRaw(std::span(packet).first(packet.size() - 1)));
    ASSERT_TRUE(WaitRecvFilled(engine_, slots[i], static_cast<int32_t>(packet.size() - 1)));
  }
  const std::string request = Conversion(26000);
  ASSERT_GT(request.size(), 100u << 10);
  EXPECT_EQ(Ask("Admin", request).rfind(Converted(26000), 0), 0u);
  // One hog made the room; the others stay.
  int hogs_left = 0;
  for (int32_t slot : slots) {
    if (engine_.LockClient(slot)) ++hogs_left;
  }
  EXPECT_EQ(hogs_left, 2);
  EXPECT_NE(DebugLogText().find("the receive budget of all sessions is full"), std::string::npos);
  EXPECT_EQ(Ask("Admin", R"({"cmdid":10007,"ret":0,"token":""})").rfind(R"(frame {"cmdid":10008)", 0), 0u);
}

TEST_F(WebBudgetTest, AWebAnswerGetsItsRoomFromTheClientHoldingTheMostUnsentAnswers) {
  web_config_.max_send_total = 1 << 20;
  StartWeb(1, 0);
  ASSERT_EQ(Open("Admin"), "ok");
  ASSERT_EQ(Ask("Admin", AdminLoginText()).rfind(kLoggedIn, 0), 0u);
  PacketClient hog;
  const int32_t hog_slot = ConnectReaderLess(hog, port_);
  slot_ = hog_slot;
  WithSession(MarkUser);
  ASSERT_GT(PileUnreadAnswers(engine_, hog, hog_slot, 800 << 10), 0);
  // An answer of about 270 KB: with the hog's it would pass the budget.
  EXPECT_EQ(Ask("Admin", Conversion(15000)).rfind(Converted(15000), 0), 0u);
  EXPECT_TRUE(hog.WaitClosed(30000));
  EXPECT_NE(DebugLogText().find("the send budget of all sessions is full"), std::string::npos);
  EXPECT_EQ(Ask("Admin", R"({"cmdid":10007,"ret":0,"token":""})").rfind(R"(frame {"cmdid":10008)", 0), 0u);
}

// Web clients without a login that ask for long answers and read none: each
// answer stays counted in its session until the socket takes it, so they
// hold no more than their class's pool, and a user's unread answers are not
// ended for them.
TEST_F(WebBudgetTest, UnreadAnswersOfWebClientsWithoutALoginStayInTheirPool) {
  web_config_.max_send_total = 8 << 20;  // the pool: 25%, 2 MiB
  const int64_t pool = (int64_t{8} << 20) / 100 * 25;
  StartWeb(1, 0);
  // About 250 KB each: eight of them fill the pool, twice as many overflow it
  // whatever the kernel's buffers take.
  const std::string request = Conversion(14000);
  ASSERT_LT(request.size(), 64u << 10);
  std::vector<std::unique_ptr<WsClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(idle.back()->Open(static_cast<uint16_t>(web_port_), 4096));
    ASSERT_TRUE(idle.back()->SendText(request));
  }
  ASSERT_TRUE(WaitFor([&] { return engine_.SendHeldTotal() >= pool * 3 / 4; }))
      << engine_.SendHeldTotal() << "\n" << DebugLogText();
  ASSERT_TRUE(WaitFor([&] { return WebSessions() <= 12; })) << WebSessions();
  EXPECT_LE(engine_.SendHeldTotal(), pool);
  EXPECT_NE(DebugLogText().find("none more than this one,class=0"), std::string::npos) << DebugLogText();
  // A user leaves 4 MiB of answers unread beside them, and is not ended.
  PacketClient user;
  const int32_t user_slot = ConnectReaderLess(user, port_);
  slot_ = user_slot;
  WithSession(MarkUser);
  ASSERT_GT(PileUnreadAnswers(engine_, user, user_slot, 4 << 20), 0) << DebugLogText();
  EXPECT_GT(user.KeepAlive(), 0);
  // A fresh web client is served.
  ASSERT_EQ(Open("fresh"), "ok");
  EXPECT_EQ(Ask("fresh", Conversion(3)).rfind(Converted(3), 0), 0u);
}

}  // namespace
