/*
 * Builds shared-library requests, sends them and checks what they did to the tables. The builders
 * return a fixed, zero-filled head with a variable tail joined on by TestCat or insert; the
 * fixture's helpers pass such bodies to Ask and read the ids and values out of the answers.
 * ExpectRefusals puts Ask1 between two Snapshots to prove that a request left the tables alone.
 * The users and the area administrator come from QunFixture, whose SetUp runs first.
 */
#include "tests/support/database/share_lib_fixture.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"

std::vector<uint8_t> TestRightEntry(int64_t subject, int32_t rights) {
  std::vector<uint8_t> e(16, 0);
  StoreI64(e.data(), subject);
  StoreI32(e.data() + 8, rights);
  return e;
}

// a is taken by value and extended, so the caller's vector is unchanged.
std::vector<uint8_t> TestCat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> TestDeleteRequest(std::initializer_list<int64_t> ids) {
  return TestCat(std::vector<uint8_t>(32, 0), TestI64s(ids));
}

std::vector<uint8_t> TestPasteRequest(int64_t target, bool move, std::initializer_list<int64_t> ids) {
  std::vector<uint8_t> b(16, 0);
  StoreI64(b.data(), target);
  b[8] = move ? 1 : 0;
  return TestCat(b, TestI64s(ids));
}

// n and m are written as given and not checked against tail, so a test can also send counts that
// do not fit. Two ids and one 16-byte entry need n = 2, m = 1 and a 32-byte tail, 96 bytes in all.
std::vector<uint8_t> TestRightsRequest(uint32_t flags, int64_t owner, int32_t n, int32_t m,
                                       const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> b(64, 0);
  StoreU32(b.data(), flags);
  StoreI64(b.data() + 4, owner);
  StoreI32(b.data() + 20, n);
  StoreI32(b.data() + 24, m);
  return TestCat(b, tail);
}

std::vector<uint8_t> TestSearchRequest(int64_t folder, bool ignore_case, bool by_name, const std::string& text) {
  std::vector<uint8_t> b(72 + 100, 0);
  StoreI64(b.data(), folder);
  b[64] = ignore_case ? 1 : 0;
  b[65] = by_name ? 1 : 0;
  // The text has the last 100 bytes of the request; copying at most 99 keeps the final byte zero.
  memcpy(b.data() + 72, text.data(), std::min<size_t>(text.size(), 99));
  return b;
}

// The lengths in the header come from the vectors, so they match what is appended: 32 bytes of
// entries and 10 of data give an entry count of 2, a data length of 10 and 448 + 32 + 10 = 490
// bytes.
std::vector<uint8_t> TestLibObject::Bytes() const {
  std::vector<uint8_t> b(kTestShareLibRecSize, 0);
  StoreI64(b.data(), id);
  memcpy(b.data() + 8, name.data(), std::min<size_t>(name.size(), 99));
  StoreI64(b.data() + 108, pid);
  StoreI32(b.data() + 116, type);
  StoreI64(b.data() + 120, crypt_id);
  memcpy(b.data() + 128, comment.data(), std::min<size_t>(comment.size(), 254));
  StoreI64(b.data() + 388, owner);
  StoreU32(b.data() + 396, md5);
  StoreI32(b.data() + 400, static_cast<int32_t>(data.size()));
  // entries must be a multiple of 16 bytes. The division rounds down, so a partial entry would be
  // sent but not counted, and the data would not start where the count says.
  StoreI32(b.data() + 404, static_cast<int32_t>(entries.size() / 16));
  StoreI32(b.data() + 416, ziplen);
  b.insert(b.end(), entries.begin(), entries.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

void ShareLibFixture::SetUp() {
  QunFixture::SetUp();
  if (HasFatalFailure()) return;
  // Group 7 has parent 0, which puts carol outside the tree that holds the other users' group.
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,0,'outside',0,0)"));
  ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10003"));
}

std::pair<int32_t, int64_t> ShareLibFixture::Store(PacketClient& c, const TestLibObject& object, uint32_t flags) {
  ReceivedPacket answer;
  const uint16_t cmd = object.type == 0 ? 743 : 745;
  // {1, 0} stands for no answer and also for an answer without an 8-byte id, whatever value that
  // answer carried.
  if (!Ask(c, cmd, flags, object.Bytes(), &answer) || answer.body.size() != 8) return {1, 0};
  return {static_cast<int32_t>(answer.value), LoadI64(answer.body.data())};
}

std::vector<int64_t> ShareLibFixture::List(PacketClient& c, int64_t folder, int32_t* value, int64_t crypt_id) {
  std::vector<uint8_t> req(64, 0);
  StoreI64(req.data(), folder);
  StoreI64(req.data() + 16, crypt_id);
  ReceivedPacket answer;
  std::vector<int64_t> ids;
  // Without an answer *value is left as it was, so a caller that checks it should set it
  // beforehand.
  if (!Ask(c, 747, 0, req, &answer)) return ids;
  if (value != nullptr) *value = static_cast<int32_t>(answer.value);
  size_t at = 0;
  while (at + kTestShareLibRecSize <= answer.body.size()) {
    ids.push_back(LoadI64(answer.body.data() + at));
    // Listed records carry their rights entries but no data. The count at offset 404 gives the
    // step: 2 entries move on by 448 + 32 = 480 bytes.
    at += kTestShareLibRecSize + 16 * static_cast<size_t>(LoadI32(answer.body.data() + at + 404));
  }
  // The records must fill the body exactly; leftover bytes or a wrong entry count show up here.
  EXPECT_EQ(at, answer.body.size());
  return ids;
}

std::vector<uint8_t> ShareLibFixture::Read(PacketClient& c, int64_t id, int64_t crypt_id, uint32_t md5) {
  std::vector<uint8_t> req(64, 0);
  StoreI64(req.data() + 8, id);
  StoreI64(req.data() + 16, crypt_id);
  StoreU32(req.data() + 24, md5);
  ReceivedPacket answer;
  if (!Ask(c, 749, 0, req, &answer)) return {};
  return answer.body;
}

int32_t ShareLibFixture::Ask1(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value) {
  ReceivedPacket answer;
  EXPECT_TRUE(Ask(c, cmd, value, body, &answer));
  return static_cast<int32_t>(answer.value);
}

void ShareLibFixture::ExpectRefusals(std::initializer_list<TestRefusal> cases) {
  for (const TestRefusal& c : cases) {
    // Taken anew for each case, so a change made by one request is not blamed on the next. The
    // checks are non-fatal and the remaining cases still run, with what naming the one that
    // failed.
    const std::string before = Snapshot();
    EXPECT_EQ(Ask1(*c.who, c.cmd, c.body), c.value) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
}

bool ShareLibFixture::LoginAreaOver(PacketClient& area, int64_t folder) {
  std::vector<uint8_t> folders(8);
  StoreI64(folders.data(), folder);
  std::string list;
  Base64UrlEncode(folders.data(), 8, list);
  // The row is updated before the login, so the session starts with the new folder list and rights
  // in place. The list is replaced, not extended, and 0xc3 includes both 0x40 and 0x80.
  return db_.Exec("update area_admin set cloudgrouparea='" + list + "',rightb=0xc3 where id=9001") &&
         LoginCrew({.area = &area});
}

std::string ShareLibFixture::Snapshot() {
  // Ordering by id makes equal tables give equal strings. concat_ws leaves out NULL columns, and
  // object data enters as its length and MD5 to keep the text short.
  return db_.Rows("select concat_ws('|',id,pid,userid,name,type,rightcnt,rightdata,cryptid,comment,mtime,md5,datalen,"
                  "ziplen) from share_lib order by id") +
         db_.Rows("select concat_ws('|',id,dlen,md5(data)) from share_lib_data order by id") +
         db_.Rows("select concat_ws('|',id,spath,allowtype,allowdata,showls,showle) from share_layer order by id");
}
