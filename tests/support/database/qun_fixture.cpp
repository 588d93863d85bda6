/*
 * Prepares users, an area administrator and chat groups for tests, and logs sessions in as them.
 * SetUp writes the rows that the login helpers count on, so it has to finish before LoginCrew or
 * its parts are used. Create and CreateWith then send group requests over a logged-in session, and
 * Count looks directly at the database for the effect.
 */
#include "tests/support/database/qun_fixture.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"

std::vector<uint8_t> TestQunRec(int64_t qid, const std::string& name, const std::string& bulletin, int32_t share) {
  std::vector<uint8_t> rec(kTestQunRecSize, 0);
  StoreI64(rec.data(), qid);
  // Cut to 63 bytes so that byte 79 stays zero as terminator; the bulletin, cut to 4031, likewise
  // keeps byte 4143 zero.
  memcpy(rec.data() + 16, name.data(), std::min<size_t>(name.size(), 63));
  StoreI32(rec.data() + 96, share);
  memcpy(rec.data() + 112, bulletin.data(), std::min<size_t>(bulletin.size(), 4031));
  return rec;
}

std::vector<uint8_t> TestI64s(std::initializer_list<int64_t> values) {
  std::vector<uint8_t> body;
  ByteWriter w(&body);
  for (int64_t v : values) w.I64(v);
  return body;
}

void QunFixture::SetUp() {
  DbEngineFixture::SetUp();
  // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
  // here before the database is used.
  if (HasFatalFailure()) return;
  AddUser(10001, "alice", "PA", 0);
  AddUser(10002, "bob", "PB", 0);
  AddUser(10003, "carol", "PC", 0);
  std::vector<uint8_t> groups(4);
  StoreI32(groups.data(), 6);
  std::string list;
  // The id list is stored as text made from its raw 4-byte values. The URL form of Base64 has no
  // quote character, so it can be pasted into the statement.
  Base64UrlEncode(groups.data(), 4, list);
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','" + list + "','','',3)"));
}

bool QunFixture::LoginUser(PacketClient& c, const std::string& name, const std::string& password, int64_t id) {
  ReceivedPacket answer;
  return Login(c, 702, '6', name, password, id, &answer, 300) && answer.value == 1;
}

bool QunFixture::LoginArea(PacketClient& c) {
  ReceivedPacket answer;
  return Login(c, 188, '2', "area1", "AP1", 0, &answer);
}

bool QunFixture::LoginCrew(const Crew& crew) {
  // A null member counts as done, so an empty Crew gives true. The first login that fails stops
  // the ones after it.
  return (crew.admin == nullptr || LoginSystemAdmin(*crew.admin)) && (crew.area == nullptr || LoginArea(*crew.area)) &&
         (crew.alice == nullptr || LoginUser(*crew.alice, "alice", "PA", 10001)) &&
         (crew.bob == nullptr || LoginUser(*crew.bob, "bob", "PB", 10002)) &&
         (crew.carol == nullptr || LoginUser(*crew.carol, "carol", "PC", 10003));
}

int64_t QunFixture::Create(PacketClient& c, const std::string& name) {
  ReceivedPacket answer;
  // Id 0 is sent for a new group. The answer is a whole record again, with the group's id in its
  // first 8 bytes.
  if (!Ask(c, 541, 1, TestQunRec(0, name, "", 0), &answer) || answer.body.size() != kTestQunRecSize) return 0;
  return LoadI64(answer.body.data());
}

int64_t QunFixture::CreateWith(PacketClient& c, const std::string& name, std::initializer_list<int64_t> members) {
  const int64_t qid = Create(c, name);
  if (qid == 0) return 0;
  std::vector<uint8_t> body = TestI64s({qid});
  const std::vector<uint8_t> ids = TestI64s(members);
  body.insert(body.end(), ids.begin(), ids.end());
  ReceivedPacket answer;
  // Only the arrival of an answer is tested, not its value. A 0 from here does not mean that no
  // group exists, since Create has already succeeded.
  return Ask(c, 547, 0, body, &answer) ? qid : 0;
}

int64_t QunFixture::Count(const std::string& table, const std::string& where) {
  // Both strings go into the statement as they are, so where must be a complete, non-empty
  // condition.
  return db_.Int("select count(*) from " + table + " where " + where);
}
