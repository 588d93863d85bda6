// Several receive-and-deal loops over loopback: every session's answers keep
// the order of its requests, a burst of requests past what the old event
// lists held loses none, and answers to a client that stops reading wait for
// the send thread and then all arrive, in order. A turn's answers leave
// together at its end: a pipelined burst keeps its order and stays within
// the queue caps, and answers made before a close in the same turn arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/processes/engine_fixture.h"

namespace {

constexpr uint16_t kTileRequest = 281;  // answered by 282 with the request in front
constexpr uint16_t kTileAnswer = 282;
constexpr size_t kTileRequestSize = 16;

// A logged-in user that may read tiles: the engine answers its tile requests
// itself (no map service runs, so each answer is the request alone).
void MarkMapUser(DsConnect& s) {
  MarkUser(s);
  s.m_nMapPermission = 1;
}

// A tile request numbered by client and seq, which its answer repeats.
std::vector<uint8_t> NumberedRequest(const PacketClient& client, uint16_t client_no, uint32_t seq) {
  uint8_t body[kTileRequestSize] = {};
  StoreU16(body, client_no);
  StoreU32(body + 4, seq);
  return client.Frame(kTileRequest, 0, body);
}

// Reads count answers and checks that they are client_no's, numbered from 0
// up without a gap. The first failure, or the empty text.
std::string ReadNumberedAnswers(PacketClient& client, uint16_t client_no, uint32_t count) {
  for (uint32_t seq = 0; seq < count; ++seq) {
    ReceivedPacket a;
    if (!client.Read(&a, 30000)) return "client " + std::to_string(client_no) + ": no answer " + std::to_string(seq);
    if (a.cmd != kTileAnswer || a.body.size() < kTileRequestSize || LoadU16(a.body.data()) != client_no ||
        LoadU32(a.body.data() + 4) != seq) {
      return "client " + std::to_string(client_no) + ": answer " + std::to_string(seq) + " out of order (cmd " +
             std::to_string(a.cmd) + ", seq " +
             std::to_string(a.body.size() >= 8 ? LoadU32(a.body.data() + 4) : 0xFFFFFFFFu) + ")";
    }
  }
  return {};
}

class DealLoopsTest : public EngineTest {
 protected:
  // n greeted map users on an engine with loops loops, spread over all of them.
  void StartWithClients(uint32_t loops, size_t n) {
    DsEngineConfig config;
    config.deal_loops = loops;
    Start(config);
    ASSERT_EQ(engine_.LoopCount(), loops);
    clients_.resize(n);
    std::set<int32_t> loops_used;
    for (size_t i = 0; i < n; ++i) {
      // Client and server sockets share this process's descriptors, so the
      // server's would all be even: a spare descriptor every other client
      // moves them onto every loop.
      if (i % 2 == 1) spare_fds_.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      auto& client = clients_[i];
      client = std::make_unique<PacketClient>();
      Greet(*client);
      WithSession(MarkMapUser);
      // A slot is the socket number here, and a socket's loop is socket % loops.
      loops_used.insert(slot_ % static_cast<int32_t>(loops));
    }
    if (n >= loops) {
      ASSERT_EQ(loops_used.size(), loops);
    }
  }
  void TearDown() override {
    EngineTest::TearDown();
    for (int fd : spare_fds_) close(fd);
  }
  std::vector<std::unique_ptr<PacketClient>> clients_;
  std::vector<int> spare_fds_;
};

// Four client threads, each with its own sessions, send numbered requests in
// rounds (so that every loop deals several sessions at once, their packets
// interleaved), then read: every session's answers come in its order.
TEST_F(DealLoopsTest, EachSessionKeepsItsOrderAcrossLoops) {
  constexpr uint32_t kLoops = 4;  // and as many client threads
  constexpr size_t kSessions = 64;
  constexpr uint32_t kRounds = 10, kPerRound = 20;
  StartWithClients(kLoops, kSessions);
  std::vector<std::string> failures(kLoops);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kLoops; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        for (size_t i = t; i < kSessions; i += kLoops) {
          std::vector<uint8_t> bytes;
          for (uint32_t k = 0; k < kPerRound; ++k) {
            const std::vector<uint8_t> one = NumberedRequest(*clients_[i], static_cast<uint16_t>(i), round * kPerRound + k);
            bytes.insert(bytes.end(), one.begin(), one.end());
          }
          if (!clients_[i]->SendRaw(bytes)) {
            failures[t] = "client " + std::to_string(i) + ": send failed";
            return;
          }
        }
      }
      for (size_t i = t; i < kSessions && failures[t].empty(); i += kLoops) {
        failures[t] = ReadNumberedAnswers(*clients_[i], static_cast<uint16_t>(i), kRounds * kPerRound);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  for (auto& client : clients_) EXPECT_GT(client->KeepAlive(), 0);
}

// More requests in flight at once than the event lists once held entries
// (16,382, twice the client table): each is answered, in its session's order.
TEST_F(DealLoopsTest, NoAnswerLostInABurstPastTheOldListCap) {
  constexpr size_t kSessions = 120;
  constexpr uint32_t kEach = 150;
  static_assert(kSessions * kEach > 2 * DM_CLIENT_HASH_SIZE);
  StartWithClients(4, kSessions);
  for (size_t i = 0; i < kSessions; ++i) {
    std::vector<uint8_t> bytes;
    for (uint32_t seq = 0; seq < kEach; ++seq) {
      const std::vector<uint8_t> one = NumberedRequest(*clients_[i], static_cast<uint16_t>(i), seq);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(clients_[i]->SendRaw(bytes)) << i;
  }
  for (size_t i = 0; i < kSessions; ++i) {
    ASSERT_EQ(ReadNumberedAnswers(*clients_[i], static_cast<uint16_t>(i), kEach), "");
  }
}

// A client that stops reading: the answers its socket cannot take wait in the
// session's queue for the send thread; an answer made meanwhile by the loop
// queues behind them rather than being written past them; once the client
// reads again everything arrives, in order, and the queue empties.
TEST_F(DealLoopsTest, AnswersThatWouldBlockWaitForTheSendThreadInOrder) {
  StartWithClients(2, 1);
  PacketClient& client = *clients_[0];
  PacketClient slow;
  ASSERT_TRUE(slow.Connect(port_, 4096));
  ReceivedPacket greeting;
  ASSERT_TRUE(slow.ReadGreeting(&greeting));
  const int32_t slow_slot = LoadI32(greeting.body.data() + 12);
  WithSessionAt(slow_slot, MarkMapUser);
  // Far more than the two socket buffers hold, made in one go by this thread
  // (as a worker answers) while the client reads nothing.
  constexpr int kAnswers = 6000;
  constexpr size_t kBody = 2000;
  WithSessionAt(slow_slot, [&](DsConnect& s) {
    std::vector<uint8_t> body(kBody);
    for (int i = 0; i < kAnswers; ++i) {
      StoreI32(body.data(), i);
      body.back() = static_cast<uint8_t>(i);
      ASSERT_EQ(s.SendCmd(1, 900, i, static_cast<int>(body.size()), body.data()), 0) << i;
    }
    EXPECT_FALSE(s.m_sendQueue.empty());
  });
  // Another session is served meanwhile.
  EXPECT_GT(client.KeepAlive(), 0);
  ASSERT_TRUE(slow.SendRaw(NumberedRequest(slow, 7, 0)));
  // The loop has dealt the request: its answer is in the queue, not on the wire.
  ASSERT_TRUE(WaitFor([&] {
    bool queued = false;
    WithSessionAt(slow_slot, [&](DsConnect& s) {
      for (const auto& node : s.m_sendQueue) queued = queued || node->Cmd() == kTileAnswer;
    });
    return queued;
  }, 30000));
  for (int i = 0; i < kAnswers; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(slow.Read(&a, 30000)) << i;
    ASSERT_EQ(a.cmd, 900) << i;
    ASSERT_EQ(a.value, static_cast<uint32_t>(i));
    ASSERT_EQ(a.body.size(), kBody);
    ASSERT_EQ(LoadI32(a.body.data()), i);
    ASSERT_EQ(a.body.back(), static_cast<uint8_t>(i));
  }
  ASSERT_EQ(ReadNumberedAnswers(slow, 7, 1), "");
  EXPECT_GT(slow.KeepAlive(), 0);
  WithSessionAt(slow_slot, [](DsConnect& s) {
    EXPECT_TRUE(s.m_sendQueue.empty());
    EXPECT_EQ(s.m_nSendQueued, 0);
  });
}

// A client not yet logged in pipelines far more keep-alives than the queue
// cap before a login holds answers (64 KiB): the turn's answers leave in
// gathered writes as they grow, so none is refused and all arrive in order.
TEST_F(DealLoopsTest, PipelinedBurstBeforeLoginStaysWithinTheQueueCap) {
  StartWithClients(2, 0);
  PacketClient client;
  Greet(client);
  constexpr int kRequests = 1000;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kRequests; ++i) {
    const std::vector<uint8_t> one = client.Frame(kCmdKeepAlive, 0, {});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(client.SendRaw(bytes));
  for (int i = 0; i < kRequests; ++i) {
    ReceivedPacket a;
    ASSERT_TRUE(client.Read(&a, 30000)) << i;
    ASSERT_EQ(a.cmd, kCmdTime) << i;
    ASSERT_TRUE(a.digest_ok) << i;
  }
  WithSession([](DsConnect& s) {
    EXPECT_FALSE(s.m_bSendOverflow);
    EXPECT_FALSE(s.m_bTurnHoldsSend);
    EXPECT_TRUE(s.m_sendQueue.empty());
  });
  EXPECT_GT(client.KeepAlive(), 0);
}

// Requests and a logout in one write: the answers the turn made before the
// logout closed the session still reach the client, in order, then the end.
TEST_F(DealLoopsTest, AnswersMadeBeforeACloseInTheSameTurnArrive) {
  StartWithClients(2, 1);
  PacketClient& client = *clients_[0];
  constexpr uint32_t kRequests = 20;
  std::vector<uint8_t> bytes;
  for (uint32_t seq = 0; seq < kRequests; ++seq) {
    const std::vector<uint8_t> one = NumberedRequest(client, 3, seq);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const std::vector<uint8_t> logout = client.Frame(kCmdClosed, 0, {});
  bytes.insert(bytes.end(), logout.begin(), logout.end());
  ASSERT_TRUE(client.SendRaw(bytes));
  ASSERT_EQ(ReadNumberedAnswers(client, 3, kRequests), "");
  EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
