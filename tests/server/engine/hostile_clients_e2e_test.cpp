// Clients that try to make the server hold memory, slots or descriptors, or
// hold its deal loops: each attack runs over loopback with small limits,
// and a well-behaved client is served throughout.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/engine_fixture.h"
#include "tests/support/processes/session_memory.h"

namespace {

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& one, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// The most a session's queue held, sampled under its slot lock.
struct QueuePeak {
  int64_t send = 0;
  int64_t recv = 0;
};

// A client that piles up answers and reads none is held back past its cap
// (it is read and dealt no more), then ended once its queue has stood still
// for the stall time; one that reads a little meanwhile is not.
TEST_F(EngineTest, UnreadAnswersHoldTheClientBackThenEndItWhenItsQueueStandsStill) {
  DsEngineConfig config;
  config.max_send_queued_before_login = 8192;
  config.max_send_queued = 65536;
  config.clock = &manual_clock_;
  config.manager_interval_ms = 5;
  Start(config);
  PacketClient good;
  Greet(good);
  WithSession(MarkLoginRequest);
  for (bool logged_in : {false, true}) {
    SCOPED_TRACE(logged_in ? "logged in" : "before login");
    const int64_t cap = logged_in ? config.max_send_queued : config.max_send_queued_before_login;
    PacketClient reader_less, slow;
    int32_t slots[2];
    for (int k = 0; k < 2; ++k) {
      PacketClient& c = k == 0 ? reader_less : slow;
      ASSERT_TRUE(c.Connect(port_, 4096));
      ReceivedPacket g;
      ASSERT_TRUE(c.ReadGreeting(&g));
      slots[k] = LoadI32(g.body.data() + 12);
      WithSessionAt(slots[k], logged_in ? MarkUser : MarkLoginRequest);
    }
    int64_t peak = 0;
    for (int k = 0; k < 2; ++k) {
      // Bursts of keep-alives, each read and dealt before the next, until
      // the session is held back and reads no more.
      ASSERT_GT(PileUnreadAnswers(engine_, k == 0 ? reader_less : slow, slots[k], INT64_MAX), 0);
      ClientLock s = engine_.LockClient(slots[k]);
      ASSERT_TRUE(s);
      ASSERT_TRUE(s->SendHeld());
      peak = std::max(peak, s->SendBehind());
      s.Unlock();
      // The well-behaved client is answered meanwhile.
      ASSERT_GT(good.KeepAlive(), 0);
    }
    // What waits behind the answer on its way passes the cap by no more
    // than the turn's answers already in hand.
    EXPECT_LE(peak, cap + 200 * 128);
    const std::string log = NewLogText();
    EXPECT_NE(log.find("send queue over " + std::to_string(cap) + " bytes,fd="), std::string::npos) << log;
    EXPECT_NE(log.find("held back until its client reads"), std::string::npos) << log;
    // Nearly the stall time with neither reading: both stay.
    TwoManagerRounds();
    manual_clock_.Advance(config.send_stall_ms - 1000);
    TwoManagerRounds();
    EXPECT_TRUE(engine_.LockClient(slots[0]));
    // The slow one reads until its queue moves; then the stall time passes
    // for the other.
    const auto sent = [&] {
      const ClientLock s = engine_.LockClient(slots[1]);
      return s ? s->m_nBytesSent : -1;
    };
    const int64_t before = sent();
    ReceivedPacket a;
    while (sent() == before) ASSERT_TRUE(slow.Read(&a, 30000));
    TwoManagerRounds();
    manual_clock_.Advance(2000);
    TwoManagerRounds();
    EXPECT_TRUE(reader_less.WaitClosed());
    EXPECT_TRUE(engine_.LockClient(slots[1]));
    EXPECT_NE(NewLogText().find("ended: queue did not move for 31 s"), std::string::npos);
    // Read to the end, the slow one has every answer and is served again.
    for (;;) {
      ClientLock s = engine_.LockClient(slots[1]);
      ASSERT_TRUE(s);
      if (!s->SendHeld() && s->m_recvQueue.empty()) break;
      s.Unlock();
      ASSERT_TRUE(slow.Read(&a, 30000));
    }
    EXPECT_GT(slow.KeepAlive(), 0);
  }
  EXPECT_GT(good.KeepAlive(), 0);
}

TEST_F(EngineTest, NotLoggedInTimeCountsFromTheConnect) {
  ManualClock& clock = StartOnClock();
  PacketClient trickler, good;
  Greet(trickler);
  Greet(good);
  WithSession([](DsConnect& s) { s.m_nMachineCode = 0x1234; });  // as after a login request
  const std::vector<uint8_t> header = trickler.Frame(3, 0, {});
  // A byte every few seconds: each one refreshes the last-receive time, but
  // not the time since the connect.
  for (size_t i = 0; i < 3; ++i) {
    clock.Advance(3000);
    ASSERT_TRUE(trickler.SendRaw(std::span(header).subspan(i, 1)));
    ASSERT_TRUE(WaitFor([&] {
      bool seen = false;
      engine_.ForEachSession([&](DsConnect& s) {
        if (s.m_nMachineCode == 0 && s.m_tLastRecvMs == clock.NowMs()) seen = true;
      });
      return seen;
    }));
  }
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 2);
  clock.Advance(1001);  // 10.001 s after the connect, 1 s after the last byte
  EXPECT_TRUE(trickler.WaitClosed());
  TwoManagerRounds();
  EXPECT_EQ(engine_.CountSessions(), 1);
  EXPECT_GT(good.KeepAlive(), 0);
}

TEST_F(EngineTest, EachAddressHasACapOfSessionsWithoutALoginRequest) {
  DsEngineConfig config;
  config.max_not_logged_in_per_address = 3;
  Start(config);
  PacketClient other_address;
  other_address.source_addr = 0x7F000002;  // 127.0.0.2
  Greet(other_address);
  PacketClient waiting[3];
  for (PacketClient& c : waiting) Greet(c);
  PacketClient refused;
  ASSERT_TRUE(refused.Connect(port_));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_NE(NewLogText().find("127.0.0.1 has 3 sessions without a login request"), std::string::npos);

  // Another address is not touched; neither are the three waiting sessions.
  EXPECT_GT(other_address.KeepAlive(), 0);
  for (PacketClient& c : waiting) EXPECT_GT(c.KeepAlive(), 0);

  // A login request (refused or not) frees its place, and so does a close.
  std::vector<uint8_t> login(72, 0);
  StoreI64(login.data(), 0x55);
  login[12] = '0';
  ASSERT_TRUE(waiting[0].Send(701, 0, login));
  ReceivedPacket answer;
  ASSERT_TRUE(waiting[0].Read(&answer));
  EXPECT_EQ(answer.cmd, 702);
  // The answer may arrive before its turn ended: wait for the slot.
  engine_.ForEachSession([](DsConnect&) {});
  PacketClient admitted;
  Greet(admitted);
  EXPECT_GT(admitted.KeepAlive(), 0);
  waiting[1].Close();
  ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 4; }));
  PacketClient admitted_too;
  Greet(admitted_too);
  PacketClient refused_again;
  ASSERT_TRUE(refused_again.Connect(port_));
  EXPECT_TRUE(refused_again.WaitClosed());
}

int HighestOpenDescriptor() {
  int high = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd != own && fd > high) high = fd;
  }
  closedir(dir);
  return high;
}

TEST_F(EngineTest, AcceptSurvivesRunningOutOfDescriptors) {
  Start();
  PacketClient admin;
  Greet(admin);
  WithSession(MarkLoginRequest);
  // Client sockets made while descriptors are plenty; they connect later.
  constexpr int kClients = 40;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The log is read through a descriptor opened now: there will be none to spare.
  PrintLog(1, "before the descriptors run short");
  const int log_fd = open(temp_.File("debug.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  auto log_has = [&](const char* text) {
    std::string all;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = pread(log_fd, buf, sizeof(buf), at);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return all.find(text) != std::string::npos;
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Room for exactly four sessions: the limit leaves four numbers above the
  // highest open descriptor, every free number is filled, then the four
  // highest fillers are closed (a machine with no gaps below the highest
  // descriptor would otherwise have none to close).
  tight.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 1 + 4);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  for (int i = 0; i < 4 && !fillers.empty(); ++i) {
    close(fillers.back());
    fillers.pop_back();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) {
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  const bool logged = WaitFor([&] { return log_has("accept failed,errno=24"); });
  // The sessions the server has stay and are served; those accepted before
  // the shortage may still be on their way to the session table.
  const bool admin_served = admin.KeepAlive() > 0;
  WaitFor([&] { return engine_.CountSessions() >= 2; });
  const int sessions_while_short = engine_.CountSessions();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) close(fd);
  EXPECT_TRUE(logged);
  EXPECT_TRUE(admin_served);
  EXPECT_GE(sessions_while_short, 2);
  EXPECT_LT(sessions_while_short, kClients + 1);
  // Once descriptors are back the waiting clients are taken in as well.
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == kClients + 1; }, 10000));
  for (int fd : clients) close(fd);
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 1; }));
  ExpectServed();
  EXPECT_GT(admin.KeepAlive(), 0);
  close(log_fd);
}

// A compressed body of plain_len zero bytes (mode 2's form).
std::vector<uint8_t> CompressedZeros(size_t plain_len) {
  std::vector<uint8_t> plain(plain_len, 0);
  uLongf n = compressBound(static_cast<uLong>(plain_len));
  std::vector<uint8_t> out(4 + n);
  StoreI32(out.data(), static_cast<int32_t>(plain_len));
  compress2(out.data() + 4, &n, plain.data(), static_cast<uLong>(plain_len), 1);
  out.resize(4 + n);
  return out;
}

// A session that waits for a database answer: its packets queue, none is dealt.
void HoldForDatabase(DsConnect& s) { s.m_iWaitEventID = static_cast<int32_t>(0x80000001u); }
// What the database worker does when it has answered.
void ReleaseFromDatabase(DsConnect& s) {
  s.m_iWaitEventID = 0;
  s.AnnounceDeal(*s.m_pCommu);
}

// The loop's turn number when it last dealt the session of socket; 0 when
// it has none. Read under the slot lock once the session has nothing left to
// deal: the session is freed when it ends, so no test keeps a pointer to it.
uint64_t LastDealTurn(DsCommu& engine, int32_t socket) {
  const ClientLock s = engine.LockClient(socket);
  return s ? s->m_nDealTurn.load(std::memory_order_acquire) : 0;
}

// What is measured takes no lock of the busy session: the dealing loop would
// take it again at once after each turn, and a test that waited for it could
// read an empty queue although dealing was fair. The turn numbers the loop
// stamps on each session tell how many heavy turns went first.
TEST_F(EngineTest, OneSessionDoesNotHoldTheCommandThread) {
  DsEngineConfig config;
  config.deal_turn_bytes = 1;  // one packet a turn
  config.deal_loops = 1;       // both sessions on one loop, taking turns
  Start(config);
  PacketClient heavy, good;
  const int32_t heavy_slot = GreetMarked(heavy, MarkUser);
  const int32_t good_slot = GreetMarked(good, MarkLoginRequest);
  // Packets that are cheap to send and dear to deal (each inflates to 16 MB),
  // all received before any is dealt (as while a database request waits).
  // The good client's request is held the same way, so that both queues are
  // full when dealing starts and the test does not race the deal loop.
  WithSessionAt(heavy_slot, HoldForDatabase);
  WithSessionAt(good_slot, HoldForDatabase);
  FrameOptions o;
  o.raw_mode = 3;
  const std::vector<uint8_t> bomb = heavy.Frame(3, 0, CompressedZeros(16 << 20), o);
  constexpr int kBombs = 100;
  ASSERT_TRUE(heavy.SendRaw(Repeat(bomb, kBombs)));
  size_t left = 0;
  ASSERT_TRUE(WaitFor([&] {
    WithSessionAt(heavy_slot, [&](DsConnect& s) { left = s.m_recvQueue.size(); });
    return left == kBombs;
  }, 30000)) << left << " bomb " << bomb.size();
  ASSERT_TRUE(good.Send(3, 0));
  ASSERT_TRUE(WaitFor([&] {
    WithSessionAt(good_slot, [&](DsConnect& s) { left = s.m_recvQueue.size(); });
    return left == 1;
  }, 30000));
  // Both answered by the database worker.
  const uint64_t turns_before = engine_.DealTurns(heavy_slot);
  WithSessionAt(heavy_slot, ReleaseFromDatabase);
  WithSessionAt(good_slot, ReleaseFromDatabase);
  // The good client's request waits for a heavy packet or two, not for all
  // of them.
  ReceivedPacket answer;
  ASSERT_TRUE(good.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  // Every turn between the release and the good session's was the heavy
  // session's, one packet each.
  const uint64_t good_turn = LastDealTurn(engine_, good_slot);
  ASSERT_GT(good_turn, turns_before);
  const int64_t heavy_left = kBombs - static_cast<int64_t>(good_turn - turns_before - 1);
  EXPECT_GT(heavy_left, kBombs / 4);
  // Every heavy packet is still dealt, in order.
  for (int i = 0; i < kBombs; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(heavy.Read(&a, 60000)) << i;
    EXPECT_EQ(a.cmd, 4);
  }
}

// One packet that inflates far is inflated a turn's worth at a time: another
// session's request is dealt while it inflates, not after.
TEST_F(EngineTest, OnePacketInflatingFarIsSpreadOverManyTurns) {
  DsEngineConfig config;
  config.deal_turn_bytes = 1 << 20;
  config.deal_loops = 1;  // both sessions on one loop, taking turns
  Start(config);
  PacketClient heavy, good;
  const int32_t heavy_slot = GreetMarked(heavy, MarkUser);
  const int32_t good_slot = GreetMarked(good, MarkLoginRequest);
  // Both packets are queued before either is dealt (as while a database
  // request waits), so the test does not race the deal loop.
  WithSessionAt(heavy_slot, HoldForDatabase);
  WithSessionAt(good_slot, HoldForDatabase);
  FrameOptions o;
  o.raw_mode = 3;
  constexpr size_t kPlain = size_t{64} << 20;
  ASSERT_TRUE(heavy.SendRaw(heavy.Frame(3, 0, CompressedZeros(kPlain), o)));
  ASSERT_TRUE(good.Send(3, 0));
  for (int32_t slot : {heavy_slot, good_slot}) {
    ASSERT_TRUE(WaitFor([&] {
      bool complete = false;
      WithSessionAt(slot, [&](DsConnect& s) {
        complete = s.m_recvQueue.size() == 1 && s.m_recvQueue.front()->state == 1;
      });
      return complete;
    }, 30000));
  }
  const uint64_t turns_before = engine_.DealTurns(heavy_slot);
  WithSessionAt(heavy_slot, ReleaseFromDatabase);
  WithSessionAt(good_slot, ReleaseFromDatabase);
  ReceivedPacket answer;
  ASSERT_TRUE(good.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  ASSERT_TRUE(heavy.Read(&answer, 60000));
  EXPECT_EQ(answer.cmd, 4);
  const uint64_t heavy_last = LastDealTurn(engine_, heavy_slot);
  const uint64_t good_turn = LastDealTurn(engine_, good_slot);
  // The good request came between the heavy packet's first and last turns,
  // and the heavy packet took about one turn per MB of what it inflated to.
  EXPECT_LT(good_turn, heavy_last);
  EXPECT_GE(heavy_last - turns_before, uint64_t{32});
  // What it held for inflating is given back.
  WithSessionAt(heavy_slot, [&](DsConnect& s) { EXPECT_LT(s.m_nRecvHeld, int64_t{1} << 20); });
}

// A session whose database request is answered while its client's next
// packet waits in the socket is announced by the answer and by the receive
// path at once: it still has one place on its deal list, one turn a round.
TEST_F(EngineTest, ASessionAnnouncedTwiceStillTakesOneTurnARound) {
  DsEngineConfig config;
  config.deal_turn_bytes = 1;  // one packet a turn
  config.deal_loops = 1;       // both sessions on one loop, taking turns
  Start(config);
  PacketClient busy, other;
  const int32_t busy_slot = GreetMarked(busy, MarkUser);
  const int32_t other_slot = GreetMarked(other, MarkUser);
  // Both sessions wait for a database answer while their packets queue.
  WithSessionAt(busy_slot, HoldForDatabase);
  WithSessionAt(other_slot, HoldForDatabase);
  constexpr int kOther = 10;
  constexpr int kBusy = 3 * kOther;
  const std::vector<uint8_t> keep_alive = busy.Frame(3, 0, {});
  ASSERT_TRUE(busy.SendRaw(Repeat(keep_alive, kBusy)));
  ASSERT_TRUE(other.SendRaw(Repeat(other.Frame(3, 0, {}), kOther)));
  const auto queued = [&](int32_t slot) {
    size_t n = 0;
    WithSessionAt(slot, [&](DsConnect& s) { n = s.m_recvQueue.size(); });
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return queued(busy_slot) == kBusy && queued(other_slot) == kOther; }, 30000));
  uint64_t turns_before = 0;
  WithSessionAt(busy_slot, [&](DsConnect& s) {
    // One more packet of the busy client waits in the socket: the loop reads
    // it as soon as it has the slot, right after the answer.
    ASSERT_TRUE(busy.SendRaw(keep_alive));
    ASSERT_TRUE(WaitFor([&] {
      int unread = 0;
      return ioctl(s.m_hSocket, FIONREAD, &unread) == 0 && unread >= static_cast<int>(keep_alive.size());
    }));
    turns_before = engine_.DealTurns(busy_slot);
    WithSessionAt(other_slot, ReleaseFromDatabase);
    ReleaseFromDatabase(s);
  });
  for (int i = 0; i < kOther; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(other.Read(&a, 30000)) << i;
    EXPECT_EQ(a.cmd, 4);
  }
  // Turns went by turns: each of the other session's packets waited for one
  // busy turn, not two.
  const uint64_t other_last = LastDealTurn(engine_, other_slot) - turns_before;
  EXPECT_LE(other_last, static_cast<uint64_t>(2 * kOther));
  for (int i = 0; i < kBusy + 1; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(busy.Read(&a, 30000)) << i;
    EXPECT_EQ(a.cmd, 4);
  }
}

TEST_F(EngineTest, ReceiveMemoryOfAllSessionsHasABudget) {
  DsEngineConfig config;
  config.max_recv_total = 1 << 20;
  config.admin_room_percent = 0;  // users may fill all of it here
  Start(config);
  PacketClient good;
  Greet(good);
  WithSession(MarkLoginRequest);
  // Two sessions each start a packet of 800 KB and feed it: together they
  // would pass the budget, so one of them waits, read no further, until the
  // other's packet is whole and dealt; neither is ended.
  PacketClient a, b;
  Greet(a);
  WithSession(MarkUser);
  Greet(b);
  WithSession(MarkUser);
  const std::vector<uint8_t> packet_a = a.Frame(3, 0, std::vector<uint8_t>(800 << 10, 7));
  const std::vector<uint8_t> packet_b = b.Frame(3, 0, std::vector<uint8_t>(800 << 10, 7));
  constexpr size_t kChunk = 100 << 10;
  int64_t peak = 0;
  for (size_t at = 0; at < packet_a.size(); at += kChunk) {
    const size_t n = std::min(kChunk, packet_a.size() - at);
    ASSERT_TRUE(a.SendRaw(std::span(packet_a).subspan(at, n)));
    ASSERT_TRUE(b.SendRaw(std::span(packet_b).subspan(at, n)));
    WaitFor([&] { return engine_.RecvHeldTotal() >= static_cast<int64_t>(at + n); }, 500);
    peak = std::max(peak, engine_.RecvHeldTotal());
    EXPECT_GT(good.KeepAlive(), 0);
  }
  ReceivedPacket answer;
  ASSERT_TRUE(a.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  ASSERT_TRUE(b.Read(&answer, 30000));
  EXPECT_EQ(answer.cmd, 4);
  EXPECT_EQ(engine_.CountSessions(), 3);
  // The budget, and for the one waiting what it read when it was held.
  const std::string log = NewLogText();
  EXPECT_LE(peak, config.max_recv_total + 3 * 16384 + (64 << 10) + 4096) << log;
  EXPECT_NE(log.find("held back until the receive budget has room"), std::string::npos);
  EXPECT_GT(good.KeepAlive(), 0);
}

}  // namespace
