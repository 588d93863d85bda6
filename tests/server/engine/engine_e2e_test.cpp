// The engine over loopback: greeting, keep-alive, logout, the framing rules,
// the idle rules on an injected clock, slot collisions and restarts.
#include <dirent.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "objects/geo/polygon.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/engine_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Runs the engine inside the test process and talks to it over loopback, checking the bytes that
// come back, the log and the server's own session fields. Greet connects a client and notes its
// slot; WithSession then works on the session greeted last, so one session is prepared before the
// next client is greeted. Idle and expiry rules run on a clock the test moves by hand, and
// TwoManagerRounds lets the manager thread act before a count is trusted. Threads are counted from
// /proc/self/task, which covers the whole process, with -1 when it cannot be opened.
int CountThreads() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// The database workers wait for requests and take the GPS link's packets
// between them: a packet wakes a worker that waits for a request (an hour
// here, so only that wake-up ends the wait before the test's time-out).
TEST_F(EngineTest, GpsPacketWakesAWorkerWaitingForRequests) {
  Start();
  // Starts at -1 so that the 0 checked below can only come from the wait having returned.
  EventEntry got{-1, -1};
  std::thread worker([&] { got = engine_.WaitEvent(kEventDb, 3600 * 1000); });
  // Gives the worker time to enter the wait; otherwise the packet could be queued before there is
  // anyone to wake.
  SleepMs(5);
  ASSERT_TRUE(engine_.AddEvent(kEventGps, 1, 0));
  worker.join();
  // Socket 0 means no database request was handed out: the GPS packet ends the wait but stays in
  // its own list, where GetEvent then finds it.
  EXPECT_EQ(got.socket, 0);
  EXPECT_EQ(engine_.GetEvent(kEventGps).socket, 1);  // left for the worker to take
}

TEST_F(EngineTest, GreetsAnswersKeepAliveAndLogsOut) {
  Start();
  PacketClient client;
  ReceivedPacket g;
  Greet(client, &g);
  const int64_t now = WallSeconds();
  // The 50 bytes are 10 of text, 2 of zero, the slot at 12, the server time at 16 and zeros from
  // 20 on.
  EXPECT_EQ(g.msg_len, 50);
  // The greeting travels plain, since the client has no key until it has read it.
  EXPECT_EQ(g.mode, 0);
  EXPECT_EQ(g.part, 0);
  EXPECT_EQ(g.value, 0u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(g.body[i], 'A');
    EXPECT_LE(g.body[i], 0x7F);
  }
  EXPECT_EQ(g.body[10], 0);
  EXPECT_EQ(g.body[11], 0);
  EXPECT_GE(slot_, 0);
  EXPECT_LT(slot_, static_cast<int32_t>(DM_CLIENT_HASH_SIZE));
  EXPECT_NEAR(LoadI32(g.body.data() + 16), now, 5);
  for (int i = 20; i < 50; ++i) EXPECT_EQ(g.body[i], 0) << i;

  // Keep-alive 3 is answered by 4 with the server time, enciphered with the
  // key of the greeting.
  for (uint16_t flags : {1, 3}) {
    FrameOptions o;
    o.flags = flags;
    ASSERT_TRUE(client.Send(3, 0, {}, o));
    ReceivedPacket a;
    ASSERT_TRUE(client.Read(&a));
    EXPECT_EQ(a.cmd, 4);
    EXPECT_EQ(a.mode, 1);
    EXPECT_TRUE(a.digest_ok);
    ASSERT_EQ(a.body.size(), 4u);
    EXPECT_NEAR(LoadI32(a.body.data()), WallSeconds(), 5);
  }
  EXPECT_EQ(engine_.CountSessions(), 1);

  // Logout: the server closes the connection and empties the slot.
  ASSERT_TRUE(client.Send(2, 0));
  EXPECT_TRUE(client.WaitClosed());
  // The client can see the connection end before the slot is emptied, so the count is waited for.
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
}

TEST_F(EngineTest, NewGreetingOnRequestGivesNewKey) {
  Start();
  PacketClient client;
  Greet(client);
  uint8_t first[16];
  // ReadGreeting overwrites client.key, so the first key is copied out for the comparison.
  memcpy(first, client.key, 16);
  ASSERT_TRUE(client.Send(1, 0));
  ASSERT_TRUE(client.ReadGreeting());
  EXPECT_NE(memcmp(first, client.key, 16), 0);
  // An answered keep-alive shows that the server, too, has moved to the new key.
  EXPECT_GT(client.KeepAlive(), 0);
}

// One framing case: the bytes a greeted client sends, then a keep-alive; the
// session must either answer it or close.
struct FramingCase {
  const char* name;
  // Takes the greeted client because an enciphered frame needs the key from that client's own
  // greeting.
  std::function<std::vector<uint8_t>(PacketClient&)> bytes;
  bool answered;
  const char* logged = "";  // a closing case logs its reason
  // Marks the session as a user before sending, which lifts the 65536-byte limit on a packet.
  bool logged_in = false;
  size_t split_at = 0;  // > 0: send in two writes with a pause between
};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> U32Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  StoreU32(b.data(), v);
  return b;
}
// Gives a compressed body: the declared plain length in four bytes, then a zlib stream of plain
// bytes. The two lengths are separate arguments so that a case can make them disagree.
std::vector<uint8_t> Compressed(uint32_t declared, size_t plain) {
  std::vector<uint8_t> src(plain, 'x');
  uLongf n = compressBound(static_cast<uLong>(plain));
  std::vector<uint8_t> out(4 + n);
  StoreU32(out.data(), declared);
  compress2(out.data() + 4, &n, src.data(), static_cast<uLong>(plain), 1);
  // compress2 takes n as the room available and returns the bytes used, so the unused tail is cut
  // off.
  out.resize(4 + n);
  return out;
}

TEST_F(EngineTest, FramingRules) {
  Start();
  const std::vector<uint8_t> big(1600, 7);
  // MsgHeaderBytes takes length, mode, piece flag, command and value. A length of 0x10000000
  // (268435456) is the largest allowed and one more closes the session; before login the limit is
  // 65536, so 0x10001 (65537) closes it. The case at the full limit sends a zero piece right after
  // the header, which cancels the packet, so the length is tested without sending 256 MB. The
  // split at byte 5 falls inside the 12-byte header.
  std::vector<FramingCase> cases = {
      {"header split across reads", [](PacketClient& c) { return c.Frame(3, 0, {}); }, true, "", false,
       5},
      {"msglen over the limit",
       [](PacketClient&) { return MsgHeaderBytes(0x10000001, 1, 0, 3, 0); }, false,
       "RecvSkb,msglen=268435457"},
      {"msglen negative", [](PacketClient&) { return MsgHeaderBytes(-1, 1, 0, 3, 0); }, false,
       "RecvSkb,msglen=-1"},
      {"msglen at the limit before login",
       [](PacketClient&) { return Join(MsgHeaderBytes(0x10000000, 1, 1, 3, 0), U32Bytes(0)); }, false,
       "msglen=268435456 over 65536"},
      {"msglen at the limit once logged in",
       [](PacketClient&) { return Join(MsgHeaderBytes(0x10000000, 1, 1, 3, 0), U32Bytes(0)); }, true,
       "", true},
      {"over the packet cap before login",
       [](PacketClient&) { return MsgHeaderBytes(0x10001, 1, 0, 3, 0); }, false,
       "msglen=65537 over 65536"},
      {"enciphered packet of 15 bytes",
       [](PacketClient&) { return Join(MsgHeaderBytes(15, 1, 0, 3, 0), std::vector<uint8_t>(15)); },
       false, "InvaluePkt from 127.0.0.1,len=15"},
      {"bad digest",
       [](PacketClient& c) {
         auto b = c.Frame(3, 0, {});
         // An empty keep-alive carries just its 16 digest bytes, hence len=16 in the log; one
         // wrong bit there closes the session.
         b.back() ^= 1;
         return b;
       },
       false, "InvaluePkt from 127.0.0.1,len=16"},
      {"compressed, declared length 0",
       [](PacketClient& c) {
         FrameOptions o;
         // Mode 3 is enciphered (1) and compressed (2) together.
         o.raw_mode = 3;
         return c.Frame(3, 0, Compressed(0, 10), o);
       },
       false, "InvaluePkt"},
      {"compressed, declared length mismatched",
       [](PacketClient& c) {
         FrameOptions o;
         o.raw_mode = 3;
         // Declares 50 bytes while the stream unpacks to 40; the session closes on any such
         // difference, whereas 40 against 40 is answered.
         return c.Frame(3, 0, Compressed(50, 40), o);
       },
       false, "InvaluePkt"},
      {"compressed, declared length right",
       [](PacketClient& c) {
         FrameOptions o;
         o.raw_mode = 3;
         return c.Frame(3, 0, Compressed(40, 40), o);
       },
       true},
      {"piece of 1536 bytes",
       [&](PacketClient& c) {
         FrameOptions o;
         o.parts = true;
         // 1536 is the longest piece accepted. The 1600-byte body does not fit in one, so the
         // packet really travels in several.
         o.part_len = 1536;
         return c.Frame(3, 0, big, o);
       },
       true},
      {"piece of 1537 bytes",
       [&](PacketClient& c) {
         FrameOptions o;
         o.parts = true;
         o.part_len = 1537;
         return c.Frame(3, 0, big, o);
       },
       false, "nPartLen=1537"},
      {"zero piece cancels",
       [&](PacketClient&) {
         // 3000 bytes are announced, 1000 arrive, then a piece length of 0 drops the packet. The
         // server must be ready for a new header right after it.
         auto b = Join(MsgHeaderBytes(3000, 1, 1, 3, 0), U32Bytes(1000));
         b.resize(b.size() + 1000, 9);
         return Join(b, U32Bytes(0));
       },
       true},
      {"piece past the packet's end",
       [](PacketClient&) {
         // A piece of 200 bytes cannot belong to a packet of 100, although 200 is well under the
         // piece limit.
         auto b = Join(MsgHeaderBytes(100, 1, 1, 3, 0), U32Bytes(200));
         b.resize(b.size() + 200, 9);
         return b;
       },
       false, "RecvSkb11 error,msglen=100"},
      {"plain keep-alive", [](PacketClient&) { return MsgHeaderBytes(0, 0, 0, 3, 0); }, false,
       "recv not crypt packet,127.0.0.1"},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacketClient client;
    Greet(client);
    if (c.logged_in) WithSession([](DsConnect& s) { s.ConnectionType = kConnUser; });
    // The keep-alive behind the case's bytes shows whether the server still finds the next header;
    // a cancelled packet has no answer of its own to check.
    std::vector<uint8_t> bytes = Join(c.bytes(client), client.Frame(3, 0, {}));
    if (c.split_at > 0) {
      ASSERT_TRUE(client.SendRaw(std::span(bytes).first(c.split_at)));
      SleepMs(50);  // lets the server read the first part alone
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.split_at));
    }
    // The result is not checked, because the server may close the connection while the bytes are
    // still being written.
    client.SendRaw(bytes);
    if (c.answered) {
      ReceivedPacket a;
      ASSERT_TRUE(client.Read(&a));
      EXPECT_EQ(a.cmd, 4);
      EXPECT_GT(client.KeepAlive(), 0);
    } else {
      EXPECT_TRUE(client.WaitClosed());
      EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
    }
    const std::string log = NewLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    ExpectServed();
  }
}

TEST_F(EngineTest, PeerClosingMidPacketIsClosedAndLoggedOut) {
  Start();
  PacketClient client;
  Greet(client);
  // The session is made a user by setting its field directly, so the online count is raised by
  // hand here; the logout has to bring it from 1 back to 0.
  engine_.CountOnline(&ServiceConfig::users_online, 1);
  WithSession([](DsConnect& s) {
    s.ConnectionType = kConnUser;
    s.m_Identity.session_id = 77;
  });
  auto half = client.Frame(3, 0, std::vector<uint8_t>(500, 1));
  // With half a frame sent the server is left waiting for the rest, and the end of the connection
  // must still run the full logout.
  half.resize(half.size() / 2);
  ASSERT_TRUE(client.SendRaw(half));
  client.Close();
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return engine_.m_Settings.Snapshot().config.users_online == 0; }));
}

TEST_F(EngineTest, IdleRulesFollowTheClock) {
  ManualClock& clock = StartOnClock();
  PacketClient silent, named;
  Greet(silent);
  Greet(named);
  WithSession([](DsConnect& s) { s.m_nMachineCode = 0x1234; });  // as after a login request
  ASSERT_EQ(engine_.CountSessions(), 2);

  clock.Advance(10000);
  // Without waiting for the manager thread an unchanged count would prove nothing, as it might not
  // have looked yet.
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 2);  // 10 s is not more than 10 s
  clock.Advance(1);
  EXPECT_TRUE(silent.WaitClosed());
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 1);  // the client with a machine code stays
  // 10000 + 1 + 189999 makes exactly 200000 ms of silence, which is still allowed; the next
  // millisecond closes the session with a machine code.
  clock.Advance(200000 - 10001);
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 1);
  clock.Advance(1);
  EXPECT_TRUE(named.WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
}

TEST_F(EngineTest, SlotCollisionClosesOnlyTheSecondClient) {
  DsEngineConfig config;
  config.client_table_size = 1;  // every socket maps to slot 0
  Start(config);
  PacketClient first, second;
  Greet(first);
  // Connect is used instead of Greet because this client never gets a greeting: the connection is
  // accepted and then closed, as slot 0 is taken.
  ASSERT_TRUE(second.Connect(port_));
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_GT(first.KeepAlive(), 0);
  EXPECT_EQ(engine_.CountSessions(), 1);
}

TEST_F(EngineTest, RestartLeavesNoOldThread) {
  // Counted before the start, so whatever threads the test process already has cancel out in the
  // comparisons below.
  const int baseline = CountThreads();
  Start();
  const int running = CountThreads();
  // Accept, send and manager threads, the settings-restart runner and the
  // receive-and-deal loops.
  EXPECT_EQ(running, baseline + 4 + static_cast<int>(engine_.LoopCount()));
  PacketClient client;
  Greet(client);
  // A second start stops the first engine (closing its clients) and listens again.
  ASSERT_TRUE(engine_.StartService());
  EXPECT_TRUE(client.WaitClosed());
  // An equal count means that the restart neither left an old thread running nor failed to start a
  // new one.
  EXPECT_EQ(CountThreads(), running);
  // Read again because port_ still holds the port of the first start.
  port_ = engine_.ListenPort();
  ExpectServed();
  engine_.StopService(1000);
  EXPECT_EQ(CountThreads(), baseline);
  EXPECT_FALSE(engine_.IsRunning());
  PacketClient late;
  EXPECT_FALSE(late.Connect(port_));
}

TEST_F(EngineTest, StartFailsWhenThePortIsTaken) {
  Start();
  DsCommu second;
  DsEngineConfig config;
  config.listen_port = port_;
  // A short retry pause keeps the failing start from holding up the test.
  config.bind_retry_ms = 10;
  second.Configure(config);
  second.InitClientTable();
  const int before = CountThreads();
  EXPECT_FALSE(second.StartService());
  // A failed start must take down whatever threads it had begun.
  EXPECT_EQ(CountThreads(), before);
  ExpectServed();
}

}  // namespace

namespace {

TEST_F(EngineTest, LogoutLeavesTheSessionMapAndNotifiesAdministrators) {
  ServiceLog service_log;
  service_log.Configure(temp_.File("service.log"), 1);
  engine_.SetServiceLog(&service_log);
  Start();
  PacketClient admin, user;
  Greet(admin);
  WithSession([](DsConnect& s) {
    s.ConnectionType = kConnAdmin;
    // Set before the user is greeted, since WithSession would reach the user's session afterwards.
    s.m_Identity.user_id = 9999;  // the system administrator, logged in
  });
  Greet(user);
  WithSession([&](DsConnect& s) {
    s.SetConnectionType(kConnUser);
    strcpy(s.m_szUserName, "bob");
    s.m_Identity.session_id = 77;
    // The entry ties session id 77 to this socket and connection; the logout must remove it, which
    // the locked count of 0 confirms.
    SessionMapItem item{77, s.m_hSocket, s.m_iConnId};
    ASSERT_TRUE(engine_.SessionMap.Add(&item, true));
  });
  ASSERT_TRUE(user.Send(2, 0));
  EXPECT_TRUE(user.WaitClosed());
  ReceivedPacket notice;
  ASSERT_TRUE(admin.Read(&notice));
  EXPECT_EQ(notice.cmd, 732);
  EXPECT_EQ(notice.mode, 1);
  // The notice is a 32-byte record with the session id in its first 8 bytes and zeros in the other
  // 24.
  ASSERT_EQ(notice.body.size(), 32u);
  EXPECT_EQ(LoadI64(notice.body.data()), 77);
  for (size_t i = 8; i < 32; ++i) EXPECT_EQ(notice.body[i], 0) << i;
  EXPECT_EQ(engine_.SessionMap.LockedCount(), 0);
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.users_online, 0);
  const std::string log = ReadFileText(temp_.File("service.log"));
  EXPECT_NE(log.find("User logout,[user=bob,id=00000000 - 00000000,ip=127.0.0.1], send="), std::string::npos)
      << log;
  // The engine is stopped before the log is taken away: service_log is local to this test, and
  // running engine threads could still write to it.
  engine_.StopService(1000);
  engine_.SetServiceLog(nullptr);
}

TEST_F(EngineTest, TokensExpireAfterTheirLifetime) {
  ManualClock& clock = StartOnClock();
  WsSession token{};
  token.token = 12345;
  // Stamped from the hand-moved clock, so the age is exactly what Advance adds: at 600000 ms the
  // token stays, at 600001 it goes.
  token.created_ms = clock.NowMs();
  ASSERT_TRUE(engine_.m_TokenTable.Add(&token, true));
  clock.Advance(600000);
  TwoManagerRounds();
  EXPECT_EQ(engine_.m_TokenTable.LockedCount(), 1);
  clock.Advance(1);
  EXPECT_TRUE(WaitFor([&] { return engine_.m_TokenTable.LockedCount() == 0; }));
}

}  // namespace

namespace {

TEST_F(EngineTest, MarksConnectedUsersOnline) {
  Start();
  PacketClient user;
  Greet(user);
  // The session id alone makes the match; no login is set up for this client.
  WithSession([](DsConnect& s) { s.m_Identity.session_id = 55; });
  std::vector<uint8_t> items(3 * kUserRecSize, 0);
  // Each record starts with its id. Against the connected session 55, the record with 54 stays 0
  // and the first one with 55 becomes 1.
  StoreI32(items.data(), 54);
  StoreI32(items.data() + kUserRecSize, 55);
  StoreI32(items.data() + 2 * kUserRecSize, 55);
  engine_.MarkOnlineUsers(items.data(), 3);
  EXPECT_EQ(items[kUserRecOnlineOffset], 0);
  EXPECT_EQ(items[kUserRecSize + kUserRecOnlineOffset], 1);
  EXPECT_EQ(items[2 * kUserRecSize + kUserRecOnlineOffset], 0);  // the first match only
}

TEST(CheckinAreas, ClearFreesEveryPolygon) {
  DsCommu engine;
  for (int64_t id : {3, 1, 2}) {
    CheckinArea area{};
    area.site_id = id;
    // Nothing in this test deletes the polygon: it belongs to the table's entry, and
    // ClearCheckinAreas is what frees it.
    area.polygon = new DPolygon;
    const int32_t square[] = {0, 0, 10, 0, 10, 10, 0, 10};
    // The count is in points, not numbers: eight values make four corners.
    area.polygon->SetPoints(square, 4);
    ASSERT_TRUE(engine.CheckinAreaTable.Add(&area, true));
  }
  engine.ClearCheckinAreas();
  EXPECT_EQ(engine.CheckinAreaTable.count(), 0);
}

}  // namespace

namespace {

TEST_F(EngineTest, ClientBeforeLoginCannotMakeTheServerHoldMuch) {
  Start();
  PacketClient client;
  Greet(client);
  // A database request is outstanding: nothing is dealt, everything queues.
  WithSession([](DsConnect& s) { s.m_iWaitEventID = static_cast<int32_t>(0x80000001u); });
  const std::vector<uint8_t> body(60000, 3);
  // Each packet stays under the 65536-byte limit before login, so it is their sum that counts:
  // five already make 300000 bytes, over the 0x40000 (262144) that may be held.
  for (int i = 0; i < 8; ++i) {
    // Sending may fail once the server has closed the connection, and that ends the loop without
    // failing the test.
    if (!client.Send(3, 0, body)) break;
  }
  ASSERT_TRUE(WaitFor([&] { return NewLogText().find("queued bytes") != std::string::npos; }));
  WithSession([](DsConnect& s) {
    EXPECT_LE(s.m_nRecvHeld, 0x40000);
    // What the database worker does when it has answered.
    s.m_iWaitEventID = 0;
    // Clearing the wait is not enough; the session has to be announced again for a loop to pick it
    // up, and then the close goes through.
    s.AnnounceDeal(*s.m_pCommu);
  });
  EXPECT_TRUE(client.WaitClosed());
  ExpectServed();
}

}  // namespace

namespace {

TEST_F(EngineTest, AnswersPastTheEventListCapAreAllSent) {
  Start();
  PacketClient client;
  Greet(client);
  // More answers in one go than the event list may hold entries: none is lost.
  constexpr int kAnswers = 3 * static_cast<int>(DM_CLIENT_HASH_SIZE);
  WithSession([](DsConnect& s) {
    // A logged-in user is not held to the smaller queue cap that applies before login.
    MarkUser(s);
    for (int i = 0; i < kAnswers; ++i) ASSERT_EQ(s.SendCmd(1, 900, i, 0, nullptr), 0);
  });
  for (int i = 0; i < kAnswers; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(client.Read(&a)) << i;
    ASSERT_EQ(a.cmd, 900);
    // The value carries the sending order, so a lost, doubled or swapped answer shows at the first
    // wrong number.
    ASSERT_EQ(a.value, static_cast<uint32_t>(i));
  }
  EXPECT_GT(client.KeepAlive(), 0);
}

TEST_F(EngineTest, OneAnswerOfAnySizeTheProtocolAllowsReachesAReader) {
  Start();
  PacketClient client;
  Greet(client);
  std::vector<uint8_t> body(65 << 20);
  // The first byte of each 4096-byte block holds the block's number, modulo 256, so a block that
  // is lost or moved shows up in the comparison.
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<uint8_t>(i >> 12);
  WithSession([&](DsConnect& s) {
    MarkUser(s);
    EXPECT_EQ(s.SendCmd(0, 901, 1, static_cast<int>(body.size()), body.data()), 0);
  });
  ReceivedPacket a;
  ASSERT_TRUE(client.Read(&a, 60000));
  EXPECT_EQ(a.cmd, 901);
  EXPECT_TRUE(a.body == body);
  EXPECT_GT(client.KeepAlive(), 0);
}

TEST_F(EngineTest, EmptyPacketsInPiecesEndWithTheirHeader) {
  Start();
  PacketClient client;
  Greet(client);
  // Received: an empty packet marked as travelling in pieces (a new greeting
  // asked for), directly followed by a keep-alive.
  std::vector<uint8_t> bytes = MsgHeaderBytes(0, 0, 1, 1, 0);
  ASSERT_TRUE(client.SendRaw(bytes));
  ReceivedPacket g;
  ASSERT_TRUE(client.ReadGreeting(&g));
  EXPECT_GT(client.KeepAlive(), 0);
  // Sent: an empty answer in pieces is its header alone (no zero length that
  // would read as a cancel), and the next answer follows right after it.
  WithSession([](DsConnect& s) {
    s.SendCmd(0, 1, 902, 5, 0, nullptr, 0);
    s.SendCmd(0, 0, 903, 6, 0, nullptr, 0);
  });
  // Room for two 12-byte headers. They are read straight from the socket to see the exact bytes on
  // the wire.
  std::vector<uint8_t> raw(24);
  size_t got = 0;
  while (got < raw.size()) {
    // A stream may deliver the two headers in parts, so reading goes on until all 24 bytes are
    // there.
    ssize_t n = recv(client.fd(), raw.data() + got, raw.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(LoadI32(raw.data()), 0);
  EXPECT_EQ(raw[5], 1);
  EXPECT_EQ(LoadU16(raw.data() + 6), 902);
  EXPECT_EQ(LoadI32(raw.data() + 12), 0);
  // The second header starts at 12 and has its command 6 bytes in. Had a zero piece length
  // followed the first header, everything would sit 4 bytes later and this check would fail.
  EXPECT_EQ(LoadU16(raw.data() + 18), 903);
  EXPECT_GT(client.KeepAlive(), 0);
}

}  // namespace
