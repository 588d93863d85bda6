// End to end: attachments uploaded and downloaded in pieces through the
// packet client, in both forms of the store, the users' lists with their
// reference counts, a friend's rights on a shared list, the refusals, and the
// silence of the attachment commands while the store is being converted,
// and the clean-up of an upload that never completed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "server/session/transfer_file.h"
#include "tests/support/database/qun_fixture.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// Builds raw request bodies, sends them from logged-in clients and checks both the answers and the
// database rows behind them. Put and Get carry one piece each, Upload and Download loop over them,
// and AddEntry and ListIds work on the users' lists. An attachment must be complete before a list
// entry can refer to it, so the tests upload first and list afterwards. Where a request must
// change nothing, Snapshot is compared before and after. Piece requests and their answers start
// with a 48-byte record; a list is a run of 136-byte entries.
constexpr size_t kRec = 48, kEntry = 136;

// The decoded record of an answer. ReadRec fills it by position, so the order of the members must
// stay in step with the list of loads there.
struct Rec {
  int64_t oid = 0;
  int32_t ref = 0, datalen = 0, rcvlen = 0, offset = 0, length = 0, rcvok = 0;
  uint16_t dbidx = 0;
};

// Fills only the four fields a request sets: the id at 0, the total size at 20, the offset at 28
// and the length at 32. The rest, such as the reference count at 8, stays zero.
std::vector<uint8_t> RecBytes(int64_t oid, int32_t total, int32_t offset, int32_t length) {
  std::vector<uint8_t> b(kRec, 0);
  StoreI64(b.data(), oid);
  StoreI32(b.data() + 20, total);
  StoreI32(b.data() + 28, offset);
  StoreI32(b.data() + 32, length);
  return b;
}

Rec ReadRec(const std::vector<uint8_t>& body) {
  Rec r;
  // A short body is reported as a non-fatal failure and gives a zeroed record, so the loads below
  // never read past its end.
  if (body.size() < kRec) {
    ADD_FAILURE() << "short record";
    return r;
  }
  const uint8_t* p = body.data();
  r = {LoadI64(p), LoadI32(p + 8), LoadI32(p + 20), LoadI32(p + 24), LoadI32(p + 28), LoadI32(p + 32), LoadI32(p + 36),
       LoadU16(p + 42)};
  return r;
}

// An owner of 0 puts the entry in the caller's own list; another user's id aims it at that user's
// list and needs a right there.
std::vector<uint8_t> Entry(int64_t oid, int64_t owner, const std::string& name, const std::string& ext, int32_t len) {
  std::vector<uint8_t> e(kEntry, 0);
  StoreI64(e.data(), oid);
  // A fixed time, so that the list test can find exactly this value in the mtime column.
  StoreU32(e.data() + 8, 1234567);
  StoreI32(e.data() + 12, len);
  StoreI64(e.data() + 16, owner);
  // The limits keep a zero byte behind each text: a name of 99 bytes from 26 ends at 124 and
  // leaves 125 zero, an extension of 9 from 126 leaves 135 zero.
  memcpy(e.data() + 26, name.data(), std::min<size_t>(name.size(), 99));
  memcpy(e.data() + 126, ext.data(), std::min<size_t>(ext.size(), 9));
  return e;
}

// Repeatable test data: the same size and seed give the same bytes on every run. The unsigned
// arithmetic wraps, which is well defined.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short period.
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

std::string Digest(const std::vector<uint8_t>& b) {
  uint8_t d[kMd5DigestSize];
  Md5Digest(d, b.data(), static_cast<int32_t>(b.size()));
  // The raw digest may contain zero bytes, so the string is built with an explicit length.
  return std::string(reinterpret_cast<char*>(d), sizeof(d));
}

// The store form the test runs on: the split store (a fresh database's) or
// the single table of an old one.
class AttaDbTest : public QunFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    QunFixture::SetUp();
    // An ASSERT in the base SetUp only leaves that function; without this check the set-up would
    // go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    // Index 0 selects the single table. It is set before anybody logs in, so all requests of the
    // test meet the same layout.
    if (!GetParam()) g_dbShared.m_iAttaDbIdx = 0;
    ASSERT_TRUE(LoginCrew({.admin = &admin_, .alice = &alice_, .bob = &bob_}));
  }
  void TearDown() override {
    // A test that fails while it holds the state at 1 leaves before its own reset, and the state
    // is global.
    g_dbShared.m_AttaTransfer.state = 0;
    QunFixture::TearDown();
  }
  bool split() const { return GetParam(); }
  // Both tables have the columns the tests ask for (ref, datalen, rcvlen, rcvok, lasttime), so one
  // query text serves both layouts.
  const char* header() const { return split() ? "obj_atta_info" : "obj_atta"; }

  // One piece of an upload; the answer's value and record.
  int32_t Put(PacketClient& c, int64_t oid, const std::vector<uint8_t>& whole, int32_t offset, int32_t length,
              Rec* rec = nullptr) {
    // The total sent is the size of whole, and offset + length must lie within it, since the slice
    // is copied from there. Requests whose numbers contradict their bytes are built by hand in the
    // refusal test.
    std::vector<uint8_t> body = RecBytes(oid, static_cast<int32_t>(whole.size()), offset, length);
    body.insert(body.end(), whole.begin() + offset, whole.begin() + offset + length);
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 361, 0, body, &answer));
    // A refused piece is answered with a full record too; only the value tells it from an accepted
    // one.
    EXPECT_EQ(answer.body.size(), kRec);
    if (rec != nullptr) *rec = ReadRec(answer.body);
    return static_cast<int32_t>(answer.value);
  }
  // Uploads in pieces of step bytes; true when every piece was taken.
  bool Upload(PacketClient& c, int64_t oid, const std::vector<uint8_t>& whole, size_t step) {
    // The last piece takes what is left: 1000 bytes in steps of 300 go as 300, 300, 300 and 100.
    // The step must not be 0, or the loop would not advance.
    for (size_t at = 0; at < whole.size(); at += step) {
      const auto n = static_cast<int32_t>(std::min(step, whole.size() - at));
      if (Put(c, oid, whole, static_cast<int32_t>(at), n) != 1) return false;
    }
    return true;
  }
  // One piece of a download: the value, the record and the bytes.
  uint32_t Get(PacketClient& c, int64_t oid, int32_t offset, int32_t length, Rec* rec, std::vector<uint8_t>* bytes) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 359, 0, RecBytes(oid, 0, offset, length), &answer));
    *rec = ReadRec(answer.body);
    // The smaller of the two sizes keeps the start within a short body, which then gives no bytes.
    bytes->assign(answer.body.begin() + static_cast<long>(std::min(answer.body.size(), kRec)), answer.body.end());
    return answer.value;
  }
  // Downloads in pieces of step bytes until the value says the end came.
  std::vector<uint8_t> Download(PacketClient& c, int64_t oid, int32_t step) {
    std::vector<uint8_t> all, part;
    Rec rec;
    // The next offset is the number of bytes received so far. The limit ends the loop when the
    // value stays 1 without bytes, as it does for an unfinished upload.
    for (int i = 0; i < 1000; ++i) {
      const uint32_t value = Get(c, oid, static_cast<int32_t>(all.size()), step, &rec, &part);
      all.insert(all.end(), part.begin(), part.end());
      if (value != 1) {
        EXPECT_EQ(value, 2u);
        break;
      }
    }
    return all;
  }
  int32_t AddEntry(PacketClient& c, const std::vector<uint8_t>& entry) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 365, 0, entry, &answer));
    EXPECT_TRUE(answer.body.empty());
    // Refusals come as negative numbers in the unsigned value: -3 for an attachment that is not
    // there in full, -4 for a list the caller may not add to.
    return static_cast<int32_t>(answer.value);
  }
  // An empty body asks for the caller's own list, a single user id for that user's list.
  std::vector<int64_t> ListIds(PacketClient& c, std::vector<uint8_t> body, uint32_t* value) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 363, 0, body, &answer));
    *value = answer.value;
    std::vector<int64_t> ids;
    EXPECT_EQ(answer.body.size() % kEntry, 0u);
    for (size_t at = 0; at + kEntry <= answer.body.size(); at += kEntry) ids.push_back(LoadI64(answer.body.data() + at));
    return ids;
  }
  int64_t Ref(int64_t oid) { return db_.Int(std::string("select ref from ") + header() + " where oid=" + std::to_string(oid)); }
  // Every row of the attachment tables, for comparing before and after.
  std::string Snapshot() {
    // The rows are ordered so that equal tables give equal text. The column lasttime is left out,
    // so a row that was merely touched counts as unchanged.
    std::string s = db_.Rows(std::string("select concat_ws('|',oid,ref,datalen,rcvlen,rcvok) from ") + header() + " order by oid");
    s += db_.Rows("select concat_ws('|',userid,oid,mtime,name,extname,datalen) from user_atta order by userid,oid");
    s += db_.Rows("select concat_ws('|',userid,atta_cnt,atta_size) from user_atta_info order by userid");
    if (split()) s += db_.Rows("select concat_ws('|',oid,dlen,md5(data)) from obj_atta_data_1 order by oid");
    return s;
  }

  // In the SQL of the tests alice is user 10001 and bob is user 10002.
  PacketClient admin_, alice_, bob_;
};

TEST_P(AttaDbTest, FiveMegabytesUpAndDownInPiecesWithTheirDigest) {
  // 5243003 bytes, which no step used here divides: the upload takes ten pieces of 512 KiB and an
  // eleventh of 123 bytes.
  const std::vector<uint8_t> whole = Bytes(5 * 1024 * 1024 + 123, 7);
  // The id needs more than 32 bits, so one cut short on its way to the table would not be found
  // below.
  const int64_t oid = 0x1234567890ab;
  ASSERT_TRUE(Upload(alice_, oid, whole, 512 * 1024));
  EXPECT_EQ(db_.Int(std::string("select rcvok from ") + header() + " where oid=" + std::to_string(oid)), 1);
  EXPECT_EQ(db_.Int(std::string("select datalen from ") + header() + " where oid=" + std::to_string(oid)),
            static_cast<int64_t>(whole.size()));
  if (split()) {
    EXPECT_EQ(db_.Int("select dlen from obj_atta_data_1 where oid=" + std::to_string(oid)), static_cast<int64_t>(whole.size()));
  }
  EXPECT_EQ(AddEntry(alice_, Entry(oid, 0, "picture", "jpg", static_cast<int32_t>(whole.size()))), 0);
  EXPECT_EQ(Ref(oid), 1);

  // Six requests, five of 1000000 bytes and one of 243003. The cuts differ from those of the
  // upload, so the reads run across the borders of its pieces.
  const std::vector<uint8_t> back = Download(alice_, oid, 1000000);
  ASSERT_EQ(back.size(), whole.size());
  EXPECT_EQ(Digest(back), Digest(whole));
  // Anybody who knows the id may read it: clients hand ids to one another.
  EXPECT_EQ(Digest(Download(bob_, oid, 3000000)), Digest(whole));
  // The whole attachment in one piece, from offset 0.
  EXPECT_EQ(Digest(Download(bob_, oid, static_cast<int32_t>(whole.size()))), Digest(whole));
}

TEST_P(AttaDbTest, PiecesInOrderResentAndRestarted) {
  const std::vector<uint8_t> whole = Bytes(100, 3);
  Rec rec;
  EXPECT_EQ(Put(alice_, 501, whole, 0, 40, &rec), 1);
  EXPECT_EQ(rec.rcvlen, 40);
  EXPECT_EQ(rec.rcvok, 0);
  EXPECT_EQ(db_.Int(std::string("select rcvok from ") + header() + " where oid=501"), 0);
  EXPECT_EQ(Put(alice_, 501, whole, 40, 30, &rec), 1);
  const std::string before = Snapshot();
  // The progress stands at 70 and this piece ends at 70, so it is accepted without adding
  // anything.
  EXPECT_EQ(Put(alice_, 501, whole, 40, 30), 1);  // sent again: nothing changes
  EXPECT_EQ(Put(alice_, 501, whole, 80, 20), 0);  // would leave a gap
  EXPECT_EQ(Snapshot(), before);
  // Overlapping what came before: only the new bytes count.
  EXPECT_EQ(Put(alice_, 501, whole, 60, 40, &rec), 1);
  EXPECT_EQ(rec.rcvok, 1);
  EXPECT_EQ(rec.rcvlen, 100);
  EXPECT_EQ(Put(alice_, 501, whole, 0, 10), 1);  // complete already
  std::vector<uint8_t> part;
  // Only 10 bytes are left from offset 90, so the 50 asked for are cut to 10; the record's length
  // gives the size really sent, and 2 marks the end.
  EXPECT_EQ(Get(bob_, 501, 90, 50, &rec, &part), 2u);
  EXPECT_EQ(part, std::vector<uint8_t>(whole.begin() + 90, whole.end()));
  EXPECT_EQ(rec.length, 10);
  EXPECT_EQ(Get(bob_, 501, 10, 20, &rec, &part), 1u);
  EXPECT_EQ(part, std::vector<uint8_t>(whole.begin() + 10, whole.begin() + 30));

  // A first piece past the start of an unknown attachment is refused.
  EXPECT_EQ(Put(alice_, 502, whole, 100 - 30, 30), 0);
  EXPECT_EQ(db_.Int(std::string("select count(*) from ") + header() + " where oid=502"), 0);
  // A new total size restarts an unfinished upload at offset 0 only.
  const std::vector<uint8_t> first = Bytes(50, 5), second = Bytes(30, 6);
  EXPECT_EQ(Put(alice_, 503, first, 0, 20), 1);
  // Offset 20 fits the progress of the first upload, but the total is now 30 instead of 50, so the
  // piece belongs to another content and is refused.
  EXPECT_EQ(Put(alice_, 503, second, 20, 10), 0);
  EXPECT_EQ(Put(alice_, 503, second, 0, 10), 1);
  EXPECT_EQ(Put(alice_, 503, second, 10, 20, &rec), 1);
  EXPECT_EQ(rec.rcvok, 1);
  EXPECT_EQ(Download(bob_, 503, 7), second);
  // An incomplete attachment is not read; a length of 0 reads nothing.
  EXPECT_EQ(Put(alice_, 504, first, 0, 20), 1);
  // An unfinished upload answers 1 without bytes, which tells it from an unknown id, answered 0.
  EXPECT_EQ(Get(bob_, 504, 0, 20, &rec, &part), 1u);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(Get(bob_, 503, 0, 0, &rec, &part), 0u);
  EXPECT_TRUE(part.empty());
}

TEST_P(AttaDbTest, ListsCountReferencesAndTheLastOneLetsTheAttachmentExpire) {
  const std::vector<uint8_t> a = Bytes(1000, 1), b = Bytes(2000, 2);
  ASSERT_TRUE(Upload(alice_, 701, a, 300));
  ASSERT_TRUE(Upload(alice_, 702, b, 2000));
  EXPECT_EQ(AddEntry(alice_, Entry(701, 0, "one", "txt", 1000)), 0);
  EXPECT_EQ(AddEntry(alice_, Entry(701, 0, "renamed", "doc", 1000)), 0);  // known: renamed, no new reference
  EXPECT_EQ(AddEntry(alice_, Entry(702, 0, "two", "png", 2000)), 0);
  EXPECT_EQ(AddEntry(bob_, Entry(702, 0, "his", "png", 2000)), 0);
  EXPECT_EQ(Ref(701), 1);
  EXPECT_EQ(Ref(702), 2);
  // 1000 + 2000 bytes in two entries: adding 701 a second time renamed it and was not counted
  // again.
  EXPECT_EQ(db_.Text("select concat_ws('|',atta_cnt,atta_size) from user_atta_info where userid=10001"), "2|3000");
  EXPECT_EQ(db_.Text("select concat_ws('|',name,extname,mtime) from user_atta where userid=10001 and oid=701"),
            "renamed|doc|1234567");
  uint32_t value = 0;
  EXPECT_EQ(ListIds(alice_, {}, &value), (std::vector<int64_t>{701, 702}));
  EXPECT_EQ(value, 1u);

  // Only entries that were there give back a reference, once.
  ReceivedPacket answer;
  // With a header value of 0 the body holds only attachment ids of the caller's own list. The
  // unknown 999 does not stop the other two from being removed.
  ASSERT_TRUE(Ask(alice_, 367, 0, TestI64s({702, 701, 999}), &answer));
  EXPECT_EQ(answer.value, 1u);
  // The repeat is answered 1 as well but must not lower the counts again: 702 keeps the reference
  // from bob's list.
  ASSERT_TRUE(Ask(alice_, 367, 0, TestI64s({702, 701}), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(Ref(701), 0);
  EXPECT_EQ(Ref(702), 1);
  EXPECT_EQ(db_.Text("select concat_ws('|',atta_cnt,atta_size) from user_atta_info where userid=10001"), "0|0");
  EXPECT_TRUE(ListIds(alice_, {}, &value).empty());

  // Unreferenced for more than 15 days, it goes at the next upload piece;
  // one still referenced stays, whatever its count says.
  ASSERT_TRUE(db_.Exec(std::string("update ") + header() + " set lasttime=lasttime-86400*16,ref=0"));
  // The new upload of 703 sets off the expiry; the rows were aged by 16 days just before.
  EXPECT_EQ(Put(bob_, 703, Bytes(10, 3), 0, 10), 1);
  EXPECT_EQ(db_.Int(std::string("select count(*) from ") + header() + " where oid=701"), 0);
  // The update forced this count to 0 too, but bob's list still holds 702, so the lists decide and
  // not the count alone.
  EXPECT_EQ(db_.Int(std::string("select count(*) from ") + header() + " where oid=702"), 1);
  if (split()) {
    EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1 where oid=701"), 0);
    EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1 where oid=702"), 1);
  }
  std::vector<uint8_t> part;
  Rec rec;
  EXPECT_EQ(Get(bob_, 701, 0, 10, &rec, &part), 0u);
  EXPECT_EQ(Download(bob_, 702, 5000), b);
}

TEST_P(AttaDbTest, AFriendsRightsOnASharedList) {
  const std::vector<uint8_t> a = Bytes(64, 1);
  ASSERT_TRUE(Upload(alice_, 801, a, 64));
  ASSERT_TRUE(Upload(alice_, 802, a, 64));
  ASSERT_EQ(AddEntry(alice_, Entry(801, 0, "mine", "txt", 64)), 0);
  // Starts at 9 so that the 0 checked below has to come from the answer.
  uint32_t value = 9;
  // Not shared: bob sees nothing, adds nothing, deletes nothing.
  EXPECT_TRUE(ListIds(bob_, TestI64s({10001}), &value).empty());
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(AddEntry(bob_, Entry(802, 10001, "his", "txt", 64)), -4);
  ReceivedPacket answer;
  // With a header value of 1 the first id names the owner of the list and the attachment ids
  // follow it.
  ASSERT_TRUE(Ask(bob_, 367, 1, TestI64s({10001, 801}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(Ref(801), 1);

  // Every user may read and add; bob's own row of 128 shuts him out again.
  ASSERT_TRUE(db_.Exec("insert into user_atta_share values (10001,0,5)"));
  EXPECT_EQ(ListIds(bob_, TestI64s({10001}), &value), (std::vector<int64_t>{801}));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(AddEntry(bob_, Entry(802, 10001, "his", "txt", 64)), 0);
  // The entry bob added lies in alice's list, under her user id.
  EXPECT_EQ(db_.Int("select count(*) from user_atta where userid=10001 and oid=802"), 1);
  ASSERT_TRUE(Ask(bob_, 367, 1, TestI64s({10001, 801}), &answer));
  EXPECT_EQ(answer.value, 0u);  // no delete right
  // The row for user 0 still grants its rights to everybody, yet bob's own row decides for him.
  ASSERT_TRUE(db_.Exec("insert into user_atta_share values (10001,10002,128)"));
  EXPECT_TRUE(ListIds(bob_, TestI64s({10001}), &value).empty());
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(db_.Exec("update user_atta_share set shareflag=8 where fndid=10002"));
  // The 8 lets bob delete both entries, the one alice made and the one he added, and each gives
  // back its reference.
  ASSERT_TRUE(Ask(bob_, 367, 1, TestI64s({10001, 801, 802}), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Int("select count(*) from user_atta where userid=10001"), 0);
  EXPECT_EQ(Ref(801), 0);
  EXPECT_EQ(Ref(802), 0);
}

TEST_P(AttaDbTest, RefusalsLeaveTheTablesAsTheyWere) {
  const std::vector<uint8_t> a = Bytes(100, 1);
  ASSERT_TRUE(Upload(alice_, 901, a, 100));
  ASSERT_EQ(AddEntry(alice_, Entry(901, 0, "x", "y", 100)), 0);
  // The cases rely on this state: 901 is complete and listed, 902 stands at 50 of 100 bytes, 903
  // and 904 do not exist.
  ASSERT_EQ(Put(alice_, 902, a, 0, 50), 1);
  const std::string before = Snapshot();
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t header_value;
    std::vector<uint8_t> body;
    int answers;        // 0: no answer
    int32_t value;      // of the answer
  };
  // Unlike Put, this sets the number of bytes sent apart from the numbers in the record, for
  // example a length of 20 with only 10 bytes behind it.
  auto piece = [](int64_t oid, int32_t total, int32_t offset, int32_t length, size_t bytes) {
    std::vector<uint8_t> b = RecBytes(oid, total, offset, length);
    b.resize(kRec + bytes, 0x33);
    return b;
  };
  // The id repeated here is a valid one, so nothing but their number can be the reason for the
  // silence.
  std::vector<uint8_t> ids1001 = TestI64s({});
  for (int i = 0; i < 1001; ++i) {
    const auto one = TestI64s({901});
    ids1001.insert(ids1001.end(), one.begin(), one.end());
  }
  const Case cases[] = {
      {"negative piece length", 361, 0, piece(903, 100, 0, -1, 10), 1, 0},
      {"piece past the request", 361, 0, piece(903, 100, 0, 20, 10), 1, 0},
      {"piece past the total", 361, 0, piece(903, 10, 0, 20, 20), 1, 0},
      {"negative offset", 361, 0, piece(902, 100, -10, 20, 20), 1, 0},
      {"negative total", 361, 0, piece(903, -5, 0, 0, 0), 1, 0},
      {"oversize attachment", 361, 0, piece(903, 0x7fffffff, 0, 10, 10), 1, 0},
      {"gap after the progress", 361, 0, piece(902, 100, 60, 10, 10), 1, 0},
      {"first piece not at 0", 361, 0, piece(903, 100, 10, 10, 10), 1, 0},
      {"download of an unknown id", 359, 0, RecBytes(904, 0, 0, 10), 1, 0},
      {"download past the end", 359, 0, RecBytes(901, 0, 101, 10), 1, 0},
      {"download at a negative offset", 359, 0, RecBytes(901, 0, -1, 10), 1, 0},
      {"download of a negative length", 359, 0, RecBytes(901, 0, 0, -10), 1, 0},
      {"entry of an attachment not uploaded", 365, 0, Entry(904, 0, "n", "e", 1), 1, -3},
      {"entry of an unfinished upload", 365, 0, Entry(902, 0, "n", "e", 1), 1, -3},
      {"entry in a list not shared", 365, 0, Entry(901, 10002, "n", "e", 1), 1, -4},
      {"short entry", 365, 0, std::vector<uint8_t>(135, 0), 0, 0},
      {"1001 ids", 367, 0, ids1001, 0, 0},
      {"no ids", 367, 0, {}, 0, 0},
      {"owner without ids", 367, 1, TestI64s({0}), 0, 0},
      {"delete in a list not shared", 367, 1, TestI64s({10002, 901}), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answers = Collect(alice_, c.cmd, c.header_value, c.body);
    // Must be fatal, because the first answer is read below.
    ASSERT_EQ(static_cast<int>(answers.size()), c.answers);
    if (c.answers > 0) {
      EXPECT_EQ(static_cast<int32_t>(answers[0].value), c.value);
      if (c.cmd == 359) {
        EXPECT_EQ(answers[0].body.size(), kRec);
      }
    }
    // Compared after each case, so a change is reported under the case that made it.
    EXPECT_EQ(Snapshot(), before);
  }
  // The session goes on.
  uint32_t value = 0;
  EXPECT_EQ(ListIds(alice_, {}, &value), (std::vector<int64_t>{901}));
}

// The clean-up (72) drops an upload that never completed together with the
// file its pieces wait in; the upload can only start again from offset 0.
TEST_P(AttaDbTest, TheCleanUpTakesAnUnfinishedUploadWithItsFile) {
  const std::vector<uint8_t> whole = Bytes(1000, 9);
  const int64_t oid = 0x5a5a0001;
  ASSERT_EQ(Put(alice_, oid, whole, 0, 400), 1);
  ASSERT_EQ(TransferFileSize(TransferKind::kAtta, oid), 400);
  // The test does not wait for an answer to the clean-up but polls the table until the row is
  // gone.
  ASSERT_TRUE(admin_.Send(72, 0));
  const std::string count = std::string("select count(*) from ") + header() + " where oid=" + std::to_string(oid);
  ASSERT_TRUE(WaitFor([&] { return db_.Int(count) == 0; }, 30000));
  // The file goes before its row.
  EXPECT_EQ(TransferFileSize(TransferKind::kAtta, oid), -1);
  // The progress of 400 went with the row, so a piece that would have continued the upload now
  // counts as a first piece not at 0.
  EXPECT_EQ(Put(alice_, oid, whole, 400, 600), 0);
  EXPECT_TRUE(Upload(alice_, oid, whole, 400));
  EXPECT_EQ(Download(bob_, oid, 1000), whole);
  // Once the upload is complete its bytes are in the store and no transfer file is left; -1 means
  // there is none.
  EXPECT_EQ(TransferFileSize(TransferKind::kAtta, oid), -1);
}

TEST_P(AttaDbTest, NoAnswerWhileTheStoreIsConverted) {
  const std::vector<uint8_t> a = Bytes(100, 1);
  ASSERT_TRUE(Upload(alice_, 951, a, 100));
  ASSERT_EQ(AddEntry(alice_, Entry(951, 0, "x", "y", 100)), 0);
  const std::string before = Snapshot();
  // State 1: a conversion runs (worker 0 only starts one from state 2).
  g_dbShared.m_AttaTransfer.state = 1;
  // A complete small upload that would be accepted at other times; 951 is stored and listed as
  // well, so the silence below comes from the state alone.
  std::vector<uint8_t> up = RecBytes(952, 10, 0, 10);
  up.resize(kRec + 10, 1);
  EXPECT_TRUE(Collect(alice_, 361, 0, up).empty());
  EXPECT_TRUE(Collect(alice_, 359, 0, RecBytes(951, 0, 0, 100)).empty());
  EXPECT_TRUE(Collect(alice_, 363, 0, {}).empty());
  EXPECT_TRUE(Collect(alice_, 365, 0, Entry(951, 0, "z", "z", 100)).empty());
  EXPECT_TRUE(Collect(alice_, 367, 0, TestI64s({951})).empty());
  EXPECT_EQ(Snapshot(), before);
  // The status still answers, and shows the conversion.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin_, 311, 0, {}, &answer));
  ASSERT_EQ(answer.body.size(), 64u);
  EXPECT_EQ(LoadI32(answer.body.data()), split() ? 1 : 0);
  // The 1 here and the 100 at offset 16 match the single attachment stored and its size; the
  // refused upload of 952 has added nothing.
  EXPECT_EQ(LoadI32(answer.body.data() + 8), 1);
  EXPECT_EQ(LoadI64(answer.body.data() + 16), 100);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 1);
  EXPECT_GT(LoadI32(answer.body.data() + 40), 1700000000);
  EXPECT_EQ(LoadI32(answer.body.data() + 44), split() ? 1 : 0);
  g_dbShared.m_AttaTransfer.state = 0;
  std::vector<uint8_t> part;
  Rec rec;
  // The same download that got no answer above works as soon as the state is back at 0.
  EXPECT_EQ(Get(alice_, 951, 0, 100, &rec, &part), 2u);
  EXPECT_EQ(part, a);
}

INSTANTIATE_TEST_SUITE_P(StoreForms, AttaDbTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Split" : "SingleTable"; });

}  // namespace
