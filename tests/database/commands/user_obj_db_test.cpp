// End to end: a user's own tree of folders and objects written, read back
// byte for byte, moved and deleted through the packet client on the
// throwaway MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/records/area_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/sign_obj.h"
#include "tests/support/db_engine_fixture.h"

namespace {

struct Header {
  int64_t uoid = 0, parent = 0;
  uint8_t type = 0, crypt = 0, del = 0;
  uint32_t mtime = 0;
  std::string name;
  int32_t datalen = 0;
  uint32_t md5 = 0;
};

std::vector<uint8_t> EncodeHeader(const Header& h) {
  std::vector<uint8_t> out(132, 0);
  StoreI64(out.data(), h.uoid);
  StoreI64(out.data() + 8, h.parent);
  out[16] = h.type;
  out[17] = h.crypt;
  StoreU32(out.data() + 20, h.mtime);
  memcpy(out.data() + 24, h.name.data(), h.name.size());
  StoreI32(out.data() + 124, h.datalen);
  StoreU32(out.data() + 128, h.md5);
  return out;
}

Header DecodeHeader(const uint8_t* p) {
  Header h;
  h.uoid = LoadI64(p);
  h.parent = LoadI64(p + 8);
  h.type = p[16];
  h.crypt = p[17];
  h.del = p[18];
  h.mtime = LoadU32(p + 20);
  h.name = reinterpret_cast<const char*>(p + 24);
  h.datalen = LoadI32(p + 124);
  h.md5 = LoadU32(p + 128);
  return h;
}

std::vector<uint8_t> FolderRecordBytes(const char* name, int children) {
  FolderObj* f = NewFolder();
  strncpy(f->Name, name, sizeof f->Name - 1);
  f->ChildMark = children;
  ObjPack pack;
  EXPECT_GT(EncodeFolderObj(pack, f), 0);
  FreeFolderObj(f, true);
  return pack.buffer;
}

std::vector<uint8_t> SignRecordBytes(const char* name) {
  SignObj sign{};
  strncpy(sign.Name, name, sizeof sign.Name - 1);
  ObjPack pack;
  EXPECT_GT(EncodeSignObj(pack, sign), 0);
  return pack.buffer;
}

std::vector<uint8_t> AreaRecordBytes(const char* name) {
  AreaObj area{};
  strncpy(area.Name, name, sizeof area.Name - 1);
  area.Points.push_back(ObjPoint{});
  area.Points.push_back(ObjPoint{});
  area.Points.push_back(ObjPoint{});
  ObjPack pack;
  EXPECT_GT(EncodeAreaObj(pack, area), 0);
  return pack.buffer;
}

// A 152-byte folder record with its child entries.
std::vector<uint8_t> FolderWrite(int64_t id, int64_t parent, const char* name, uint32_t md5,
                                 const std::vector<std::pair<int64_t, uint32_t>>& children) {
  std::vector<uint8_t> out(152, 0);
  StoreI64(out.data(), id);
  StoreI64(out.data() + 8, parent);
  StoreI32(out.data() + 16, static_cast<int32_t>(children.size()));
  StoreU32(out.data() + 28, 1000);
  StoreU32(out.data() + 36, md5);
  memcpy(out.data() + 52, name, strlen(name));
  for (const auto& [child, digest] : children) {
    std::vector<uint8_t> e(20, 0);
    StoreI64(e.data(), child);
    StoreU32(e.data() + 12, digest);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

class UserObjDbTest : public DbEngineFixture {
 protected:
  void SetUp() override {
    DbEngineFixture::SetUp();
    AddUser(10001, "alice", "PW1", 0);
    ReceivedPacket answer;
    ASSERT_TRUE(Login(alice_, 702, '6', "alice", "PW1", 10001, &answer));
    // The tables come with the first look at the limits.
    ASSERT_TRUE(Ask(alice_, 347, 0, {}, &answer));
    ASSERT_EQ(answer.value, 0u);
  }

  // Writes one object (337); its id, or 0 when no answer came.
  int64_t PutObject(Header h, const std::vector<uint8_t>& record) {
    h.datalen = static_cast<int32_t>(record.size());
    std::vector<uint8_t> body = EncodeHeader(h);
    body.insert(body.end(), record.begin(), record.end());
    ReceivedPacket answer;
    if (!alice_.Send(337, 1, body)) return 0;
    if (!NextAnswer(alice_, 338, &answer) || answer.body.size() != 8) return 0;
    return LoadI64(answer.body.data());
  }
  // Writes a folder (335); its id, or 0 when no answer came.
  int64_t PutFolder(int mode, const std::vector<uint8_t>& body) {
    ReceivedPacket answer;
    if (!alice_.Send(335, static_cast<uint32_t>(mode), body)) return 0;
    if (!NextAnswer(alice_, 336, &answer) || answer.body.size() != 12) return 0;
    return LoadI64(answer.body.data());
  }
  // Reads answers until `cmd` or the answer of a following probe (347):
  // false when the probe's answer came first (the request was not answered).
  static bool NextAnswer(PacketClient& c, uint16_t cmd, ReceivedPacket* out) {
    if (!c.Send(347, 0, {})) return false;
    bool got = false;
    for (;;) {
      ReceivedPacket p;
      if (!c.Read(&p)) return false;
      if (p.cmd == cmd && !got) {
        *out = p;
        got = true;
      } else if (p.cmd == 348) {
        return got;
      }
    }
  }
  std::vector<std::pair<Header, std::vector<uint8_t>>> GetObjects(const std::vector<int64_t>& ids) {
    std::vector<uint8_t> body(ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i) StoreI64(body.data() + i * 8, ids[i]);
    std::vector<std::pair<Header, std::vector<uint8_t>>> out;
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(alice_, 333, 1, body, &answer));
    size_t at = 0;
    while (at + 132 <= answer.body.size()) {
      Header h = DecodeHeader(answer.body.data() + at);
      at += 132;
      std::vector<uint8_t> rec(answer.body.begin() + static_cast<long>(at),
                               answer.body.begin() + static_cast<long>(at + h.datalen));
      at += static_cast<size_t>(h.datalen);
      out.emplace_back(h, rec);
    }
    EXPECT_EQ(out.size(), answer.value);
    return out;
  }
  std::vector<Header> ListFolder(int64_t folder, int32_t delfilter) {
    std::vector<uint8_t> q(32, 0);
    StoreI64(q.data(), folder);
    StoreI32(q.data() + 8, 1);
    StoreI32(q.data() + 12, delfilter);
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(alice_, 341, 0, q, &answer));
    std::vector<Header> out;
    for (size_t at = 32; at + 132 <= answer.body.size(); at += 132) out.push_back(DecodeHeader(answer.body.data() + at));
    return out;
  }
  // The folder record of id as 329 answers it.
  std::vector<uint8_t> FolderInfo(int64_t id) {
    std::vector<uint8_t> body(8);
    StoreI64(body.data(), id);
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(alice_, 329, 0, body, &answer));
    EXPECT_EQ(answer.body.size(), 152u);
    return answer.body;
  }

  PacketClient alice_;
};

TEST_F(UserObjDbTest, TreeOfSeveralKindsReadsBackByteForByte) {
  const std::vector<uint8_t> root_rec = FolderRecordBytes("R", 2), sub_rec = FolderRecordBytes("maps", 2);
  const std::vector<uint8_t> sign = SignRecordBytes("well"), area = AreaRecordBytes("field");
  ASSERT_EQ(PutObject({1, 0, 30, 0, 0, 10, "R"}, root_rec), 1);
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t sub = PutFolder(0, FolderWrite(0, 1, "maps", 6, {}));
  ASSERT_GT(sub, 1000);
  ASSERT_EQ(PutObject({sub, 1, 30, 0, 0, 11, "maps"}, sub_rec), sub);
  const int64_t s = PutObject({0, sub, 7, 0, 0, 12, "well", 0, 77}, sign);
  const int64_t a = PutObject({0, sub, 13, 1, 0, 0, "field", 0, 78}, area);
  ASSERT_GT(s, 1000);
  ASSERT_GT(a, 1000);
  ASSERT_EQ(PutFolder(1, FolderWrite(sub, 1, "maps", 6, {{s, 77}, {a, 78}})), sub);
  // A merge replaces the stored entry of s in place and keeps a.
  ASSERT_EQ(PutFolder(2, FolderWrite(sub, 1, "maps", 6, {{s, 99}})), sub);

  const auto got = GetObjects({s, a, sub, 424242});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second, sign);
  EXPECT_EQ(got[0].first.type, 7);
  EXPECT_EQ(got[0].first.mtime, 12u);
  EXPECT_EQ(got[0].first.md5, 77u);
  EXPECT_EQ(got[1].second, area);
  EXPECT_EQ(got[1].first.crypt, 1);
  EXPECT_EQ(got[1].first.mtime, 1u);  // a time of 0 is stored as 1
  EXPECT_EQ(got[2].second, sub_rec);
  EXPECT_EQ(got[3].first.uoid, 424242);
  EXPECT_EQ(got[3].first.datalen, 0);

  // The folder's list and digest: its own part XOR the list digest.
  ReceivedPacket answer;
  std::vector<uint8_t> q(8);
  StoreI64(q.data(), sub);
  ASSERT_TRUE(Ask(alice_, 331, 0, q, &answer));
  ASSERT_EQ(answer.body.size(), 8u + 40u);
  EXPECT_EQ(LoadI64(answer.body.data() + 8), s);
  EXPECT_EQ(LoadU32(answer.body.data() + 8 + 12), 99u);
  EXPECT_EQ(LoadI64(answer.body.data() + 28), a);
  const std::vector<uint8_t> info = FolderInfo(sub);
  EXPECT_EQ(info[41], 1);
  EXPECT_EQ(LoadU32(info.data() + 36),
            6u ^ static_cast<uint32_t>(HashItems(std::span<const uint8_t>(answer.body).subspan(8), 2)));
  EXPECT_EQ(LoadI32(info.data() + 20), 2);  // allcnt
  EXPECT_EQ(LoadI32(info.data() + 24), static_cast<int32_t>(sign.size() + area.size()));

  auto listed = ListFolder(sub, -1);
  ASSERT_EQ(listed.size(), 2u);

  // The path of the folder.
  std::vector<uint8_t> p(16);
  StoreI64(p.data() + 8, sub);
  ASSERT_TRUE(Ask(alice_, 405, 0, p, &answer));
  EXPECT_EQ(std::string(answer.body.begin() + 16, answer.body.end()), "/R/maps");
}

TEST_F(UserObjDbTest, MovesThatWouldMakeACycleAreRefused) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 0)), b);
  // a into b (its own child) and a into itself: no answer, nothing moved.
  EXPECT_EQ(PutFolder(0, FolderWrite(a, b, "a", 1, {})), 0);
  EXPECT_EQ(PutFolder(0, FolderWrite(a, a, "a", 1, {})), 0);
  EXPECT_EQ(PutObject({a, b, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), 0);
  EXPECT_EQ(LoadI64(FolderInfo(a).data() + 8), 1);
  // A sound move is answered.
  const int64_t c = PutFolder(0, FolderWrite(0, 1, "c", 3, {}));
  ASSERT_EQ(PutObject({c, 1, 30, 0, 0, 1, "c"}, FolderRecordBytes("c", 0)), c);
  EXPECT_EQ(PutFolder(0, FolderWrite(b, c, "b", 2, {})), b);
  EXPECT_EQ(LoadI64(FolderInfo(b).data() + 8), c);
}

TEST_F(UserObjDbTest, DeletedFoldersGoToTheRecycleFolderWithTheirContents) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 1)), b);
  const int64_t s = PutObject({0, b, 7, 0, 0, 1, "s"}, SignRecordBytes("s"));
  ASSERT_GT(s, 0);
  std::vector<uint8_t> del(24, 0);
  StoreI64(del.data(), 1);
  StoreI64(del.data() + 8, a);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 343, 0, del, &answer));
  const auto in_recycle = ListFolder(9, 1);
  ASSERT_EQ(in_recycle.size(), 1u);
  EXPECT_EQ(in_recycle[0].uoid, a);
  const auto inside = ListFolder(b, -1);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].del, 1);
  EXPECT_EQ(FolderInfo(b)[41], 0);  // its folder row went
  const std::vector<uint8_t> recycle = FolderInfo(9);
  EXPECT_EQ(recycle[41], 1);
  EXPECT_EQ(LoadI32(recycle.data() + 20), 3);  // a, b and s flagged deleted
}

TEST_F(UserObjDbTest, RefusedWritesAreNotAnswered) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> two = EncodeHeader({0, 1, 7, 0, 0, 1, "x", 4});
  two.insert(two.end(), {1, 2, 3, 4});
  std::vector<uint8_t> bad = EncodeHeader({0, 1, 7, 0, 0, 1, "y", 400});
  bad.insert(bad.end(), {1, 2});
  two.insert(two.end(), bad.begin(), bad.end());
  std::vector<uint8_t> negative = EncodeHeader({0, 1, 7, 0, 0, 1, "z", -5});
  negative.insert(negative.end(), negative.begin(), negative.end());
  std::vector<uint8_t> other_owner(24 + 8, 0);
  StoreI64(other_owner.data() + 8, 1);
  StoreI64(other_owner.data() + 24, 10002);
  std::vector<uint8_t> with_byte = EncodeHeader({0, 5555, 7, 0, 0, 1, "x"});
  with_byte.push_back(1);
  const std::vector<Case> cases = {
      {"folder under a parent without a folder row", 335, 0, FolderWrite(0, 5555, "x", 1, {})},
      {"unknown folder write mode", 335, 7, FolderWrite(0, 1, "x", 1, {})},
      {"object under a parent without a folder row", 337, 1, with_byte},
      {"second record longer than the body", 337, 2, two},
      {"negative record length", 337, 2, negative},
      {"deletion in another user's tree", 343, 0, other_owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(alice_.Send(c.cmd, c.value, c.body));
    ReceivedPacket answer;
    EXPECT_FALSE(NextAnswer(alice_, static_cast<uint16_t>(c.cmd + 1), &answer));
  }
  // The first of the two records stays written; nothing else reached the tree.
  const auto listed = ListFolder(1, -1);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "x");
}

}  // namespace
