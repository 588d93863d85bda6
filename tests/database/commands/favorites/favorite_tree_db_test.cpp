// End to end: the favourites tree through the packet client, the engine and
// its database workers on the throwaway MariaDB. Folders' rights lists
// decide what each user lists and deletes; deletions back up every row and
// renew the counts and tags up the chain; refusals change nothing.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "tests/support/database/favorite_fixture.h"

namespace {

constexpr int64_t kF1 = 20001, kSub = 20002, kMap = 20003, kA1 = 20004, kB1 = 20005, kHidden = 20006;

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FavoriteTreeDbTest : public FavoriteFixture {
 protected:
  // Projects (alice manages, group 6 lists) holds Sub (alice writes, group 6
  // reads) with alice's A1 and bob's B1, the map O1, and Hidden (carol only).
  void SetUp() override {
    FavoriteFixture::SetUp();
    if (HasFatalFailure()) return;
    AddRow({.id = kF1, .name = "Projects", .data = Cat(TestRightEntry(10001, 0xa3), TestRightEntry(6, 0x01))});
    AddRow({.id = kSub, .pid = kF1, .sn = 1, .name = "Sub",
            .data = Cat(TestRightEntry(10001, 0x23), TestRightEntry(6, 0x03))});
    AddRow({.id = kMap, .pid = kF1, .sn = 2, .name = "Map", .type = 5, .data = {1, 2, 3, 4}, .md5 = 77});
    AddRow({.id = kA1, .pid = kSub, .owner = 10001, .sn = 1, .name = "A1", .type = 5, .data = {5, 6}});
    AddRow({.id = kB1, .pid = kSub, .owner = 10002, .sn = 2, .name = "B1", .type = 5, .data = {7}});
    AddRow({.id = kHidden, .pid = kF1, .sn = 3, .name = "Hidden", .data = TestRightEntry(10003, 0x03)});
  }
  int32_t Value(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value = 0,
                std::vector<uint8_t>* out = nullptr) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, value, body, &answer));
    if (out != nullptr) *out = answer.body;
    return static_cast<int32_t>(answer.value);
  }
};

TEST_F(FavoriteTreeDbTest, EachUserListsWhatTheFolderListsAllow) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  int32_t value = -5;
  // alice reads Projects but not Hidden; bob (listing right only) sees its folders only.
  EXPECT_EQ(ListIds(alice, kF1, &value), (std::vector<int64_t>{kSub, kMap}));
  EXPECT_EQ(value, 2);
  EXPECT_EQ(ListIds(bob, kF1), (std::vector<int64_t>{kSub}));
  EXPECT_TRUE(ListIds(carol, kF1, &value).empty());
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ListIds(alice, 0), (std::vector<int64_t>{kF1}));
  EXPECT_TRUE(ListIds(carol, 0).empty());
  EXPECT_EQ(ListIds(admin, kF1, nullptr, 227), (std::vector<int64_t>{kSub, kMap, kHidden}));

  // The header carries the row; a folder's rights list never travels.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 777, 0, ListRequest(kF1), &answer));
  ASSERT_EQ(answer.body.size(), 2 * kTestFavHeaderSize);
  const uint8_t* map = answer.body.data() + kTestFavHeaderSize;
  EXPECT_EQ(LoadI64(map + 8), kF1);
  EXPECT_EQ(LoadI64(map + 16), 9999);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map + 32)), "Map");
  EXPECT_EQ(LoadI32(map + 136), 5);
  EXPECT_EQ(LoadU32(map + 156), 77u);
  EXPECT_EQ(LoadI32(map + 160), 4);
  EXPECT_EQ(answer.body.size() % kTestFavHeaderSize, 0u);

  // Compact entries: id, tag, low words of parent and owner combined.
  ASSERT_TRUE(Ask(alice, 777, 0, ListRequest(kF1, true), &answer));
  ASSERT_EQ(answer.value, 2u);
  ASSERT_EQ(answer.body.size(), 32u);
  EXPECT_EQ(LoadI64(answer.body.data() + 16), kMap);
  EXPECT_EQ(LoadU32(answer.body.data() + 24), 77u);
  EXPECT_EQ(LoadU32(answer.body.data() + 28), static_cast<uint32_t>(kF1) ^ 9999u);

  // Count only, and a page of one row.
  ASSERT_TRUE(Ask(admin, 227, 0, ListRequest(kF1, false, 0, 0, true), &answer));
  EXPECT_EQ(answer.value, 3u);
  EXPECT_TRUE(answer.body.empty());
  ASSERT_TRUE(Ask(admin, 227, 0, ListRequest(kF1, false, 1, 1), &answer));
  ASSERT_EQ(answer.body.size(), kTestFavHeaderSize);
  EXPECT_EQ(LoadI64(answer.body.data()), kMap);
}

TEST_F(FavoriteTreeDbTest, DeletingAFolderKeepsWhatOthersOwnAndRenewsTheChain) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  // alice manages Projects, so she may delete Sub, but inside Sub she only
  // writes: bob's B1 stays, and with it Sub.
  EXPECT_EQ(Value(alice, 783, TestI64s({kSub})), 0);
  EXPECT_EQ(Count("favorite", "id=" + std::to_string(kA1)), 0);
  EXPECT_EQ(Count("favorite", "id in(" + std::to_string(kSub) + "," + std::to_string(kB1) + ")"), 2);
  EXPECT_EQ(Column(kSub, "allcnt"), 2);
  EXPECT_EQ(Column(kF1, "allcnt"), 1 + 2 + 1 + 1);
  EXPECT_NE(Column(kF1, "md5"), 1);
  EXPECT_NE(Column(kSub, "md5"), 1);
  // The deleted row is kept as a deletion by alice.
  EXPECT_EQ(db_.Text("select concat_ws('|',bkuser,bktype,name,hex(data)) from favorite_bak where id=" +
                     std::to_string(kA1)),
            "10001|1|A1|0506");

  // Managing Projects lets her delete the administrator's map there.
  EXPECT_EQ(Value(alice, 783, TestI64s({kMap})), 0);
  EXPECT_EQ(Count("favorite", "id=" + std::to_string(kMap)), 0);
  EXPECT_EQ(Column(kF1, "allcnt"), 1 + 2 + 1);
}

// The deletion's lines of the debug log, without time stamps and with the
// milliseconds as "#".
std::vector<std::string> DeletionTrace(const std::string& path) {
  static const std::regex kMs("(use[0-9]?:|pass=)[0-9]+");
  std::vector<std::string> lines;
  std::istringstream in(ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    const size_t text = line.find("]  ");
    if (text == std::string::npos) continue;
    line = std::regex_replace(line.substr(text + 3), kMs, "$1#");
    if (line.find("FAVORITE") != std::string::npos || line.find("Favorite") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST_F(FavoriteTreeDbTest, DeletionTimingLinesAreWrittenAtTheDetailLevelOnly) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  const std::string log = GetLogFilePath();
  const int32_t mask = g_LogMask;
  EXPECT_EQ(Value(alice, 783, TestI64s({kMap})), 0);
  EXPECT_TRUE(DeletionTrace(log).empty());

  g_LogMask = mask | 0x20;
  EXPECT_EQ(Value(alice, 783, TestI64s({kSub})), 0);
  g_LogMask = mask;
  // Sub stays with bob's B1: only Sub's own count is renewed, then Projects.
  const std::vector<std::string> expected = {
      "CMD_COMP_DEL_FAVORITE_ITEM, start nDel=1",
      "DelDsFavoriteItem, use1:#",
      "DelDsFavoriteItem, use2:#",
      "DelDsFavoriteItemSameParent1, idParent=20001, nDel=1, use:#",
      "DelDsFavoriteItemSameParent2, idParent=20001, pidDel=20002, use:#",
      "DelDsFavoriteItemSameParent1, idParent=20002, nDel=2, use:#",
      "DelDsFavoriteItemSameParent3, idParent=20002, use:#",
      "DelDsFavoriteItemSameParent4, idParent=20002, use:#",
      "DelDsFavoriteItemSameParent3, idParent=20001, use:#",
      "DelDsFavoriteItemSameParent4, idParent=20001, use:#",
      "DelDsFavoriteItem, use3:#, nParent=1",
      "ResetDsFavoriteParentMd5AndCnt, use1:#, idParent=20002",
      "ResetDsFavoriteParentMd5AndCnt, use2:#, idParent=20002",
      "ResetDsFavoriteParentMd5AndCnt, use1:#, idParent=20001",
      "ResetDsFavoriteParentMd5AndCnt, use2:#, idParent=20001",
      "ResetDsFavoriteParentMd5AndCnt, use3:#, idParent=20001",
      "ResetDsFavoriteParentMd5AndCnt, use3:#, idParent=20002",
      "DelDsFavoriteItem, use4:#",
      "CMD_COMP_DEL_FAVORITE_ITEM, END, nDel=1, pass=#",
  };
  EXPECT_EQ(DeletionTrace(log), expected);
}

TEST_F(FavoriteTreeDbTest, RefusedDeletionsChangeNothing) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  struct Case {
    const char* what;
    PacketClient* who;
    int64_t id;
  } cases[] = {
      {"alice at the root", &alice, kF1},
      {"carol without rights", &carol, kMap},
      {"bob reads Sub only", &bob, kB1},
      {"bob lists Projects only", &bob, kMap},
      {"an unknown id", &alice, 99999},
      {"carol's folder, seen from a parent she cannot change", &carol, kHidden},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Value(*c.who, 783, TestI64s({c.id})), 0) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
  // The service administrator deletes at the root: everything, each row backed up.
  EXPECT_EQ(Value(admin, 233, TestI64s({kF1})), 0);
  EXPECT_EQ(Count("favorite", "1"), 0);
  EXPECT_EQ(Count("favorite_bak", "bktype=1 and bkuser=9999"), 6);
}

TEST_F(FavoriteTreeDbTest, RightsListsAndOwnersPassDown) {
  PacketClient admin, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .carol = &carol}));
  // 229 answers folders only, each with its list.
  EXPECT_EQ(Value(admin, 229, TestI64s({kF1, kMap})), 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 229, 0, TestI64s({kF1, kMap}), &answer));
  ASSERT_EQ(answer.cmd, 230);
  ASSERT_EQ(answer.body.size(), 16u + 32u);
  EXPECT_EQ(LoadI64(answer.body.data()), kF1);
  EXPECT_EQ(LoadI32(answer.body.data() + 8), 32);
  EXPECT_EQ(std::vector<uint8_t>(answer.body.begin() + 16, answer.body.end()),
            Cat(TestRightEntry(10001, 0xa3), TestRightEntry(6, 0x01)));

  // 231 with bit 0: Projects and every folder below get carol's list.
  const std::vector<uint8_t> carols = TestRightEntry(10003, 0x03);
  EXPECT_EQ(Value(admin, 231, Cat(TestI64s({kF1}), carols), 1), 0);
  for (const int64_t id : {kF1, kSub, kHidden}) {
    EXPECT_EQ(db_.Text("select hex(data) from favorite where id=" + std::to_string(id)), "13270000000000000300000000000000")
        << id;
  }
  EXPECT_EQ(db_.Text("select hex(data) from favorite where id=" + std::to_string(kMap)), "01020304");
  EXPECT_NE(Column(kF1, "md5"), 1);
  EXPECT_EQ(ListIds(carol, kF1), (std::vector<int64_t>{kSub, kMap, kHidden}));

  // 271 flags 0x21: Projects' list, and the owner of every sub-folder below.
  std::vector<uint8_t> batch(32, 0);
  StoreU32(batch.data(), 0x21);
  StoreI64(batch.data() + 4, 10002);
  StoreI32(batch.data() + 12, 1);
  StoreI32(batch.data() + 16, 1);
  batch = Cat(Cat(batch, TestI64s({kF1})), TestRightEntry(0, 0x01));
  EXPECT_EQ(Value(admin, 271, batch), 0);
  EXPECT_EQ(Column(kF1, "userid"), 9999);
  EXPECT_EQ(Column(kSub, "userid"), 10002);
  EXPECT_EQ(Column(kHidden, "userid"), 10002);
  EXPECT_EQ(Column(kMap, "userid"), 9999);
  EXPECT_EQ(Column(kF1, "datalen"), 16);
  EXPECT_EQ(Column(kSub, "datalen"), 16);  // the list stayed below

  // 239: one item's owner; its stored parent gets a new tag.
  const int64_t tag = Column(kF1, "md5");
  std::vector<uint8_t> item(kTestFavHeaderSize, 0);
  StoreI64(item.data(), kMap);
  StoreI64(item.data() + 8, 12345);  // a parent the request names does not count
  StoreI64(item.data() + 16, 10001);
  EXPECT_EQ(Value(admin, 239, item), 0);
  EXPECT_EQ(Column(kMap, "userid"), 10001);
  EXPECT_NE(Column(kF1, "md5"), tag);

  // A batch whose counts pass its end is refused whole.
  const std::string before = FavSnapshot();
  std::vector<uint8_t> bad(32, 0);
  StoreU32(bad.data(), 0x3);
  StoreI32(bad.data() + 12, 5);
  EXPECT_EQ(Value(admin, 271, Cat(bad, TestI64s({kF1}))), -100);
  StoreI32(bad.data() + 12, -1);
  EXPECT_EQ(Value(admin, 271, Cat(bad, TestI64s({kF1}))), -100);
  EXPECT_EQ(FavSnapshot(), before);
}

}  // namespace
