// End to end: favourite packages through the packet client and the
// throwaway MariaDB. alice builds a tree by import, changes an item twice
// and restores its first version byte for byte; her export imported by bob
// reads back as the same tree; damaged packages and refused items store
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/favorite_fixture.h"

namespace {

constexpr int64_t kTeam = 40001;
// The items of an export answer: name, type, sn and data of each, in order.
std::vector<std::string> Items(const std::vector<uint8_t>& body) {
  std::vector<std::string> out;
  size_t at = 40;
  while (at + 192 <= body.size()) {
    const uint8_t* h = body.data() + at;
    const int32_t type = LoadI32(h + 136);
    const int32_t len = type == 30 ? 0 : LoadI32(h + 160);
    std::string item = std::string(reinterpret_cast<const char*>(h + 32)) + "|" + std::to_string(type) + "|" +
                       std::to_string(LoadU32(h + 132)) + "|" + std::to_string(len) + "|";
    item.append(reinterpret_cast<const char*>(h + 192), static_cast<size_t>(len));
    out.push_back(item);
    at += 192 + static_cast<size_t>(len);
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class FavoritePackageDbTest : public FavoriteFixture {
 protected:
  // Team at the root: alice manages, bob writes; carol has nothing.
  void SetUp() override {
    FavoriteFixture::SetUp();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> list = TestRightEntry(10001, 0xa3);
    const std::vector<uint8_t> bobs = TestRightEntry(10002, 0x23);
    list.insert(list.end(), bobs.begin(), bobs.end());
    AddRow({.id = kTeam, .name = "Team", .data = list});
  }
  // Imports as c; the answer value and ids.
  int32_t Import(PacketClient& c, const std::vector<uint8_t>& pkg, std::vector<int64_t>* ids = nullptr,
                 uint16_t cmd = 787) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, 0, pkg, &answer));
    if (ids != nullptr) {
      ids->clear();
      for (size_t at = 0; at + 8 <= answer.body.size(); at += 8) ids->push_back(LoadI64(answer.body.data() + at));
    }
    return static_cast<int32_t>(answer.value);
  }
  std::vector<uint8_t> Export(PacketClient& c, const std::vector<uint8_t>& request, int32_t* value = nullptr) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 785, 0, request, &answer));
    if (value != nullptr) *value = static_cast<int32_t>(answer.value);
    return answer.body;
  }
  std::string Row(int64_t id) {
    return db_.Text("select concat_ws('|',pid,userid,sn,name,type,mtime,md5,datalen,hex(data)) from favorite where id=" +
                    std::to_string(id));
  }
};

TEST_F(FavoritePackageDbTest, TheStoryBuildChangeRestoreExportImport) {
  PacketClient admin, alice, bob;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob}));
  // alice builds Trip with two places in one package.
  std::vector<int64_t> ids;
  ASSERT_EQ(Import(alice, TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip", .sn = 1},
                               {.local = 6, .local_parent = 5, .name = "P1", .sn = 1, .type = 5,
                                .data = Bytes("first place"), .md5 = 11},
                               {.local = 7, .local_parent = 5, .name = "P2", .sn = 2, .type = 5,
                                .data = Bytes("second"), .md5 = 12}}),
                   &ids),
            0);
  ASSERT_EQ(ids.size(), 3u);
  const int64_t trip = ids[0], p1 = ids[1], p2 = ids[2];
  EXPECT_EQ(Column(trip, "pid"), kTeam);
  EXPECT_EQ(Column(p1, "pid"), trip);
  EXPECT_EQ(Column(p2, "pid"), trip);
  EXPECT_EQ(Column(p1, "userid"), 10001);
  EXPECT_EQ(Column(trip, "allcnt"), 3);
  EXPECT_EQ(Column(kTeam, "allcnt"), 4);
  // The new folder inherits Team's list.
  EXPECT_EQ(db_.Text("select hex(data) from favorite where id=" + std::to_string(trip)),
            db_.Text("select hex(data) from favorite where id=" + std::to_string(kTeam)));

  // The first version, dated back so each change is a version of its own.
  ASSERT_TRUE(db_.Exec("update favorite set mtime=1000 where id=" + std::to_string(p1)));
  const std::string first = Row(p1);
  ASSERT_EQ(Import(alice, TestFavPkg({{.id = p1, .pid = trip, .name = "P1b", .sn = 1, .type = 5, .data = Bytes("b"), .md5 = 21}})), 0);
  ASSERT_TRUE(db_.Exec("update favorite set mtime=2000 where id=" + std::to_string(p1)));
  ASSERT_EQ(Import(alice, TestFavPkg({{.id = p1, .pid = trip, .name = "P1c", .sn = 1, .type = 5, .data = Bytes("c"), .md5 = 22}})), 0);
  EXPECT_EQ(Count("favorite_bak", "id=" + std::to_string(p1)), 2);
  std::vector<uint8_t> restore(32, 0);
  StoreI64(restore.data(), p1);
  StoreU32(restore.data() + 8, 1000);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 275, 0, restore, &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(Row(p1), first);

  // alice exports Trip with its contents; bob imports the package as his.
  int32_t count = 0;
  const std::vector<uint8_t> exported = Export(alice, TestFavExportRequest(kTeam, true, {trip}), &count);
  ASSERT_EQ(count, 3);
  const std::vector<std::string> items = Items(exported);
  ASSERT_EQ(items, (std::vector<std::string>{"Trip|30|1|0|", "P1|5|1|11|first place", "P2|5|2|6|second"}));
  EXPECT_EQ(LoadI32(exported.data() + 40 + 164), 0xa3);  // alice's rights on Trip
  std::vector<TestFavPkgItem> copy;
  size_t at = 40;
  while (at + 192 <= exported.size()) {
    const uint8_t* h = exported.data() + at;
    const int32_t type = LoadI32(h + 136);
    const int32_t len = type == 30 ? 0 : LoadI32(h + 160);
    TestFavPkgItem it{.name = reinterpret_cast<const char*>(h + 32), .sn = LoadU32(h + 132), .type = type,
               .data = std::vector<uint8_t>(h + 192, h + 192 + len), .md5 = LoadU32(h + 156)};
    if (type == 30) {
      it.pid = kTeam;
      it.local = 9;
    } else {
      it.local_parent = 9;
    }
    copy.push_back(it);
    at += 192 + static_cast<size_t>(len);
  }
  ASSERT_EQ(Import(bob, TestFavPkg(copy), &ids), 0);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(Column(ids[0], "userid"), 10002);
  EXPECT_EQ(Items(Export(bob, TestFavExportRequest(kTeam, true, {ids[0]}))), items);
  EXPECT_EQ(Column(kTeam, "allcnt"), 7);
}

TEST_F(FavoritePackageDbTest, DamagedPackagesStoreNothing) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  const std::vector<uint8_t> good = TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip"},
                                         {.local_parent = 5, .name = "P1", .type = 5, .data = Bytes("0123456789")}});
  struct Case {
    const char* what;
    std::vector<uint8_t> pkg;
  } cases[] = {
      {"cut in an object's data", std::vector<uint8_t>(good.begin(), good.end() - 3)},
      {"a negative length", TestFavPkg({{.pid = kTeam, .name = "x", .type = 5, .data = Bytes("ab"), .datalen = -2}})},
      {"a length past the end", TestFavPkg({{.pid = kTeam, .name = "x", .type = 5, .data = Bytes("ab"), .datalen = 0x7fffffff}})},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    std::vector<int64_t> ids;
    EXPECT_EQ(Import(alice, c.pkg, &ids), -100) << c.what;
    EXPECT_EQ(ids, (std::vector<int64_t>{0})) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
  // The whole package stores.
  EXPECT_EQ(Import(alice, good), 0);
  EXPECT_EQ(Count("favorite", "1"), 3);
}

// A new folder with 249 folders nested one in another, an object in the
// deepest and one in the first: the whole package is stored, at any depth.
TEST_F(FavoritePackageDbTest, ItemsNestedDeepAreStoredWhole) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  constexpr int kFolders = 250;
  std::vector<TestFavPkgItem> items;
  for (int i = 1; i <= kFolders; ++i) {
    items.push_back({.pid = i == 1 ? kTeam : 0, .local = i, .local_parent = i - 1, .name = "d" + std::to_string(i)});
  }
  items.push_back({.local_parent = kFolders, .name = "deepest", .type = 5, .data = Bytes("ab")});
  items.push_back({.local_parent = 1, .name = "shallow", .type = 5, .data = Bytes("cd")});
  std::vector<int64_t> ids;
  EXPECT_EQ(Import(alice, TestFavPkg(items), &ids), 0);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kFolders + 2));
  EXPECT_EQ(Count("favorite", "type=30 and name like 'd%'"), kFolders);
  // Each folder lies in the one before it, the first in Team.
  int64_t parent = kTeam;
  for (int i = 1; i <= kFolders; ++i) {
    const int64_t id = db_.Int("select id from favorite where name='d" + std::to_string(i) + "'");
    ASSERT_EQ(Column(id, "pid"), parent) << i;
    parent = id;
  }
  EXPECT_EQ(db_.Text("select data from favorite where name='deepest'"), "ab");
  EXPECT_EQ(db_.Int("select pid from favorite where name='deepest'"), parent);
  EXPECT_EQ(Column(db_.Int("select pid from favorite where name='shallow'"), "pid"), kTeam);
  EXPECT_EQ(Column(kTeam, "allcnt"), 1 + kFolders + 2);
}

// Items are read while a full header remains: what follows the last one,
// shorter than a header, is left unread and the items before it are stored.
TEST_F(FavoritePackageDbTest, ATailShorterThanAHeaderIsLeftUnread) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  const std::vector<uint8_t> folder = TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip"}});
  const std::vector<uint8_t> both = TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip"},
                                                {.local_parent = 5, .name = "P1", .type = 5, .data = Bytes("0123456789")}});
  struct Case {
    const char* what;
    std::vector<uint8_t> whole;
    size_t tail;
    std::vector<std::string> stored;  // name|type|an object's data, under Team and below
  } cases[] = {
      {"a folder and ten zero bytes", folder, 10, {"Trip|30|"}},
      {"a folder, an object and 191 bytes", both, 191, {"Trip|30|", "P1|5|0123456789"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_.Exec("delete from favorite where id<>" + std::to_string(kTeam)));
    std::vector<uint8_t> pkg = c.whole;
    pkg.resize(pkg.size() + c.tail, 0);
    std::vector<int64_t> ids;
    EXPECT_EQ(Import(alice, pkg, &ids), 0);
    EXPECT_EQ(ids.size(), c.stored.size());
    std::string want;
    for (const std::string& row : c.stored) want += row + "\n";
    EXPECT_EQ(db_.Rows("select concat_ws('|',name,type,if(type=30,'',data)) from favorite where id<>" + std::to_string(kTeam) +
                       " order by type desc,id"),
              want);
  }
  // A package cut inside its second header stores its first item.
  ASSERT_TRUE(db_.Exec("delete from favorite where id<>" + std::to_string(kTeam)));
  std::vector<int64_t> ids;
  EXPECT_EQ(Import(alice, std::vector<uint8_t>(both.begin(), both.begin() + 192 + 100), &ids), 0);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(db_.Text("select name from favorite where id=" + std::to_string(ids[0])), "Trip");
  EXPECT_EQ(Count("favorite", "1"), 2);
}

TEST_F(FavoritePackageDbTest, ItemsTheCallerMayNotChangeArePassedOver) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  std::vector<int64_t> ids;
  ASSERT_EQ(Import(alice, TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip"},
                               {.local_parent = 5, .name = "P1", .type = 5, .data = Bytes("a")}}),
                   &ids),
            0);
  const int64_t trip = ids[0], p1 = ids[1];
  struct Case {
    const char* what;
    PacketClient* who;
    std::vector<uint8_t> pkg;
    std::vector<int64_t> answer;
  } cases[] = {
      {"carol has no right in Team", &carol, TestFavPkg({{.pid = kTeam, .name = "c", .type = 5, .data = Bytes("c")}}), {0}},
      {"bob changes alice's place", &bob, TestFavPkg({{.id = p1, .pid = trip, .name = "x", .type = 5, .data = Bytes("x")}}), {p1}},
      {"bob moves alice's place out", &bob, TestFavPkg({{.id = p1, .pid = kTeam, .name = "P1", .type = 5, .data = Bytes("a")}}), {p1}},
      {"alice makes a root folder", &alice, TestFavPkg({{.name = "root"}}), {0}},
      {"alice puts a place at the root", &alice, TestFavPkg({{.name = "x", .type = 5, .data = Bytes("x")}}), {0}},
      {"alice moves Trip into itself", &alice, TestFavPkg({{.id = trip, .pid = trip, .name = "Trip"}}), {trip}},
      {"an unknown id", &alice, TestFavPkg({{.id = 99999, .pid = kTeam, .name = "u"}}), {99999}},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    std::vector<int64_t> answer;
    EXPECT_EQ(Import(*c.who, c.pkg, &answer), 0) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
  // The service administrator makes a root folder; 237 with the flags byte
  // gives it and every sub-folder below the header's owner.
  ASSERT_EQ(Import(admin, TestFavPkg({{.name = "Root"}}), &ids, 237), 0);
  EXPECT_EQ(Column(ids[0], "pid"), 0);
  EXPECT_EQ(Column(ids[0], "userid"), 9999);
}

// A folder's data is its rights list and an object's is its record: an
// import never turns one into the other, so package bytes never become a
// folder's list. Carol alone may see Locked; alice manages Team above it.
TEST_F(FavoritePackageDbTest, AnItemNeverTurnsBetweenFolderAndObject) {
  PacketClient admin, alice, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .carol = &carol}));
  constexpr int64_t kLocked = 40002, kSecret = 40003, kPlace = 40004;
  const std::vector<uint8_t> carols = TestRightEntry(10003, 0xffff);
  AddRow({.id = kLocked, .pid = kTeam, .name = "Locked", .data = carols});
  AddRow({.id = kSecret, .pid = kLocked, .name = "Secret", .type = 5, .data = Bytes("hidden")});
  AddRow({.id = kPlace, .pid = kTeam, .owner = 10001, .name = "Place", .type = 5, .data = Bytes("here")});
  int32_t value = -1;
  ASSERT_EQ(ListIds(alice, kLocked, &value), std::vector<int64_t>{});
  ASSERT_EQ(value, 0);
  struct Case {
    const char* what;
    PacketClient* who;
    uint16_t cmd;
    std::vector<TestFavPkgItem> items;
    int64_t answer;
  } cases[] = {
      {"a folder sent as an object", &alice, 787,
       {{.id = kLocked, .pid = kTeam, .name = "Locked", .type = 5, .data = Bytes("x")}}, kLocked},
      {"a folder sent as an object, by the administrator", &admin, 237,
       {{.id = kLocked, .pid = kTeam, .name = "Locked", .type = 5, .data = Bytes("x")}}, kLocked},
      {"an object sent as a folder", &alice, 787, {{.id = kPlace, .pid = kTeam, .name = "Place"}}, kPlace},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    std::vector<int64_t> ids;
    EXPECT_EQ(Import(*c.who, TestFavPkg(c.items), &ids, c.cmd), 0) << c.what;
    EXPECT_EQ(ids, std::vector<int64_t>{c.answer}) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
  // Locked sent first as an object whose record is alice with every right,
  // then as a folder: the folder keeps its own list.
  const std::string kinds_and_data = "select concat_ws('|',id,pid,type,datalen,hex(data)) from favorite order by id";
  const std::string stored = db_.Rows(kinds_and_data);
  std::vector<int64_t> ids;
  EXPECT_EQ(Import(alice, TestFavPkg({{.id = kLocked, .pid = kTeam, .name = "Locked", .type = 5,
                                       .data = TestRightEntry(10001, 0xffff)},
                                      {.id = kLocked, .pid = kTeam, .name = "Locked"}}),
                   &ids),
            0);
  EXPECT_EQ(ids, (std::vector<int64_t>{kLocked, kLocked}));
  EXPECT_EQ(db_.Rows(kinds_and_data), stored);
  EXPECT_EQ(Column(kLocked, "type"), 30);
  EXPECT_EQ(db_.Text("select hex(data) from favorite where id=" + std::to_string(kLocked)),
            "1327000000000000FFFF000000000000");
  // alice still neither lists nor exports what lies in Locked; carol does.
  EXPECT_EQ(ListIds(alice, kLocked, &value), std::vector<int64_t>{});
  EXPECT_EQ(value, 0);
  int32_t count = -1;
  Export(alice, TestFavExportRequest(kLocked, true, {kSecret}), &count);
  EXPECT_EQ(count, 0);
  Export(alice, TestFavExportRequest(0, true, {kLocked}), &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ListIds(carol, kLocked), std::vector<int64_t>{kSecret});
}

TEST_F(FavoritePackageDbTest, ExportsFollowEachItemsStoredParent) {
  PacketClient alice, carol;
  ASSERT_TRUE(LoginCrew({.alice = &alice, .carol = &carol}));
  std::vector<int64_t> ids;
  ASSERT_EQ(Import(alice, TestFavPkg({{.pid = kTeam, .local = 5, .name = "Trip"},
                               {.local_parent = 5, .name = "P1", .type = 5, .data = Bytes("a")}}),
                   &ids),
            0);
  // carol names no folder, but P1's stored parent refuses her.
  int32_t count = -1;
  std::vector<uint8_t> body = Export(carol, TestFavExportRequest(0, false, {ids[1]}), &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(body.size(), 40u);
  body = Export(carol, TestFavExportRequest(0, true, {kTeam}), &count);
  EXPECT_EQ(count, 0);
  // alice reads it.
  body = Export(alice, TestFavExportRequest(0, false, {ids[1]}), &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Items(body), (std::vector<std::string>{"P1|5|0|1|a"}));
}

}  // namespace
