// Command routing over loopback: who may send what, at which length, and what
// the session does with it (hand it to the workers, close, or stay silent);
// chunked uploads and downloads of transfer files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "server/session/transfer_file.h"
#include "tests/support/clients/racing_appends.h"
#include "tests/support/processes/session_fixture.h"

namespace {

enum class State { kNone, kAnonymous, kAnonymousNoMap, kUser };
enum class Outcome { kPosted, kClosed, kSilent, kAnswered };

class RouteTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    worker_.AddUser("alice", 501);
    Start(true);
  }
  // A greeted client in the given state, its login answers read.
  void Enter(PacketClient& c, State state) {
    Greet(c);
    if (state == State::kNone) return;
    LoginOptions o;
    if (state == State::kUser) {
      o.name = "alice";
      o.password_digest = "X";
    }
    engine_.m_Settings.Write([&](SettingsValues& v) { v.config.anonymous_allowed = state == State::kAnonymousNoMap ? 0 : 1; });
    engine_.m_Settings.Write([&](SettingsValues& v) { v.config.user_ds_share_layer = state == State::kAnonymousNoMap ? 2 : 0; });
    ReceivedPacket a = Login(c, o);
    ASSERT_EQ(a.cmd, 702);
    ASSERT_EQ(static_cast<int32_t>(a.value), state == State::kUser ? 1 : 0);
    ReceivedPacket info;
    ASSERT_TRUE(c.Read(&info));
    ASSERT_EQ(info.cmd, 714);
    engine_.m_Settings.Write([&](SettingsValues& v) { v.config.user_ds_share_layer = 0; });
  }
  std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
  }
  // Sends a finish for data and reads its answer.
  ReceivedPacket Finish(PacketClient& c, uint16_t cmd, uint32_t value, std::span<const uint8_t> data,
                        int32_t check_xor = 0) {
    std::vector<uint8_t> finish(16, 0);
    StoreI32(finish.data(), static_cast<int32_t>(data.size()));
    StoreI32(finish.data() + 4, TransferCheck(data) ^ check_xor);
    ReceivedPacket a;
    EXPECT_TRUE(c.Send(cmd, value, finish));
    EXPECT_TRUE(c.Read(&a));
    return a;
  }
  // Sends one chunk and returns the value of its answer.
  int32_t Chunk(PacketClient& c, uint16_t cmd, int64_t offset, std::span<const uint8_t> chunk) {
    ReceivedPacket a;
    if (!c.Send(cmd, static_cast<uint32_t>(offset), chunk) || !c.Read(&a) || a.cmd != cmd + 1) return 0;
    return static_cast<int32_t>(a.value);
  }
  // Ends c's session and waits until the server has closed it.
  void Hangup(PacketClient& c) {
    c.Close();
    ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
  }
};

constexpr int64_t kAlice = 501;

TEST_F(RouteTest, Table) {
  struct Case {
    State state;
    uint16_t cmd;
    int32_t length;
    Outcome outcome;
    uint16_t answer = 0;  // kAnswered: the command that comes back
  };
  using S = State;
  using O = Outcome;
  const Case cases[] = {
      {S::kNone, 23, 8, O::kClosed},
      {S::kAnonymous, 23, 8, O::kClosed},
      {S::kUser, 23, 8, O::kPosted},
      {S::kUser, 337, 132, O::kClosed},
      {S::kUser, 337, 133, O::kPosted},
      {S::kUser, 263, 31, O::kClosed},
      {S::kUser, 263, 32, O::kPosted},
      {S::kUser, 359, 47, O::kClosed},
      {S::kUser, 647, 32, O::kPosted},
      {S::kUser, 717, 15, O::kClosed},
      {S::kUser, 449, 0, O::kPosted},
      {S::kNone, 449, 0, O::kClosed},
      {S::kNone, 805, 0, O::kSilent},
      {S::kAnonymous, 805, 0, O::kPosted},
      {S::kUser, 759, 0, O::kSilent},  // "UserDsShareLayer" 0: nobody
      {S::kNone, 753, 10, O::kClosed},
      {S::kNone, 837, 1088, O::kClosed},
      {S::kAnonymousNoMap, 837, 1088, O::kClosed},
      {S::kAnonymous, 837, 1087, O::kClosed},
      {S::kNone, 281, 16, O::kSilent},
      {S::kAnonymousNoMap, 281, 16, O::kSilent},
      {S::kAnonymous, 281, 16, O::kAnswered, 282},
      {S::kAnonymous, 281, 15, O::kSilent},  // short map requests keep the session
      {S::kAnonymous, 709, 35, O::kSilent},
      {S::kAnonymous, 711, 0, O::kSilent},
      {S::kAnonymous, 709, 36, O::kAnswered, 710},
      {S::kAnonymous, 711, 36, O::kAnswered, 712},
      {S::kNone, 715, 8, O::kSilent},
      {S::kAnonymous, 715, 0, O::kSilent},
      {S::kAnonymous, 715, 8, O::kAnswered, 716},
      {S::kNone, 871, 4, O::kAnswered, 872},
      {S::kNone, 267, 12, O::kAnswered, 268},
      {S::kNone, 267, 11, O::kClosed},
      {S::kUser, 999, 0, O::kSilent},  // not a command: logged, kept
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "cmd " << k.cmd << " len " << k.length << " state "
                                    << static_cast<int>(k.state));
    PacketClient c;
    Enter(c, k.state);
    const size_t before = worker_.Requests().size();
    ASSERT_TRUE(c.Send(k.cmd, 5, std::vector<uint8_t>(static_cast<size_t>(k.length), 1)));
    ReceivedPacket a;
    switch (k.outcome) {
      case O::kClosed:
        EXPECT_TRUE(c.WaitClosed());
        break;
      case O::kPosted:
        ASSERT_TRUE(c.Read(&a));
        EXPECT_EQ(a.cmd, k.cmd + 1);
        EXPECT_EQ(a.value, 5u);
        ASSERT_TRUE(worker_.WaitRequests(before + 1));
        EXPECT_EQ(worker_.Requests().back().cmd, k.cmd);
        EXPECT_EQ(worker_.Requests().back().body.size(), static_cast<size_t>(k.length));
        break;
      case O::kSilent:
        // The next answer is the keep-alive's: nothing came before it.
        EXPECT_GT(c.KeepAlive(), 0);
        EXPECT_EQ(worker_.Requests().size(), before);
        break;
      case O::kAnswered:
        ASSERT_TRUE(c.Read(&a));
        EXPECT_EQ(a.cmd, k.answer);
        EXPECT_GT(c.KeepAlive(), 0);
        break;
    }
  }
}

TEST_F(RouteTest, MapSourceRequestIsCapped) {
  PacketClient c;
  Enter(c, State::kAnonymous);
  ASSERT_TRUE(c.Send(715, 0, std::vector<uint8_t>(4 * 1001, 0)));
  ReceivedPacket a;
  ASSERT_TRUE(c.Read(&a, 20000));
  EXPECT_EQ(a.cmd, 716);
  EXPECT_EQ(a.value, 1000u);
  EXPECT_EQ(a.body.size(), 1000u * kMapSourceDefSize);
}

TEST_F(RouteTest, MapTiles) {
  PacketClient c;
  Enter(c, State::kAnonymous);
  ReceivedPacket a;
  // 281: map type 0 asks for type 19; a "DMCP" head of a marked type is
  // replaced by the tile's last four bytes.
  worker_.tile = {'D', 'M', 'C', 'P', 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> request(16, 0);
  StoreU16(request.data(), 7);
  StoreU16(request.data() + 2, 9);
  StoreI32(request.data() + 4, 12);
  ASSERT_TRUE(c.Send(281, 0, request));
  ASSERT_TRUE(c.Read(&a));
  EXPECT_EQ(a.cmd, 282);
  EXPECT_EQ(worker_.last_tile.type, 19);
  EXPECT_EQ(worker_.last_tile.x, 9);
  EXPECT_EQ(worker_.last_tile.y, 7);
  std::vector<uint8_t> expected = request;
  expected.insert(expected.end(), {5, 6, 7, 8, 1, 2, 3, 4});
  EXPECT_EQ(a.body, expected);

  // 711 mode 1: the tile, "DVTM" and the version time, all counted at 16.
  worker_.tile = {9, 9, 9};
  worker_.time_answer = 0x01020304;
  std::vector<uint8_t> ex(36, 0);
  StoreI32(ex.data() + 12, 5);
  StoreI32(ex.data() + 20, 1);
  StoreI32(ex.data() + 24, 777);
  ASSERT_TRUE(c.Send(711, 0, ex));
  ASSERT_TRUE(c.Read(&a));
  EXPECT_EQ(a.cmd, 712);
  EXPECT_EQ(worker_.last_tile.time, 777);
  EXPECT_EQ(worker_.last_tile.version, 0);
  ASSERT_EQ(a.body.size(), 36u + 3 + 8);
  EXPECT_EQ(LoadI32(a.body.data() + 16), 11);
  EXPECT_EQ(std::string(a.body.begin() + 39, a.body.begin() + 43), "DVTM");
  EXPECT_EQ(LoadI32(a.body.data() + 43), 0x01020304);
}

TEST_F(RouteTest, ChunkedUploadRoundTrip) {
  for (uint16_t chunk_cmd : {753, 569}) {
    SCOPED_TRACE(chunk_cmd);
    const TransferKind kind = chunk_cmd == 753 ? TransferKind::kCloud : TransferKind::kQunObj;
    PacketClient c;
    Enter(c, State::kUser);
    const auto first = Bytes(1000, 1), second = Bytes(1000, 77);
    EXPECT_EQ(Chunk(c, chunk_cmd, 0, first), 1000);
    // Only the end of the file takes a chunk.
    EXPECT_EQ(Chunk(c, chunk_cmd, 500, second), -100);
    EXPECT_EQ(Chunk(c, chunk_cmd, 1000, second), 2000);

    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    ReceivedPacket a = Finish(c, chunk_cmd + 2, 9, all, 1);
    EXPECT_EQ(a.cmd, chunk_cmd + 3);
    EXPECT_EQ(static_cast<int32_t>(a.value), -100);
    EXPECT_EQ(TransferFileSize(kind, kAlice), 2000);  // kept for a second try

    const size_t before = worker_.Requests().size();
    a = Finish(c, chunk_cmd + 2, 9, all);
    EXPECT_EQ(a.cmd, chunk_cmd + 3);  // the fake worker's answer
    ASSERT_TRUE(worker_.WaitRequests(before + 1));
    const FakeDbWorker::Request r = worker_.Requests().back();
    EXPECT_EQ(r.cmd, chunk_cmd + 2);
    EXPECT_EQ(r.value, 9);
    EXPECT_EQ(r.body, all);
    EXPECT_EQ(TransferFileSize(kind, kAlice), -1);
  }
}

TEST_F(RouteTest, ChunkedDownload) {
  PacketClient c;
  Enter(c, State::kUser);
  // What a worker leaves behind after sending the first part itself.
  const auto data = Bytes(250000, 5);
  ASSERT_EQ(AppendTransferChunk(TransferKind::kCloud, kAlice, 0, data), 250000);
  ReceivedPacket a;
  ASSERT_TRUE(c.Send(757, 0));  // offset 0: no answer
  EXPECT_GT(c.KeepAlive(), 0);
  ASSERT_TRUE(c.Send(757, 200000));
  ASSERT_TRUE(c.Read(&a));
  EXPECT_EQ(a.cmd, 758);
  EXPECT_EQ(a.value, 200000u);
  EXPECT_EQ(a.body, std::vector<uint8_t>(data.begin() + 200000, data.end()));
  ASSERT_TRUE(c.Send(757, 250000));
  ASSERT_TRUE(c.Read(&a));
  EXPECT_EQ(a.value, 250000u);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(TransferFileSize(TransferKind::kCloud, kAlice), -1);
}

// The transfer files belong to the user, not to the connection: an upload or
// a download carries on over the user's next connection.
TEST_F(RouteTest, TransfersCarryOnOverANewConnection) {
  for (uint16_t chunk_cmd : {753, 569}) {
    SCOPED_TRACE(chunk_cmd);
    const auto first = Bytes(1000, 1), second = Bytes(1000, 77);
    {
      PacketClient c;
      Enter(c, State::kUser);
      EXPECT_EQ(Chunk(c, chunk_cmd, 0, first), 1000);
      Hangup(c);
    }
    PacketClient c;
    Enter(c, State::kUser);
    EXPECT_EQ(Chunk(c, chunk_cmd, 1000, second), 2000);
    const size_t before = worker_.Requests().size();
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    Finish(c, chunk_cmd + 2, 0, all);
    ASSERT_TRUE(worker_.WaitRequests(before + 1));
    EXPECT_EQ(worker_.Requests().back().cmd, chunk_cmd + 2);
    EXPECT_EQ(worker_.Requests().back().body, all);
    Hangup(c);
  }
  for (uint16_t download_cmd : {757, 573}) {
    SCOPED_TRACE(download_cmd);
    const TransferKind kind = download_cmd == 757 ? TransferKind::kCloud : TransferKind::kQunObj;
    const auto data = Bytes(450000, 5);
    ReceivedPacket a;
    {
      PacketClient c;
      Enter(c, State::kUser);
      ASSERT_EQ(AppendTransferChunk(kind, kAlice, 0, data), 450000);
      ASSERT_TRUE(c.Send(download_cmd, 200000));
      ASSERT_TRUE(c.Read(&a));
      EXPECT_EQ(a.body.size(), static_cast<size_t>(kDownloadPartSize));
      Hangup(c);
    }
    PacketClient c;
    Enter(c, State::kUser);
    ASSERT_TRUE(c.Send(download_cmd, 400000));
    ASSERT_TRUE(c.Read(&a));
    EXPECT_EQ(a.cmd, download_cmd + 1);
    EXPECT_EQ(a.value, 400000u);
    EXPECT_EQ(a.body, std::vector<uint8_t>(data.begin() + 400000, data.end()));
    Hangup(c);
  }
}

// Two connections of one user upload into the user's file at once, each at
// the end it last saw. Every acknowledged chunk must sit whole where it was
// acknowledged, no place may be given to both, and the finish posts it all.
TEST_F(RouteTest, TwoConnectionsOfOneUserUploadAtOnce) {
  PacketClient clients[2];
  for (PacketClient& c : clients) Enter(c, State::kUser);
  const auto first = Bytes(100, 0);
  ASSERT_EQ(Chunk(clients[0], 753, 0, first), 100);
  RacingAppends race;
  race.chunks = 150;
  race.chunk_size = 3000;
  race.end = [] { return TransferFileSize(TransferKind::kCloud, kAlice); };
  race.append = [&](int w, int64_t offset, std::span<const uint8_t> chunk) -> std::optional<int64_t> {
    const int32_t answer = Chunk(clients[w], 753, offset, chunk);
    if (answer == 0) return std::nullopt;  // the connection broke
    return answer;
  };
  const std::vector<uint8_t> expected = RunRacingAppends(race, first);
  ASSERT_EQ(expected.size(), 100 + 2 * 150 * race.chunk_size);
  const size_t before = worker_.Requests().size();
  Finish(clients[1], 755, 0, expected);
  ASSERT_TRUE(worker_.WaitRequests(before + 1));
  EXPECT_EQ(worker_.Requests().back().body, expected);
}

// A finish, a download's end and the commands that start a new transfer
// remove the user's file; closing a connection does not.
TEST_F(RouteTest, TransferFilesGoWhenTheTransferEnds) {
  struct Case {
    uint16_t cmd;
    TransferKind kind;
    bool removes;
  };
  const Case cases[] = {
      {743, TransferKind::kCloud, true},   {745, TransferKind::kCloud, true},
      {835, TransferKind::kCloud, true},   {561, TransferKind::kQunObj, true},
      {747, TransferKind::kCloud, false},  {563, TransferKind::kQunObj, false},
      {743, TransferKind::kQunObj, false}, {561, TransferKind::kCloud, false},
  };
  PacketClient c;
  Enter(c, State::kUser);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    ASSERT_EQ(AppendTransferChunk(k.kind, kAlice, 0, Bytes(10, 0)), 10);
    const size_t before = worker_.Requests().size();
    ASSERT_TRUE(c.Send(k.cmd, 0, Bytes(16, 0)));
    ASSERT_TRUE(worker_.WaitRequests(before + 1));
    EXPECT_EQ(TransferFileSize(k.kind, kAlice), k.removes ? -1 : 10);
    ReceivedPacket a;
    ASSERT_TRUE(c.Read(&a));
    DeleteTransferFile(k.kind, kAlice);
  }
  EXPECT_EQ(Chunk(c, 753, 0, Bytes(10, 0)), 10);
  EXPECT_EQ(Chunk(c, 569, 0, Bytes(10, 0)), 10);
  Hangup(c);
  EXPECT_EQ(TransferFileSize(TransferKind::kCloud, kAlice), 10);
  EXPECT_EQ(TransferFileSize(TransferKind::kQunObj, kAlice), 10);
}

}  // namespace
