// The budgets of what all sessions hold together, and the caps by who is
// asking: clients that hold much give way to one that asks for little, over
// real sockets, with budgets small enough to fill in a test.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clients/login_body.h"
#include "tests/support/processes/engine_fixture.h"
#include "tests/support/processes/session_memory.h"

namespace {

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 2463534242u;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// A mode-2 body: the plain length, then the zlib stream of plain zero bytes.
std::vector<uint8_t> DeflatedZeros(int32_t plain) {
  const std::vector<uint8_t> zeros(static_cast<size_t>(plain), 0);
  uLongf n = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<uint8_t> out(4 + n);
  StoreI32(out.data(), plain);
  compress2(out.data() + 4, &n, zeros.data(), static_cast<uLong>(zeros.size()), 1);
  out.resize(4 + n);
  return out;
}

class MemoryBudgetTest : public EngineTest {
 protected:
  int32_t ConnectReaderLess(PacketClient& c) { return ::ConnectReaderLess(c, port_); }
  int64_t Unsent(int32_t slot) { return UnsentAnswers(engine_, slot); }
  int PileUnread(PacketClient& c, int32_t slot, int64_t until) { return PileUnreadAnswers(engine_, c, slot, until); }
  bool WaitFilled(int32_t slot, int32_t filled) { return WaitRecvFilled(engine_, slot, filled); }
  // Sessions waiting for room in the receive budget.
  int WaitingForRecv() {
    int waiting = 0;
    engine_.ForEachSession([&](DsConnect& s) { waiting += s.m_bRecvHeldForBudget ? 1 : 0; });
    return waiting;
  }
  // Each client sends one packet of body bytes (cmd 3) on a thread of its
  // own and reads its answer; answered counts the answers.
  static std::vector<std::thread> SendAtOnce(std::span<PacketClient> clients, size_t body,
                                             std::atomic<int>& answered) {
    std::vector<std::thread> senders;
    for (PacketClient& c : clients) {
      senders.emplace_back([&c, body, &answered] {
        if (!c.Send(3, 0, std::vector<uint8_t>(body, 5))) return;
        ReceivedPacket a;
        if (c.Read(&a, 120000) && a.cmd == 4) ++answered;
      });
    }
    return senders;
  }
};

TEST_F(MemoryBudgetTest, TheSendBudgetHoldsBackTheSessionHoldingTheMostUnsentAnswers) {
  DsEngineConfig config;
  config.max_send_total = 1 << 20;
  config.admin_room_percent = 0;  // users may fill all of it here
  config.clock = &manual_clock_;
  config.manager_interval_ms = 5;
  Start(config);
  PacketClient good;
  Greet(good);
  WithSession(MarkLoginRequest);
  PacketClient hog, modest;
  const int32_t hog_slot = ConnectReaderLess(hog);
  WithSessionAt(hog_slot, MarkUser);
  const int32_t modest_slot = ConnectReaderLess(modest);
  WithSessionAt(modest_slot, MarkUser);

  ASSERT_GT(PileUnread(hog, hog_slot, 800 << 10), 0) << NewLogText();
  EXPECT_FALSE(SessionHeld(engine_, hog_slot));
  EXPECT_GT(good.KeepAlive(), 0);
  // Together they would pass the budget: the one holding the most gives way
  // for the one asking, which holds less, by being held back.
  const int modest_sent = PileUnread(modest, modest_slot, 300 << 10);
  ASSERT_GT(modest_sent, 0) << NewLogText();
  EXPECT_TRUE(SessionHeld(engine_, hog_slot));
  EXPECT_FALSE(SessionHeld(engine_, modest_slot));
  EXPECT_NE(NewLogText().find("held back the session holding the most"), std::string::npos);
  EXPECT_GT(good.KeepAlive(), 0);
  // Every answer the modest client was sent reaches it.
  for (int i = 0; i < modest_sent; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(modest.Read(&a, 30000)) << i;
    ASSERT_EQ(a.cmd, 4);
  }
  EXPECT_TRUE(WaitFor([&] { return Unsent(modest_slot) == 0; }));

  // Alone past the budget, a client holds the most: it is held back itself.
  PacketClient alone;
  const int32_t alone_slot = ConnectReaderLess(alone);
  WithSessionAt(alone_slot, MarkUser);
  EXPECT_GT(PileUnread(alone, alone_slot, 2 << 20), 0);
  EXPECT_TRUE(SessionHeld(engine_, alone_slot));
  EXPECT_NE(NewLogText().find("none more than this one,class=2,fd="), std::string::npos);
  EXPECT_GT(modest.KeepAlive(), 0);
  EXPECT_GT(good.KeepAlive(), 0);
  // Neither reads: their queues stand still, and once they have for the
  // stall time both are ended.
  TwoManagerRounds();
  EXPECT_TRUE(engine_.LockClient(hog_slot));
  manual_clock_.Advance(config.send_stall_ms + 1000);
  TwoManagerRounds();
  EXPECT_TRUE(hog.WaitClosed(30000));
  EXPECT_TRUE(alone.WaitClosed(30000));
  EXPECT_NE(NewLogText().find("ended: queue did not move for 31 s"), std::string::npos);
  EXPECT_GT(modest.KeepAlive(), 0);
}

// Hogs that began big packets and stall hold the receive budget; a new
// user's 20 KiB packet waits, and once the hogs' packets have not moved for
// the stall time the one that went longest without progress is ended for it.
TEST_F(MemoryBudgetTest, TheReceiveBudgetEndsTheStalledHogNotTheNewcomer) {
  DsEngineConfig config;
  config.clock = &manual_clock_;
  config.manager_interval_ms = 5;
  constexpr int32_t kHogPacket = 1 << 20;
  // Room for the three hogs' packets (each sent but for its last byte, so its
  // buffer has reached its whole size) and little more.
  const int64_t hog_holds = static_cast<int64_t>(sizeof(SkbNode) + kMsgHeaderSize + kSkbSlack) + kHogPacket;
  config.max_recv_total = 3 * hog_holds + 8192;
  config.admin_room_percent = 0;  // users may fill all of it here
  Start(config);
  PacketClient good;
  Greet(good);
  WithSession(MarkLoginRequest);
  PacketClient hogs[3];
  int32_t slots[3];
  std::vector<uint8_t> packets[3];
  for (int i = 0; i < 3; ++i) {
    slots[i] = GreetMarked(hogs[i], MarkUser);
    // Each a second after the one before: the first has gone longest without progress.
    manual_clock_.Advance(1000);
    packets[i] = hogs[i].Frame(3, 0, std::vector<uint8_t>(kHogPacket - kDigestSize, 1));
    ASSERT_EQ(packets[i].size(), kMsgHeaderSize + kHogPacket);
    ASSERT_TRUE(hogs[i].SendRaw(std::span(packets[i]).first(packets[i].size() - 1)));
    ASSERT_TRUE(WaitFilled(slots[i], static_cast<int32_t>(packets[i].size() - 1)));
  }
  EXPECT_EQ(engine_.RecvHeldTotal(), 3 * hog_holds);
  manual_clock_.Advance(1000);

  // A user: a client without a login would never end a logged-in one.
  PacketClient newcomer;
  const int32_t newcomer_slot = GreetMarked(newcomer, MarkUser);
  ASSERT_TRUE(newcomer.Send(3, 0, std::vector<uint8_t>(20 << 10, 7)));
  ASSERT_TRUE(WaitFor([&] {
    bool waiting = false;
    WithSessionAt(newcomer_slot, [&](DsConnect& s) { waiting = s.m_bRecvHeldForBudget; });
    return waiting;
  }));
  EXPECT_NE(NewLogText().find("held back until the receive budget has room"), std::string::npos);
  // The hogs' packets stand still for the stall time while it waits.
  manual_clock_.Advance(config.recv_stall_ms - 3000);
  ReceivedPacket answer;
  ASSERT_TRUE(newcomer.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  EXPECT_TRUE(hogs[0].WaitClosed(30000));
  ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 4; }));
  for (int i = 1; i < 3; ++i) WithSessionAt(slots[i], [](DsConnect&) {});  // still there
  EXPECT_NE(NewLogText().find("ended: its packet did not move for 30 s while others waited"), std::string::npos);
  EXPECT_GT(good.KeepAlive(), 0);
  // The hogs left finish their packets and are answered.
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(hogs[i].SendRaw(std::span(packets[i]).last(1)));
    ASSERT_TRUE(hogs[i].Read(&answer, 30000));
    EXPECT_EQ(answer.cmd, 4);
  }
}

// A byte now and then keeps a session from being silent, not its unfinished
// packet from holding memory: the packet must move on by a few KiB within
// the session's silence time.
TEST_F(MemoryBudgetTest, APacketWithoutProgressForTheSilenceTimeEndsItsSession) {
  ManualClock& clock = StartOnClock();
  PacketClient trickler, steady;
  const int32_t trickler_slot = GreetMarked(trickler, MarkUser);
  const int32_t steady_slot = GreetMarked(steady, MarkUser);
  const std::vector<uint8_t> packet = trickler.Frame(3, 0, std::vector<uint8_t>(1 << 20, 1));
  const std::vector<uint8_t> steady_packet = steady.Frame(3, 0, std::vector<uint8_t>(1 << 20, 1));
  size_t trickled = 64 << 10, streamed = 64 << 10;
  ASSERT_TRUE(trickler.SendRaw(std::span(packet).first(trickled)));
  ASSERT_TRUE(steady.SendRaw(std::span(steady_packet).first(streamed)));
  ASSERT_TRUE(WaitFilled(trickler_slot, static_cast<int32_t>(trickled)));
  ASSERT_TRUE(WaitFilled(steady_slot, static_cast<int32_t>(streamed)));
  // Every 60 s (silence is 200 s): one byte from one, 5 KiB from the other.
  for (int minute = 0; minute < 4; ++minute) {
    clock.Advance(60000);
    trickler.SendRaw(std::span(packet).subspan(trickled, 1));  // the last may find it ended
    ASSERT_TRUE(steady.SendRaw(std::span(steady_packet).subspan(streamed, 5000)));
    trickled += 1;
    streamed += 5000;
    if (minute < 3) {
      ASSERT_TRUE(WaitFilled(trickler_slot, static_cast<int32_t>(trickled)));
    }
    ASSERT_TRUE(WaitFilled(steady_slot, static_cast<int32_t>(streamed)));
    TwoManagerRounds();
  }
  EXPECT_TRUE(trickler.WaitClosed(30000));
  EXPECT_NE(NewLogText().find("packet made no progress"), std::string::npos);
  // The steady one finishes its packet and is answered.
  ASSERT_TRUE(steady.SendRaw(std::span(steady_packet).subspan(streamed)));
  ReceivedPacket answer;
  ASSERT_TRUE(steady.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
}

// An anonymous map client logged in over TCP: its requests are small, and
// past a tile's worth of unread answers it is held back.
TEST_F(MemoryBudgetTest, AnAnonymousMapClientHasSmallPacketAndUnreadCaps) {
  AllowAnonymousMapLogins(engine_);
  Start();
  auto login = [&](PacketClient& c, int recv_buffer) {
    ASSERT_TRUE(c.Connect(port_, recv_buffer));
    ReceivedPacket g, a;
    ASSERT_TRUE(c.ReadGreeting(&g));
    slot_ = LoadI32(g.body.data() + 12);
    ASSERT_TRUE(c.Send(701, 0, LoginBody(c, LoginOptions{})));
    ASSERT_TRUE(c.ReadUntil(702, &a));
    ASSERT_EQ(a.value, 0u);
    WithSession([](DsConnect& s) { ASSERT_EQ(s.ConnectionType, kConnAnonymous); });
  };
  PacketClient big_request;
  login(big_request, 0);
  ReceivedPacket info;
  ASSERT_TRUE(big_request.ReadUntil(714, &info));
  EXPECT_GT(big_request.KeepAlive(), 0);
  ASSERT_TRUE(big_request.Send(3, 0, std::vector<uint8_t>(64 << 10, 1)));  // 64 KiB and its digest
  EXPECT_TRUE(big_request.WaitClosed(30000));
  EXPECT_NE(NewLogText().find("over 65536"), std::string::npos);

  PacketClient reader_less;
  login(reader_less, 4096);
  const std::vector<uint8_t> tile = Noise(1 << 20);
  int queued = 0;
  WithSession([&](DsConnect& s) {
    while (queued < 64 && s.SendCmd(1, 0, 282, 0, static_cast<int>(tile.size()), tile.data(), 0) == 0) ++queued;
    // Past the 32 MiB cap the answers in hand are still queued whole, and
    // the client is held back: it is sent nothing more it asks for.
    EXPECT_TRUE(s.SendHeld());
  });
  EXPECT_EQ(queued, 64);
  EXPECT_NE(NewLogText().find("send queue over 33554432 bytes,fd="), std::string::npos);
  ASSERT_TRUE(reader_less.Send(3, 0, {}));
  WithSession([](DsConnect& s) { EXPECT_TRUE(s.SendHeld()); });
}

// Far past its cap (the cap and the largest answer of its class), a client
// that is still sent answers while held back (pushes from other sessions)
// is ended: only then is an answer refused.
TEST_F(MemoryBudgetTest, FarPastItsCapAHeldClientIsEnded) {
  Start();
  PacketClient reader_less;
  const int32_t slot = ConnectReaderLess(reader_less);
  WithSessionAt(slot, MarkLoginRequest);
  const std::vector<uint8_t> answer = Noise(60 << 10);
  int queued = 0, refused = 0;
  WithSessionAt(slot, [&](DsConnect& s) {
    const int64_t hard = s.SendHardCap();
    EXPECT_EQ(hard, s.SendQueueCap() + (1 << 20));
    while (refused == 0 && queued < 1000) {
      (s.SendCmd(1, 0, 282, 0, static_cast<int>(answer.size()), answer.data(), 0) == 0 ? queued : refused)++;
    }
    EXPECT_TRUE(s.SendHeld());
    EXPECT_LE(s.SendBehind(), hard);
  });
  EXPECT_EQ(refused, 1);
  EXPECT_GT(queued, 16);
  EXPECT_TRUE(reader_less.WaitClosed(30000));
  EXPECT_NE(NewLogText().find("send queue far over 65536 bytes"), std::string::npos);
}

// An anonymous map client that asks for a shared layer longer than its
// unread cap twice, back to back, and reads slowly reads both: the second
// answer, made while the first is on its way, holds the client back rather
// than ending it, and its next requests are dealt, in order, once it drains.
TEST_F(MemoryBudgetTest, AnAnonymousClientReadingTwoLargeLayersSlowlyReadsBoth) {
  Start();
  PacketClient reader;
  const int32_t slot = ConnectReaderLess(reader);
  WithSessionAt(slot, MarkAnonymous);
  const std::vector<uint8_t> layer = Noise(40 << 20);
  for (int i = 0; i < 2; ++i) {
    WithSessionAt(slot, [&](DsConnect& s) {
      ASSERT_EQ(s.SendCmd(1, 0, 762, i, static_cast<int>(layer.size()), layer.data(), 0), 0);
    });
  }
  EXPECT_TRUE(SessionHeld(engine_, slot));
  // Its keep-alives wait, unanswered, while it is held.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.Send(3, 0, {}));
  ReceivedPacket a;
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(reader.Read(&a, 120000)) << NewLogText();
    EXPECT_EQ(a.cmd, 762);
    EXPECT_EQ(a.value, i);
    EXPECT_EQ(a.body, layer);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.Read(&a, 30000)) << i;
    EXPECT_EQ(a.cmd, 4);
  }
  EXPECT_FALSE(SessionHeld(engine_, slot));
  EXPECT_GT(reader.KeepAlive(), 0);
  EXPECT_EQ(NewLogText().find("ended"), std::string::npos);
}

// Two users reading long answers at once with a small send budget: the
// second is held back while both are read, and both read everything.
TEST_F(MemoryBudgetTest, TwoUsersReadingLongAnswersPastASmallBudgetReadEverything) {
  DsEngineConfig config;
  config.max_send_total = 16 << 20;
  Start(config);
  PacketClient users[2];
  int32_t slots[2];
  const std::vector<uint8_t> answer = Noise(7680 << 10);
  for (int i = 0; i < 2; ++i) {
    slots[i] = ConnectReaderLess(users[i]);
    WithSessionAt(slots[i], MarkUser);
  }
  for (int i = 0; i < 2; ++i) {
    WithSessionAt(slots[i], [&](DsConnect& s) {
      ASSERT_EQ(s.SendCmd(1, 0, 762, 0, static_cast<int>(answer.size()), answer.data(), 0), 0);
      ASSERT_EQ(s.SendCmd(1, 0, 762, 1, static_cast<int>(answer.size()), answer.data(), 0), 0);
    });
  }
  EXPECT_TRUE(SessionHeld(engine_, slots[1]));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(users[i].Send(3, 0, {}));
  for (int i = 0; i < 2; ++i) {
    ReceivedPacket a;
    for (uint32_t k = 0; k < 2; ++k) {
      ASSERT_TRUE(users[i].Read(&a, 120000)) << i << NewLogText();
      EXPECT_EQ(a.cmd, 762);
      EXPECT_EQ(a.value, k);
      EXPECT_EQ(a.body, answer);
    }
    ASSERT_TRUE(users[i].Read(&a, 30000));
    EXPECT_EQ(a.cmd, 4);
  }
  EXPECT_EQ(engine_.CountSessions(), 2);
}

// An anonymous map client reading a shared layer longer than its unread cap
// is sent every answer made while the layer is on its way.
TEST_F(MemoryBudgetTest, AnAnonymousClientGetsTheAnswersBehindALayerLongerThanItsCap) {
  Start();
  PacketClient reader;
  const int32_t slot = ConnectReaderLess(reader);
  WithSessionAt(slot, MarkAnonymous);
  const std::vector<uint8_t> layer = Noise(40 << 20);
  WithSessionAt(slot, [&](DsConnect& s) {
    ASSERT_EQ(s.SendCmd(1, 0, 762, 0, static_cast<int>(layer.size()), layer.data(), 0), 0);
  });
  // Its keep-alives are answered while the layer waits, unread.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.Send(3, 0, {}));
  ASSERT_TRUE(WaitFor([&] { return Unsent(slot) > (int64_t{40} << 20) + 3 * 64; }));
  ReceivedPacket a;
  ASSERT_TRUE(reader.Read(&a, 60000));
  EXPECT_EQ(a.cmd, 762);
  EXPECT_EQ(a.body, layer);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.Read(&a, 30000)) << i;
    EXPECT_EQ(a.cmd, 4);
  }
  EXPECT_GT(reader.KeepAlive(), 0);
}

// Limits by client class, for unread answers: clients without a login and
// anonymous ones share a quarter of the budget and give way first (held
// back); a user is never held back nor ended for them.
TEST_F(MemoryBudgetTest, AnonymousClientsGiveWayToAUserAndNeverEndOne) {
  DsEngineConfig config;
  config.max_send_total = 4 << 20;  // 1 MiB for the pool, 3.5 MiB for users
  Start(config);
  PacketClient anonymous, user, late;
  const int32_t anonymous_slot = ConnectReaderLess(anonymous);
  WithSessionAt(anonymous_slot, MarkAnonymous);
  ASSERT_GT(PileUnread(anonymous, anonymous_slot, 900 << 10), 0);
  const int32_t user_slot = ConnectReaderLess(user);
  WithSessionAt(user_slot, MarkUser);
  // The user comes to hold more than the anonymous client and goes on: the
  // less trusted class gives way first. (It stops short of its own class's
  // limit by more than a burst of answers, about 200 KiB, may overshoot.)
  ASSERT_GT(PileUnread(user, user_slot, 3200 << 10), 0) << NewLogText();
  EXPECT_TRUE(SessionHeld(engine_, anonymous_slot));
  EXPECT_FALSE(SessionHeld(engine_, user_slot));
  EXPECT_NE(NewLogText().find("held back the session holding the most of the least trusted class"), std::string::npos);
  // Another anonymous client finds no room it may take: it is held back itself.
  const int32_t late_slot = ConnectReaderLess(late);
  WithSessionAt(late_slot, MarkAnonymous);
  EXPECT_GT(PileUnread(late, late_slot, 1200 << 10), 0);
  EXPECT_TRUE(SessionHeld(engine_, late_slot));
  EXPECT_NE(NewLogText().find("none more than this one,class=1"), std::string::npos);
  EXPECT_GE(Unsent(user_slot), 3200 << 10);
  EXPECT_GT(user.KeepAlive(), 0);
  EXPECT_EQ(engine_.CountSessions(), 3);
}

// An anonymous client held back to make room for a user leaves while the
// user's answers still come: the user is never taken for over the budget in
// between (the room counted neither as coming nor as freed), round after
// round, since the leaving and the growth race. Each pile stops short of its
// limit by more than a burst of answers may overshoot (about 200 KiB).
TEST_F(MemoryBudgetTest, AUserGoesOnWhileTheAnonymousClientHeldForItLeaves) {
  DsEngineConfig config;
  config.max_send_total = 1 << 20;
  config.pool_percent = 50;        // 512 KiB for the anonymous client
  config.admin_room_percent = 0;   // all of it for the user
  Start(config);
  for (int round = 0; round < 5; ++round) {
    PacketClient anonymous, user;
    const int32_t anonymous_slot = ConnectReaderLess(anonymous);
    WithSessionAt(anonymous_slot, MarkAnonymous);
    ASSERT_GT(PileUnread(anonymous, anonymous_slot, 300 << 10), 0) << round;
    const int32_t user_slot = ConnectReaderLess(user);
    WithSessionAt(user_slot, MarkUser);
    // Past 724 KiB the two pass the budget and the anonymous client goes.
    ASSERT_GT(PileUnread(user, user_slot, 800 << 10), 0) << "round " << round << "\n" << NewLogText();
    EXPECT_TRUE(SessionHeld(engine_, anonymous_slot)) << round;
    EXPECT_FALSE(SessionHeld(engine_, user_slot)) << round;
    anonymous.Close();
    user.Close();
    ASSERT_TRUE(WaitFor([&] { return engine_.SendHeldTotal() == 0; })) << round;
  }
}

// Limits by client class, for received data: an administrator's packet is
// read while users' unfinished packets, each smaller than it, hold the
// budget; the users' give way once they have stood still for the stall time.
TEST_F(MemoryBudgetTest, AnAdministratorsPacketIsReadWhileSmallerUserPacketsHoldTheBudget) {
  DsEngineConfig config;
  config.recv_stall_ms = 300;  // the users' stalled packets give way soon
  constexpr int32_t kHogPacket = 300 << 10;
  const int64_t hog_holds = static_cast<int64_t>(sizeof(SkbNode) + kMsgHeaderSize + kSkbSlack) + kHogPacket;
  config.max_recv_total = 4 * hog_holds + 8192;
  config.admin_room_percent = 0;  // the room comes from the users alone
  Start(config);
  PacketClient hogs[4];
  int32_t slots[4];
  for (int i = 0; i < 4; ++i) {
    slots[i] = GreetMarked(hogs[i], MarkUser);
    const std::vector<uint8_t> packet = hogs[i].Frame(3, 0, std::vector<uint8_t>(kHogPacket - kDigestSize, 1));
    ASSERT_TRUE(hogs[i].SendRaw(std::span(packet).first(packet.size() - 1)));
    ASSERT_TRUE(WaitFilled(slots[i], static_cast<int32_t>(packet.size() - 1)));
  }
  PacketClient admin;
  GreetMarked(admin, MarkAdmin);
  ASSERT_TRUE(admin.Send(3, 0, std::vector<uint8_t>(1 << 20, 7)));
  ReceivedPacket answer;
  ASSERT_TRUE(admin.Read(&answer, 30000)) << NewLogText();
  EXPECT_EQ(answer.cmd, 4);
  int closed = 0;
  for (PacketClient& hog : hogs) closed += hog.WaitClosed(100) ? 1 : 0;
  EXPECT_GE(closed, 1);
  EXPECT_NE(NewLogText().find("while others waited"), std::string::npos);
}

// Users each sending one packet larger than their share of a small receive
// budget, all at once: each packet is admitted whole once there is room for
// it, the others wait unread meanwhile, and every one is answered; none is
// ended.
TEST_F(MemoryBudgetTest, UsersSendingPacketsPastASmallReceiveBudgetAreAllAnswered) {
  DsEngineConfig config;
  config.max_recv_total = 16 << 20;
  Start(config);
  constexpr int kUsers = 6;
  PacketClient users[kUsers];
  for (PacketClient& u : users) GreetMarked(u, MarkUser);
  std::atomic<int> answered{0};
  std::vector<std::thread> senders = SendAtOnce(users, 8 << 20, answered);
  int64_t peak = 0;
  WaitFor([&] {
    peak = std::max(peak, engine_.RecvHeldTotal());
    return answered.load() == kUsers;
  }, 180000);
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(answered.load(), kUsers) << NewLogText();
  EXPECT_EQ(engine_.CountSessions(), kUsers);
  EXPECT_NE(NewLogText().find("held back until the receive budget has room"), std::string::npos);
  // The budget, and for each session what it read when held (a read step).
  EXPECT_LE(peak, config.max_recv_total + kUsers * (DConnection::kRecvAllowance + (64 << 10) + 4096));
}

// While users wait for the receive budget, the one whose packet stands still
// (half sent) is ended once it has not moved for the stall time; the waiting
// ones, which the server keeps from sending, are never ended, and finish.
TEST_F(MemoryBudgetTest, AStalledPacketIsEndedForThoseWaitingNeverAWaitingOne) {
  DsEngineConfig config;
  config.clock = &manual_clock_;
  config.manager_interval_ms = 5;
  config.max_recv_total = 4 << 20;
  config.admin_room_percent = 0;
  Start(config);
  PacketClient staller;
  const int32_t staller_slot = GreetMarked(staller, MarkUser);
  const std::vector<uint8_t> packet = staller.Frame(3, 0, std::vector<uint8_t>(3 << 20, 1));
  ASSERT_TRUE(staller.SendRaw(std::span(packet).first(packet.size() / 2)));
  ASSERT_TRUE(WaitFilled(staller_slot, static_cast<int32_t>(packet.size() / 2)));
  constexpr int kWaiting = 2;
  PacketClient waiting[kWaiting];
  for (PacketClient& w : waiting) GreetMarked(w, MarkUser);
  std::atomic<int> answered{0};
  std::vector<std::thread> senders = SendAtOnce(waiting, 2 << 20, answered);
  ASSERT_TRUE(WaitFor([&] { return WaitingForRecv() == kWaiting; })) << NewLogText();
  // Just short of the stall time nobody is ended, however long they wait.
  manual_clock_.Advance(config.recv_stall_ms - 1);
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 1 + kWaiting);
  EXPECT_EQ(WaitingForRecv(), kWaiting);
  manual_clock_.Advance(2);
  EXPECT_TRUE(staller.WaitClosed(30000));
  ASSERT_TRUE(WaitFor([&] { return answered.load() == kWaiting; }, 120000)) << NewLogText();
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(engine_.CountSessions(), kWaiting);
  EXPECT_NE(NewLogText().find("ended: its packet did not move for 30 s while others waited"), std::string::npos);
}

// A compressed packet whose plain body the receive budget cannot take when
// it is dealt waits, first in its session's queue, and is answered once a
// packet holding the room is dealt; its session is not ended.
TEST_F(MemoryBudgetTest, ACompressedPacketWaitsForRoomToInflate) {
  DsEngineConfig config;
  config.max_recv_total = 4 << 20;
  config.admin_room_percent = 0;
  Start(config);
  PacketClient hog;
  const int32_t hog_slot = GreetMarked(hog, MarkUser);
  const std::vector<uint8_t> packet = hog.Frame(3, 0, std::vector<uint8_t>(3 << 20, 1));
  ASSERT_TRUE(hog.SendRaw(std::span(packet).first(packet.size() - 1)));
  ASSERT_TRUE(WaitFilled(hog_slot, static_cast<int32_t>(packet.size() - 1)));
  PacketClient compressor;
  GreetMarked(compressor, MarkUser);
  FrameOptions o;
  o.raw_mode = 3;
  ASSERT_TRUE(compressor.SendRaw(compressor.Frame(3, 0, DeflatedZeros(2 << 20), o)));
  ASSERT_TRUE(WaitFor([&] { return WaitingForRecv() == 1; })) << NewLogText();
  // The hog's packet completes and is dealt: its room goes to the one waiting.
  ASSERT_TRUE(hog.SendRaw(std::span(packet).last(1)));
  ReceivedPacket answer;
  ASSERT_TRUE(hog.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  ASSERT_TRUE(compressor.Read(&answer, 30000)) << NewLogText();
  EXPECT_EQ(answer.cmd, 4);
  EXPECT_EQ(engine_.CountSessions(), 2);
  EXPECT_NE(NewLogText().find("a compressed packet asks"), std::string::npos);
}

}  // namespace
