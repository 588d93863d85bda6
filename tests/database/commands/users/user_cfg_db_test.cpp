// End to end: users' configuration blobs stored, listed, replaced and
// deleted through the packet client on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/db_engine_fixture.h"

namespace {

// Drives requests 647 (store) and 645 (list) as two logged-in users and checks what comes back.
// SetBody and GetBody build the raw requests, and List sends a 645 and cuts the answer into
// CfgEntry values, checking its layout on the way. Both users share one database, so the tests can
// tell whether one user's entries leak into the other's list. What a 647 did is judged by a later
// listing and not by its answer alone.
struct CfgEntry {
  int32_t type = 0;
  uint32_t mtime = 0;
  // Just a number to these tests: they send values such as 111 and expect them back, never a
  // digest of the data.
  uint32_t md5 = 0;
  int32_t len = 0;
  std::vector<uint8_t> data;
};

class UserCfgDbTest : public DbEngineFixture {
 protected:
  // A failed login here is fatal, so gtest skips the test body and no test runs with a client that
  // is not logged in.
  void SetUp() override {
    DbEngineFixture::SetUp();
    AddUser(10001, "alice", "PW1", 0);
    AddUser(10002, "bob", "PW2", 0);
    ReceivedPacket answer;
    ASSERT_TRUE(Login(alice_, 702, '6', "alice", "PW1", 10001, &answer));
    ASSERT_TRUE(Login(bob_, 702, '6', "bob", "PW2", 10002, &answer));
  }

  // len is written as given and never compared with data.size(), so a test can declare more or
  // fewer bytes than it sends. The data starts at offset 32.
  static std::vector<uint8_t> SetBody(int32_t type, uint32_t md5, int32_t len, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(32, 0);
    StoreI32(body.data(), type);
    StoreU32(body.data() + 4, 0xdeadbeef);  // not read
    StoreU32(body.data() + 8, md5);
    StoreI32(body.data() + 12, len);
    body.insert(body.end(), data.begin(), data.end());
    return body;
  }
  static std::vector<uint8_t> GetBody(int32_t type, bool with_data) {
    // The non-zero filler lets List notice if bytes 8 to 31 of the request are not echoed
    // unchanged.
    std::vector<uint8_t> body(32, 0x5a);
    StoreI32(body.data(), type);
    StoreI32(body.data() + 4, with_data ? 1 : 0);
    return body;
  }
  // Asks 645; the entries after the echoed request.
  static std::vector<CfgEntry> List(PacketClient& c, int32_t type, bool with_data) {
    ReceivedPacket answer;
    std::vector<CfgEntry> out;
    const std::vector<uint8_t> request = GetBody(type, with_data);
    EXPECT_TRUE(Ask(c, 645, 0, request, &answer));
    EXPECT_EQ(answer.value, 0u);
    // Checked before the slice below, which would otherwise run past the end of the body.
    if (answer.body.size() < 32) {
      ADD_FAILURE() << "short answer";
      return out;
    }
    EXPECT_EQ(std::vector<uint8_t>(answer.body.begin(), answer.body.begin() + 32), request);
    size_t at = 32;
    // Fewer than 32 bytes left over end the loop and then fail the size check after it.
    while (at + 32 <= answer.body.size()) {
      const uint8_t* p = answer.body.data() + at;
      CfgEntry e{LoadI32(p), LoadU32(p + 4), LoadU32(p + 8), LoadI32(p + 12), {}};
      EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 32), std::vector<uint8_t>(16, 0));
      at += 32;
      if (with_data) {
        // The sign is tested first because a len of -1 cast to size_t would wrap the sum to at - 1
        // and pass the bound.
        if (e.len < 0 || at + static_cast<size_t>(e.len) > answer.body.size()) {
          ADD_FAILURE() << "blob past the answer";
          return out;
        }
        e.data.assign(answer.body.begin() + static_cast<long>(at), answer.body.begin() + static_cast<long>(at + e.len));
        at += static_cast<size_t>(e.len);
      }
      out.push_back(std::move(e));
    }
    EXPECT_EQ(at, answer.body.size());
    return out;
  }
  static std::vector<uint8_t> Blob(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    // The sum wraps at 256, so seed 1 gives 1, 8, 15, 22, 29.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);  // zero bytes included
    return b;
  }

  PacketClient alice_, bob_;
};

TEST_F(UserCfgDbTest, BlobsAreStoredPerUserAndTypeAndReadBack) {
  ReceivedPacket answer;
  // 70000 does not fit in 16 bits: a length cut to that size would come back as 4464.
  const std::vector<uint8_t> one = Blob(1000, 0), three = Blob(70000, 3);
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(1, 111, 1000, one), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_TRUE(answer.body.empty());
  // Bytes past the declared length are not stored.
  std::vector<uint8_t> longer = three;
  longer.push_back(0xee);
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(3, 333, 70000, longer), &answer));
  EXPECT_EQ(answer.value, 3u);
  // The same type as alice's first blob, so a store keyed by type alone would overwrite hers.
  ASSERT_TRUE(Ask(bob_, 647, 0, SetBody(1, 999, 3, {9, 9, 9}), &answer));

  auto all = List(alice_, 0, true);
  ASSERT_EQ(all.size(), 2u);
  // Sorted here so the checks do not depend on the order of the listing.
  std::sort(all.begin(), all.end(), [](const CfgEntry& a, const CfgEntry& b) { return a.type < b.type; });
  EXPECT_EQ(all[0].type, 1);
  EXPECT_EQ(all[0].md5, 111u);
  EXPECT_EQ(all[0].data, one);
  EXPECT_EQ(all[1].type, 3);
  EXPECT_EQ(all[1].md5, 333u);
  EXPECT_EQ(all[1].len, 70000);
  EXPECT_EQ(all[1].data, three);
  EXPECT_GT(all[1].mtime, 1700000000u);

  // A negative type lists everything, as 0 does.
  auto heads = List(alice_, -5, false);
  ASSERT_EQ(heads.size(), 2u);
  for (const auto& e : heads) EXPECT_TRUE(e.data.empty());

  auto only = List(alice_, 3, true);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].data, three);
  EXPECT_TRUE(List(alice_, 2, true).empty());

  auto bobs = List(bob_, 0, true);
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0].data, (std::vector<uint8_t>{9, 9, 9}));
}

TEST_F(UserCfgDbTest, SecondWriteReplacesAndZeroLengthDeletes) {
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(4, 1, 5, Blob(5, 1)), &answer));
  const auto first = List(alice_, 4, true);
  ASSERT_EQ(first.size(), 1u);
  // Without the pause both writes could fall in the same second, and the strict mtime comparison
  // below would fail.
  sleep(1);
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(4, 2, 8, Blob(8, 2)), &answer));
  const auto second = List(alice_, 4, true);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].md5, 2u);
  EXPECT_EQ(second[0].data, Blob(8, 2));
  EXPECT_GT(second[0].mtime, first[0].mtime);

  // The delete is still answered with its type, like a store.
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(4, 0, 0, {}), &answer));
  EXPECT_EQ(answer.value, 4u);
  EXPECT_TRUE(List(alice_, 0, false).empty());
}

// Requests that are refused get no answer and change nothing; the session
// goes on with its next request. (Bodies of the wrong size never reach the
// workers: the session's routing ends them.)
TEST_F(UserCfgDbTest, RefusedRequestsAreNotAnsweredAndChangeNothing) {
  ReceivedPacket answer;
  // The one entry that must survive every case: an accepted request would either replace its bytes
  // or add a second entry.
  ASSERT_TRUE(Ask(alice_, 647, 0, SetBody(2, 7, 4, {1, 2, 3, 4}), &answer));
  struct Case {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
  };
  const std::vector<Case> cases = {
      {"type 0", 647, SetBody(0, 1, 4, {5, 5, 5, 5})},
      {"negative type", 647, SetBody(-2, 1, 4, {5, 5, 5, 5})},
      {"negative length", 647, SetBody(2, 1, -1, {5, 5, 5, 5})},
      {"length past the body", 647, SetBody(2, 1, 5, {5, 5, 5, 5})},
      {"length over the cap", 647, SetBody(2, 1, 0xfa0001, {5, 5, 5, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(alice_.Send(c.cmd, 0, c.body));
    // The next answer is that of the following listing, not of the refused request.
    ASSERT_TRUE(alice_.Send(645, 0, GetBody(0, true)));
    ReceivedPacket next;
    // Skips unrelated packets until the listing arrives; a 648 on the way would mean the refused
    // request was answered.
    do {
      ASSERT_TRUE(alice_.Read(&next));
      ASSERT_NE(next.cmd, 648);
    } while (next.cmd != 646);
    // Echoed request, one entry header and its four bytes, 68 in all; a second entry would make it
    // longer.
    ASSERT_EQ(next.body.size(), 32u + 32u + 4u);
    EXPECT_EQ(LoadI32(next.body.data() + 32), 2);
    EXPECT_EQ(std::vector<uint8_t>(next.body.end() - 4, next.body.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

}  // namespace
