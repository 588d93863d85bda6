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

class WebBudgetTest : public WebFixture {
 protected:
  // The sessions held back for their unread answers.
  int HeldSessions() {
    int held = 0;
    engine_.ForEachSession([&](DsConnect& s) { held += s.SendHeld() ? 1 : 0; });
    return held;
  }
};

// Lives as long as the engine threads, whichever ends last.
ManualClock g_clock;

TEST_F(WebBudgetTest, AWebAdministratorsLongMessageIsReadWhileStalledPacketsHoldTheBudget) {
  constexpr int32_t kHogPacket = 1 << 20;
  const int64_t hog_holds = static_cast<int64_t>(sizeof(SkbNode) + kMsgHeaderSize + kSkbSlack) + kHogPacket;
  web_config_.max_recv_total = 3 * hog_holds + 8192;
  // No room of the administrators' own: the message's room comes from a hog
  // whose packet stands still.
  web_config_.admin_room_percent = 0;
  web_config_.recv_stall_ms = 300;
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
  EXPECT_NE(DebugLogText().find("while others waited"), std::string::npos);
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
  // An answer of about 270 KB: with the hog's it would pass the budget. The
  // hog gives way by being held back.
  EXPECT_EQ(Ask("Admin", Conversion(15000)).rfind(Converted(15000), 0), 0u);
  EXPECT_TRUE(SessionHeld(engine_, hog_slot));
  EXPECT_NE(DebugLogText().find("the send budget of all sessions is full"), std::string::npos);
  EXPECT_EQ(Ask("Admin", R"({"cmdid":10007,"ret":0,"token":""})").rfind(R"(frame {"cmdid":10008)", 0), 0u);
}

// Web clients without a login that ask for long answers and read none: each
// answer in hand is queued whole and counted in its session until the
// socket takes it; past their pool they are held back (asked nothing more),
// and a user's unread answers neither end nor hold it back for them. Once
// their queues have stood still for the stall time they are ended.
TEST_F(WebBudgetTest, UnreadAnswersOfWebClientsWithoutALoginHoldThemBack) {
  web_config_.max_send_total = 8 << 20;  // the pool: 25%, 2 MiB
  web_config_.clock = &g_clock;
  web_config_.manager_interval_ms = 5;
  web_config_.silent_before_login_ms = 1000000;  // only the stall ends them here
  const int64_t pool = (int64_t{8} << 20) / 100 * 25;
  StartWeb(1, 0);
  // About 250 KB each: eight of them fill the pool, twice as many pass it
  // whatever the kernel's buffers take.
  const std::string request = Conversion(14000);
  ASSERT_LT(request.size(), 64u << 10);
  std::vector<std::unique_ptr<WsClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(idle.back()->Open(static_cast<uint16_t>(web_port_), 4096));
    ASSERT_TRUE(idle.back()->SendText(request));
  }
  ASSERT_TRUE(WaitFor([&] { return engine_.SendHeldTotal() >= pool; })) << engine_.SendHeldTotal() << "\n"
                                                                         << DebugLogText();
  ASSERT_TRUE(WaitFor([&] { return HeldSessions() >= 4; })) << HeldSessions();
  EXPECT_EQ(WebSessions(), 16);
  EXPECT_NE(DebugLogText().find("none more than this one,class=0"), std::string::npos) << DebugLogText();
  // A user leaves 4 MiB of answers unread beside them, and goes on.
  PacketClient user;
  const int32_t user_slot = ConnectReaderLess(user, port_);
  slot_ = user_slot;
  WithSession(MarkUser);
  ASSERT_GT(PileUnreadAnswers(engine_, user, user_slot, 4 << 20), 0) << DebugLogText();
  EXPECT_FALSE(SessionHeld(engine_, user_slot));
  EXPECT_GT(user.KeepAlive(), 0);
  // A fresh web client is served.
  ASSERT_EQ(Open("fresh"), "ok");
  EXPECT_EQ(Ask("fresh", Conversion(3)).rfind(Converted(3), 0), 0u);
  // The held ones read nothing: past the stall time they are ended (or let
  // go on, once those ended before them made room).
  ASSERT_GE(HeldSessions(), 4);
  const uint64_t rounds = engine_.ManagerRounds();
  ASSERT_TRUE(WaitFor([&] { return engine_.ManagerRounds() >= rounds + 2; }));
  g_clock.Advance(web_config_.send_stall_ms + 1000);
  ASSERT_TRUE(WaitFor([&] { return HeldSessions() == 0; })) << HeldSessions();
  EXPECT_TRUE(WaitFor([&] { return WebSessions() < 17; })) << WebSessions();
  EXPECT_NE(DebugLogText().find("ended: queue did not move for 31 s"), std::string::npos);
  EXPECT_GT(user.KeepAlive(), 0);
}

// A web client that asks for answers longer than its cap back to back and
// reads them slowly reads them all: held back while they wait, its later
// requests wait too, and are answered once it has read.
TEST_F(WebBudgetTest, AWebClientReadingAnswersPastItsCapReadsThemAll) {
  StartWeb(1, 0);
  WsClient client;
  ASSERT_TRUE(client.Open(static_cast<uint16_t>(web_port_), 4096));
  const std::string request = Conversion(14000);  // about 250 KB of answer, past the 64 KiB cap
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.SendText(request));
  ASSERT_TRUE(WaitFor([&] { return HeldSessions() == 1; })) << DebugLogText();
  const std::string converted = Converted(14000).substr(6);  // without "frame "
  for (int i = 0; i < 4; ++i) {
    std::string text;
    ASSERT_TRUE(client.ReadText(&text, 60000)) << i << DebugLogText();
    EXPECT_EQ(text.rfind(converted, 0), 0u) << i << text.substr(0, 80);
  }
  EXPECT_TRUE(WaitFor([&] { return HeldSessions() == 0; }));
  EXPECT_EQ(WebSessions(), 1);
  EXPECT_NE(DebugLogText().find("held back until its client reads"), std::string::npos);
}

// Web clients each sending a long message past a small receive budget at
// once: a message the budget cannot take waits, its connection read no
// further, and every one is answered; none is closed.
TEST_F(WebBudgetTest, WebClientsSendingLongMessagesPastASmallBudgetAreAllAnswered) {
  web_config_.max_recv_total = 1 << 20;  // the pool of clients without a login: 256 KiB
  StartWeb(1, 0);
  const std::string request = Conversion(12000);
  ASSERT_GT(request.size(), 40u << 10);
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(clients.back()->Open(static_cast<uint16_t>(web_port_)));
  }
  for (auto& c : clients) ASSERT_TRUE(c->SendText(request));
  const std::string converted = Converted(12000).substr(6);  // without "frame "
  for (int i = 0; i < kClients; ++i) {
    std::string text;
    ASSERT_TRUE(clients[i]->ReadText(&text, 60000)) << i << DebugLogText();
    EXPECT_EQ(text.rfind(converted, 0), 0u) << i << text.substr(0, 80);
  }
  EXPECT_EQ(WebSessions(), kClients);
  EXPECT_NE(DebugLogText().find("held back until the receive budget has room"), std::string::npos);
}

}  // namespace
