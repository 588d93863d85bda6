// End to end: the objects a chat group shares, through the packet client,
// the engine and its database workers on the throwaway MariaDB. Members
// store, list, read, move and delete them; outsiders get nothing; a large
// object travels in chunks both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "server/session/transfer_file.h"
#include "tests/support/database/qun_fixture.h"

namespace {

constexpr size_t kObjRec = 176, kListHead = 48;

std::vector<uint8_t> ObjHead(int64_t qid, int64_t oid, int64_t pid, int32_t type, const std::string& name,
                             int32_t datalen, int32_t table = 0) {
  std::vector<uint8_t> rec(kObjRec, 0);
  StoreI64(rec.data(), qid);
  StoreI64(rec.data() + 8, oid);
  StoreI64(rec.data() + 16, pid);
  StoreI32(rec.data() + 32, type);
  memcpy(rec.data() + 36, name.data(), std::min<size_t>(name.size(), 99));
  StoreU32(rec.data() + 140, 0xabcd);
  StoreI32(rec.data() + 144, datalen);
  StoreI32(rec.data() + 152, table);
  return rec;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> ListRequest(int64_t qid, int64_t pid, int32_t count = 0) {
  std::vector<uint8_t> b(kListHead, 0);
  StoreI64(b.data(), qid);
  StoreI64(b.data() + 8, pid);
  StoreI32(b.data() + 16, 7);  // a table index the server does not take
  StoreI32(b.data() + 24, count);
  return b;
}

// A delete or move request: {qid, folder or destination, index, 12 bytes, oids}.
std::vector<uint8_t> TreeRequest(int64_t qid, int64_t pid, std::initializer_list<int64_t> oids) {
  std::vector<uint8_t> b(32, 0);
  StoreI64(b.data(), qid);
  StoreI64(b.data() + 8, pid);
  return Concat(b, TestI64s(oids));
}

class QunObjectsDbTest : public QunFixture {
 protected:
  // Stores an object as c (561); its oid, or the failure value negated.
  static int64_t Store(PacketClient& c, const std::vector<uint8_t>& head, const std::vector<uint8_t>& data = {}) {
    ReceivedPacket answer;
    if (!Ask(c, 561, 0, Concat(head, data), &answer) || answer.body.size() != 8) return 0;
    if (answer.value != 0) return -static_cast<int64_t>(static_cast<int32_t>(answer.value));
    return LoadI64(answer.body.data());
  }
  // The oids of a folder listing, newest first.
  static std::vector<int64_t> List(PacketClient& c, int64_t qid, int64_t pid, int64_t* usebytes = nullptr) {
    ReceivedPacket answer;
    std::vector<int64_t> out;
    if (!Ask(c, 563, 0, ListRequest(qid, pid), &answer) || answer.body.size() < kListHead) return out;
    if (usebytes != nullptr) *usebytes = LoadI64(answer.body.data() + 28);
    for (size_t at = kListHead; at + kObjRec <= answer.body.size(); at += kObjRec) {
      EXPECT_EQ(LoadI32(answer.body.data() + at + 152), 0);
      out.push_back(LoadI64(answer.body.data() + at + 8));
    }
    EXPECT_EQ(out.size(), answer.value);
    return out;
  }
  int64_t UseBytes(int64_t qid) { return db_.Int("select usebytes from user_qun where qid=" + std::to_string(qid)); }
};

TEST_F(QunObjectsDbTest, MembersShareObjectsOutsidersGetNothing) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  const int64_t qid = CreateWith(admin, "crew", {10001, 10002});
  ASSERT_GT(qid, 0);

  // A folder, alice's object in it (the head's table index is not taken), bob's too.
  const int64_t folder = Store(alice, ObjHead(qid, 0, 0, 0, "folder", 0));
  ASSERT_GT(folder, 1999999999);
  const std::vector<uint8_t> data = Bytes(1000, 3);
  const int64_t a = Store(alice, ObjHead(qid, 0, folder, 7, "sign 'a'", 1000, 5), data);
  ASSERT_GT(a, 1999999999);
  const int64_t b = Store(bob, ObjHead(qid, 0, folder, 8, "track", 100), Bytes(100, 1));
  ASSERT_GT(b, 1999999999);
  EXPECT_EQ(UseBytes(qid), 4096 + 5096 + 4196);
  EXPECT_EQ(db_.Text("select name from qun_obj_0 where oid=" + std::to_string(a)), "sign 'a'");

  // The members list and read it; an outsider gets nothing.
  int64_t usebytes = 0;
  const std::vector<int64_t> listed = List(bob, qid, folder, &usebytes);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(usebytes, UseBytes(qid));
  EXPECT_EQ(List(bob, qid, 0), std::vector<int64_t>{folder});
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(bob, 565, 0, ObjHead(qid, a, folder, 7, "", 1000), &answer));
  ASSERT_EQ(answer.body.size(), kObjRec + 1000);
  EXPECT_EQ(std::vector<uint8_t>(answer.body.begin() + kObjRec, answer.body.end()), data);
  EXPECT_TRUE(Collect(carol, 563, 0, ListRequest(qid, folder)).empty());
  EXPECT_TRUE(Collect(carol, 565, 0, ObjHead(qid, a, folder, 7, "", 1000)).empty());
  // A wrong length reads the head alone.
  ASSERT_TRUE(Ask(bob, 565, 0, ObjHead(qid, a, folder, 7, "", 999), &answer));
  EXPECT_EQ(answer.body.size(), kObjRec);

  // A new name for an existing object moves its folder's time on.
  ASSERT_TRUE(db_.Exec("update qun_obj_0 set mtime=5 where oid=" + std::to_string(folder)));
  EXPECT_EQ(Store(bob, ObjHead(qid, a, folder, 7, "renamed", 0)), a);
  EXPECT_EQ(db_.Text("select name from qun_obj_0 where oid=" + std::to_string(a)), "renamed");
  EXPECT_GT(db_.Int("select mtime from qun_obj_0 where oid=" + std::to_string(folder)), 5);

  // Moves: never into what moves, only one's own objects, only into a folder of the group.
  const int64_t sub = Store(alice, ObjHead(qid, 0, folder, 0, "sub", 0));
  ASSERT_GT(sub, 0);
  ASSERT_TRUE(Ask(alice, 575, 0, TreeRequest(qid, sub, {folder}), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  ASSERT_TRUE(Ask(bob, 575, 0, TreeRequest(qid, 0, {a}), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -2);
  ASSERT_TRUE(Ask(alice, 575, 0, TreeRequest(qid, a, {sub}), &answer));  // a is no folder
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Int("select pid from qun_obj_0 where oid=" + std::to_string(folder)), 0);
  ASSERT_TRUE(Ask(alice, 575, 0, TreeRequest(qid, sub, {a}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Int("select pid from qun_obj_0 where oid=" + std::to_string(a)), sub);

  // A member deletes only what it stored: bob's object goes, the folders with alice's stay.
  const int64_t before = UseBytes(qid);
  ASSERT_TRUE(Ask(bob, 567, 0, TreeRequest(qid, 0, {folder}), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(Count("qun_obj_0", "qid=" + std::to_string(qid)), 3);
  EXPECT_EQ(Count("qun_obj_data_0", "oid=" + std::to_string(b)), 0);
  EXPECT_EQ(UseBytes(qid), before - 4196);
  // The owner deletes everything.
  ASSERT_TRUE(Ask(admin, 567, 0, TreeRequest(qid, 0, {folder}), &answer));
  EXPECT_EQ(answer.value, 3u);
  EXPECT_EQ(Count("qun_obj_0", "qid=" + std::to_string(qid)), 0);
  EXPECT_EQ(Count("qun_obj_data_0", "1"), 0);
  EXPECT_EQ(UseBytes(qid), 0);
}

// A chain of folders far deeper than a hundred levels, stored one at a
// time: a move of its top into its deepest folder is refused, the deepest
// folder's time moves on up to the top, and a delete of the top takes it whole.
TEST_F(QunObjectsDbTest, DeepTreesAreMovedIntoAndDeletedWhole) {
  constexpr int kLevels = 130;
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  const int64_t qid = CreateWith(admin, "deep", {10001});
  ASSERT_GT(qid, 0);
  std::vector<int64_t> chain;
  int64_t parent = 0;
  for (int level = 1; level <= kLevels; ++level) {
    parent = Store(alice, ObjHead(qid, 0, parent, 0, "f" + std::to_string(level), 0));
    ASSERT_GT(parent, 0) << level;
    chain.push_back(parent);
  }
  const int64_t deep = Store(alice, ObjHead(qid, 0, parent, 7, "deep", 10), Bytes(10, 2));
  ASSERT_GT(deep, 0);
  const int64_t side = Store(alice, ObjHead(qid, 0, 0, 7, "side", 0));
  ASSERT_GT(side, 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 575, 0, TreeRequest(qid, chain.back(), {chain[0]}), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Int("select pid from qun_obj_0 where oid=" + std::to_string(chain[0])), 0);
  ASSERT_TRUE(db_.Exec("update qun_obj_0 set mtime=5 where qid=" + std::to_string(qid)));
  ASSERT_TRUE(Ask(alice, 575, 0, TreeRequest(qid, chain.back(), {side}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Int("select pid from qun_obj_0 where oid=" + std::to_string(side)), chain.back());
  EXPECT_GT(db_.Int("select mtime from qun_obj_0 where oid=" + std::to_string(chain[0])), 5);
  ASSERT_TRUE(Ask(alice, 567, 0, TreeRequest(qid, 0, {chain[0]}), &answer));
  EXPECT_EQ(answer.value, static_cast<uint32_t>(kLevels + 2));
  EXPECT_EQ(Count("qun_obj_0", "qid=" + std::to_string(qid)), 0);
  EXPECT_EQ(Count("qun_obj_data_0", "1"), 0);
  EXPECT_EQ(UseBytes(qid), 0);
}

TEST_F(QunObjectsDbTest, LargeObjectTravelsInChunks) {
  PacketClient admin, alice, bob;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob}));
  const int64_t qid = CreateWith(admin, "crew", {10001, 10002});
  ASSERT_GT(qid, 0);
  const std::vector<uint8_t> data = Bytes(700000, 9);
  const std::vector<uint8_t> upload = Concat(ObjHead(qid, 0, 0, 20, "model", 700000), data);
  ReceivedPacket answer;
  for (size_t at = 0; at < upload.size(); at += 300000) {
    const size_t n = std::min<size_t>(300000, upload.size() - at);
    ASSERT_TRUE(Ask(alice, 569, static_cast<uint32_t>(at),
                    std::vector<uint8_t>(upload.begin() + static_cast<ptrdiff_t>(at),
                                         upload.begin() + static_cast<ptrdiff_t>(at + n)),
                    &answer));
    ASSERT_EQ(answer.value, at + n);
  }
  std::vector<uint8_t> finish(16, 0);
  StoreI32(finish.data(), static_cast<int32_t>(upload.size()));
  StoreI32(finish.data() + 4, TransferCheck(upload));
  ASSERT_TRUE(Ask(alice, 571, 0, finish, &answer));
  ASSERT_EQ(answer.value, 0u);
  const int64_t oid = LoadI64(answer.body.data());
  ASSERT_GT(oid, 1999999999);

  // bob reads it: the first part at once, the rest asked for by offset.
  ASSERT_TRUE(bob.Send(565, 0, ObjHead(qid, oid, 0, 20, "", 700000)));
  ASSERT_TRUE(ReadUntil(bob, 574, &answer));
  ASSERT_EQ(answer.body.size(), 200000u);
  std::vector<uint8_t> got = answer.body;
  while (true) {
    ASSERT_TRUE(Ask(bob, 573, static_cast<uint32_t>(got.size()), {}, &answer));
    if (answer.body.empty()) break;
    got.insert(got.end(), answer.body.begin(), answer.body.end());
    ASSERT_LE(got.size(), upload.size());
  }
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + kObjRec, got.end()), data);
}

// Requests that store, change or answer nothing (or answer a refusal).
TEST_F(QunObjectsDbTest, RefusalsChangeNothing) {
  PacketClient admin, area, alice, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .area = &area, .alice = &alice, .carol = &carol}));
  const int64_t qid = CreateWith(admin, "crew", {10001});
  const int64_t other = CreateWith(area, "other", {10003});
  ASSERT_GT(qid, 0);
  ASSERT_GT(other, 0);
  const int64_t folder = Store(alice, ObjHead(qid, 0, 0, 0, "folder", 0));
  const int64_t theirs = Store(carol, ObjHead(other, 0, 0, 0, "theirs", 0));
  const int64_t obj = Store(alice, ObjHead(qid, 0, folder, 7, "obj", 10), Bytes(10, 1));
  ASSERT_GT(obj, 0);
  ASSERT_GT(theirs, 0);

  std::vector<uint8_t> past_data = ObjHead(qid, 0, 0, 7, "x", 50);
  past_data.resize(kObjRec + 49);
  std::vector<uint8_t> negative = ObjHead(qid, 0, 0, 7, "x", -5);
  struct Silent {
    const char* what;
    PacketClient* who;
    uint16_t cmd;
    std::vector<uint8_t> body;
  } silent[] = {
      {"short head", &alice, 561, std::vector<uint8_t>(kObjRec - 1, 0)},
      {"data past the body", &alice, 561, past_data},
      {"outsider stores", &carol, 561, ObjHead(qid, 0, 0, 7, "x", 0)},
      {"outsider renames", &carol, 561, ObjHead(qid, obj, 0, 7, "x", 0)},
      {"short list", &alice, 563, std::vector<uint8_t>(kListHead - 1, 0)},
      {"outsider lists", &carol, 563, ListRequest(qid, 0)},
      {"no data length", &alice, 565, ObjHead(qid, obj, folder, 7, "", 0)},
      {"outsider reads", &carol, 565, ObjHead(qid, obj, folder, 7, "", 10)},
      {"short delete", &alice, 567, std::vector<uint8_t>(39, 0)},
      {"outsider deletes", &carol, 567, TreeRequest(qid, 0, {obj})},
      {"outsider moves", &carol, 575, TreeRequest(qid, 0, {obj})},
  };
  const std::string snapshot =
      "select concat((select count(*) from qun_obj_0),'/',(select group_concat(concat(oid,name,pid,mtime) order by oid)"
      " from qun_obj_0),'/',(select count(*) from qun_obj_data_0),'/',(select group_concat(usebytes) from user_qun))";
  const std::string before = db_.Text(snapshot);
  for (Silent& c : silent) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Collect(*c.who, c.cmd, 0, c.body).empty());
    EXPECT_EQ(db_.Text(snapshot), before);
  }
  // Refused with a value: a parent or destination that is not a folder of
  // the group, another group's object named under this group, a negative length.
  struct Refused {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
    int32_t value;
  } refused[] = {
      {"store into another group's folder", 561, ObjHead(qid, 0, theirs, 7, "x", 0), -100},
      {"store into an object", 561, ObjHead(qid, 0, obj, 7, "x", 0), -100},
      {"negative length", 561, negative, -100},
      {"move into another group's folder", 575, TreeRequest(qid, theirs, {obj}), -1},
      {"delete another group's object", 567, TreeRequest(qid, 0, {theirs}), 0},
      {"move another group's object", 575, TreeRequest(qid, 0, {theirs}), 0},
  };
  for (Refused& c : refused) {
    SCOPED_TRACE(c.what);
    const auto answers = Collect(alice, c.cmd, 0, c.body);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(answers[0].value), c.value);
    EXPECT_EQ(db_.Text(snapshot), before);
  }
  // Another group's object named under this group reads as missing.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 565, 0, ObjHead(qid, theirs, 0, 0, "", 1), &answer));
  EXPECT_EQ(answer.body.size(), kObjRec);
}

}  // namespace
