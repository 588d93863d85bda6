/*
 * Builds the byte buffers that object-tree tests send and takes the server's answers apart again.
 * Header, record and folder buffers are made by free functions with fixed offsets, and the
 * fixture's helpers join them, send them over a PacketClient and parse what returns. Writes,
 * object reads and listings go through AnsweredBeforeProbe, so a request the server leaves
 * unanswered yields 0 or an empty result instead of a wait. SetUp must have run first, since it
 * adds the users and logs alice_ in.
 */
#include "tests/support/database/obj_tree_fixture.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "objects/records/area_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/sign_obj.h"

// Bytes not stored here stay 0, among them byte 18, which DecodeTestHeader reads as del: a del set
// in h is not sent.
std::vector<uint8_t> EncodeTestHeader(const TestObjHeader& h) {
  std::vector<uint8_t> out(132, 0);
  StoreI64(out.data(), h.uoid);
  StoreI64(out.data() + 8, h.parent);
  out[16] = h.type;
  out[17] = h.crypt;
  StoreU32(out.data() + 20, h.mtime);
  // The name field is bytes 24 to 123. Copying at most 99 bytes keeps byte 123 zero, so even a cut
  // name stays terminated.
  memcpy(out.data() + 24, h.name.data(), std::min<size_t>(h.name.size(), 99));
  StoreI32(out.data() + 124, h.datalen);
  StoreU32(out.data() + 128, h.md5);
  return out;
}

// The caller must provide at least 132 readable bytes at p; no length is checked here.
TestObjHeader DecodeTestHeader(const uint8_t* p) {
  TestObjHeader h;
  h.uoid = LoadI64(p);
  h.parent = LoadI64(p + 8);
  h.type = p[16];
  h.crypt = p[17];
  h.del = p[18];
  h.mtime = LoadU32(p + 20);
  // strnlen stops at the field's 100 bytes, so a name without a terminator does not run on into
  // datalen.
  h.name.assign(reinterpret_cast<const char*>(p + 24), strnlen(reinterpret_cast<const char*>(p + 24), 100));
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
  // The folder can go as soon as it is encoded, because the result is taken from the pack's
  // buffer.
  FreeFolderObj(f, true);
  return pack.buffer;
}

std::vector<uint8_t> SignRecordBytes(const char* name) { return SignRecordBytes(name, 0, {}); }

std::vector<uint8_t> SignRecordBytes(const char* name, int64_t ext_id, const std::vector<int64_t>& ext_ids,
                                     uint8_t thumb) {
  SignObj sign{};
  strncpy(sign.Name, name, sizeof sign.Name - 1);
  sign.ExtID = ext_id;
  sign.ExtIDs = ext_ids;
  // Derived from thumb so that the two fields agree: thumb 5 gives ExtMapShow 1, thumb 0 gives 0.
  sign.ExtMapShow = thumb != 0 ? 1 : 0;
  sign.ExtMapThumb = thumb;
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

// The buffer is 152 fixed bytes plus 20 for each child, so two children make 192 bytes. The count
// at offset 16 is taken from children and thus matches the entries that follow.
std::vector<uint8_t> FolderWrite(int64_t id, int64_t parent, const char* name, uint32_t md5,
                                 const std::vector<std::pair<int64_t, uint32_t>>& children) {
  std::vector<uint8_t> out(152, 0);
  StoreI64(out.data(), id);
  StoreI64(out.data() + 8, parent);
  StoreI32(out.data() + 16, static_cast<int32_t>(children.size()));
  StoreU32(out.data() + 28, 1000);
  StoreU32(out.data() + 36, md5);
  // The name has the 100 bytes from offset 52 to the end of the fixed part and is copied without a
  // bound or terminator. Callers must keep it under 100 bytes; the zero fill then ends it.
  memcpy(out.data() + 52, name, strlen(name));
  for (const auto& [child, digest] : children) {
    // A child entry holds the id at 0 and the digest at 12; its other bytes stay 0.
    std::vector<uint8_t> e(20, 0);
    StoreI64(e.data(), child);
    StoreU32(e.data() + 12, digest);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

std::vector<uint8_t> I64Bytes(std::initializer_list<int64_t> values) {
  std::vector<uint8_t> out;
  for (const int64_t v : values) {
    const size_t at = out.size();
    // Grow first and take data() afterwards, as resize may move the buffer.
    out.resize(at + 8);
    StoreI64(out.data() + at, v);
  }
  return out;
}

// h is a copy, so setting datalen from the record leaves the caller's header alone and overrides
// what it held. A 10-byte record gives 16 + 132 + 10 = 158 bytes.
std::vector<uint8_t> ShareObject(int64_t owner, TestObjHeader h, const std::vector<uint8_t>& record) {
  h.datalen = static_cast<int32_t>(record.size());
  std::vector<uint8_t> out = I64Bytes({owner, 0});
  const std::vector<uint8_t> header = EncodeTestHeader(h);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

std::vector<uint8_t> ShareFolder(int64_t owner, const std::vector<uint8_t>& folder_write) {
  std::vector<uint8_t> out = I64Bytes({owner, 0});
  out.insert(out.end(), folder_write.begin(), folder_write.end());
  return out;
}

// Call this right after sending the request. It relies on answers arriving in the order of the
// requests: once 348 is read, an answer to the earlier request can no longer be pending.
bool AnsweredBeforeProbe(PacketClient& c, uint16_t cmd, ReceivedPacket* out) {
  if (!c.Send(347, 0, {})) return false;
  bool got = false;
  for (;;) {
    ReceivedPacket p;
    if (!c.Read(&p)) return false;
    // The first match is kept and later ones are dropped. Reading goes on to 348 even after a
    // match, so that the probe's answer is not left over for the next exchange. A connection that
    // fails before 348 gives false even if *out was already filled.
    if (p.cmd == cmd && !got) {
      *out = p;
      got = true;
    } else if (p.cmd == 348) {
      return got;
    }
  }
}

void ObjTreeFixture::SetUp() {
  DbEngineFixture::SetUp();
  AddUser(kAliceId, "alice", "PW1", 0);
  AddUser(kBobId, "bob", "PW2", 0);
  AddUser(kCarolId, "carol", "PW3", 0);
  ASSERT_TRUE(LoginAs(alice_, "alice", kAliceId));
  // The tables come with the first look at the limits.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 347, 0, {}, &answer));
  ASSERT_EQ(answer.value, 0u);
}

// The password is picked by id, so 10002 takes index 1, "PW2". The id must be one of the three
// users' and belong to name.
bool ObjTreeFixture::LoginAs(PacketClient& c, const std::string& name, int64_t id) {
  static const char* const kPasswords[] = {"PW1", "PW2", "PW3"};
  ReceivedPacket answer;
  return Login(c, 702, '6', name, kPasswords[id - kAliceId], id, &answer) && answer.value == 1;
}

int64_t ObjTreeFixture::PutObject(PacketClient& c, TestObjHeader h, const std::vector<uint8_t>& record) {
  h.datalen = static_cast<int32_t>(record.size());
  std::vector<uint8_t> body = EncodeTestHeader(h);
  body.insert(body.end(), record.begin(), record.end());
  ReceivedPacket answer;
  if (!c.Send(337, 1, body)) return 0;
  // Only an 8-byte body counts as an id; an answer of another size is reported as 0, like no
  // answer.
  if (!AnsweredBeforeProbe(c, 338, &answer) || answer.body.size() != 8) return 0;
  return LoadI64(answer.body.data());
}

int64_t ObjTreeFixture::PutFolder(PacketClient& c, int mode, const std::vector<uint8_t>& body) {
  ReceivedPacket answer;
  if (!c.Send(335, static_cast<uint32_t>(mode), body)) return 0;
  // The answer is 12 bytes, of which the first 8 are the folder's id; the rest is not used.
  if (!AnsweredBeforeProbe(c, 336, &answer) || answer.body.size() != 12) return 0;
  return LoadI64(answer.body.data());
}

// The folder write goes first with id 0, because the object row needs the id which that answer
// returns. If the second step fails the result is 0, although the folder write was already
// answered.
int64_t ObjTreeFixture::PutNewFolder(PacketClient& c, int64_t parent, const char* name) {
  const int64_t id = PutFolder(c, 0, FolderWrite(0, parent, name, 1, {}));
  if (id == 0) return 0;
  return PutObject(c, {id, parent, 30, 0, 0, 1, name}, FolderRecordBytes(name, 0));
}

std::vector<std::pair<TestObjHeader, std::vector<uint8_t>>> ObjTreeFixture::GetObjects(PacketClient& c,
                                                                                       const std::vector<int64_t>& ids,
                                                                                       int64_t owner) {
  std::vector<uint8_t> body;
  uint32_t value = 1;
  // With an owner the body starts with the owner's id and the packet value is 2 instead of 1; the
  // object ids follow in both forms.
  if (owner != 0) {
    body = I64Bytes({owner});
    value = 2;
  }
  for (const int64_t id : ids) {
    const std::vector<uint8_t> one = I64Bytes({id});
    body.insert(body.end(), one.begin(), one.end());
  }
  std::vector<std::pair<TestObjHeader, std::vector<uint8_t>>> out;
  ReceivedPacket answer;
  if (!c.Send(333, value, body) || !AnsweredBeforeProbe(c, 334, &answer)) return out;
  size_t at = 0;
  while (at + 132 <= answer.body.size()) {
    TestObjHeader h = DecodeTestHeader(answer.body.data() + at);
    at += 132;
    // A negative length, or one that reaches past the body, ends the parsing before the record is
    // copied. The count check below then reports the missing objects.
    if (h.datalen < 0 || answer.body.size() - at < static_cast<size_t>(h.datalen)) break;
    std::vector<uint8_t> rec(answer.body.begin() + static_cast<long>(at),
                             answer.body.begin() + static_cast<long>(at + h.datalen));
    at += static_cast<size_t>(h.datalen);
    out.emplace_back(h, rec);
  }
  // Compares the objects parsed with the count in the answer's value. An unanswered request
  // returned earlier and does not fail the test here.
  EXPECT_EQ(out.size(), answer.value);
  return out;
}

std::vector<TestObjHeader> ObjTreeFixture::ListFolder(PacketClient& c, int64_t folder, int32_t delfilter,
                                                      int64_t owner, bool* answered) {
  std::vector<uint8_t> q(32, 0);
  StoreI64(q.data(), folder);
  StoreI32(q.data() + 8, 1);
  StoreI32(q.data() + 12, delfilter);
  StoreI64(q.data() + 24, owner);
  ReceivedPacket answer;
  std::vector<TestObjHeader> out;
  const bool got = c.Send(341, 0, q) && AnsweredBeforeProbe(c, 342, &answer);
  // An empty list can mean an empty folder or no answer; this flag is what tells them apart.
  if (answered != nullptr) *answered = got;
  if (!got) return out;
  // The headers start after 32 leading bytes and follow each other without records, so the step is
  // a plain 132 whatever datalen says.
  for (size_t at = 32; at + 132 <= answer.body.size(); at += 132) out.push_back(DecodeTestHeader(answer.body.data() + at));
  return out;
}

std::vector<uint8_t> ObjTreeFixture::FolderInfo(PacketClient& c, int64_t id) {
  ReceivedPacket answer;
  // Both checks are non-fatal: the test goes on and the caller receives the body whatever its
  // size.
  EXPECT_TRUE(Ask(c, 329, 0, I64Bytes({id}), &answer));
  EXPECT_EQ(answer.body.size(), 152u);
  return answer.body;
}
