/*
 * Builds the byte bodies of favourites requests, decodes answers into ids, and reads and writes
 * the favourites tables directly. Bodies start as zeroed buffers with fields stored at fixed
 * offsets, so whatever a builder does not set goes out as 0. Tests typically add rows, send a
 * built request through Ask, then compare ids, columns or snapshots.
 */
#include "tests/support/database/favorite_fixture.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"

namespace {

// Two lower-case digits per byte, high half first: 0x2f becomes "2f".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<uint8_t> TestFavPkg(const std::vector<TestFavPkgItem>& items) {
  std::vector<uint8_t> b;
  for (const TestFavPkgItem& it : items) {
    std::vector<uint8_t> h(kTestFavHeaderSize, 0);
    StoreI64(h.data(), it.id);
    StoreI64(h.data() + 8, it.pid);
    StoreI64(h.data() + 16, it.userid);
    StoreI32(h.data() + 24, it.local);
    StoreI32(h.data() + 28, it.local_parent);
    // At most 99 bytes are copied into bytes 32 to 131, so a longer name is cut and still ends in
    // a zero byte.
    memcpy(h.data() + 32, it.name.data(), std::min<size_t>(it.name.size(), 99));
    StoreU32(h.data() + 132, it.sn);
    StoreI32(h.data() + 136, it.type);
    StoreU32(h.data() + 156, it.md5);
    h[168] = it.flags;
    // An explicit datalen is written as it is, whatever data follows: 3 bytes of data with datalen
    // 100 declare 100 but append 3. That lets a test send a false length, 0 and -1 included, since
    // only INT32_MIN selects the real one.
    StoreI32(h.data() + 160,
             it.datalen != TestFavPkgItem::kOwnLength ? it.datalen : static_cast<int32_t>(it.data.size()));
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), it.data.begin(), it.data.end());
  }
  return b;
}

std::vector<int64_t> TestFavExportIds(const std::vector<uint8_t>& body) {
  std::vector<int64_t> ids;
  // Items begin after a 40-byte head, and the walk ends when less than a whole header is left.
  for (size_t at = 40; at + kTestFavHeaderSize <= body.size();) {
    ids.push_back(LoadI64(body.data() + at));
    // Type 30, a folder, is followed directly by the next header, while other items have their
    // data in between. An object at 40 with 10 bytes of data puts the next header at 40 + 192 + 10
    // = 242.
    const bool object = LoadI32(body.data() + at + 136) != 30;
    at += kTestFavHeaderSize + (object ? static_cast<size_t>(LoadI32(body.data() + at + 160)) : 0);
  }
  // Sorting lets a test compare the ids without depending on the order in which the server
  // exported them.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<uint8_t> TestFavRestoreRequest(int64_t id, uint32_t time, bool preview, bool contents, uint8_t which) {
  std::vector<uint8_t> b(32, 0);
  StoreI64(b.data(), id);
  StoreU32(b.data() + 8, time);
  b[12] = preview ? 1 : 0;
  b[13] = contents ? 1 : 0;
  b[14] = which;
  return b;
}

std::vector<uint8_t> TestFavMoveRequest(int64_t to, int64_t from, int64_t id, uint32_t sn, uint32_t md5) {
  std::vector<uint8_t> b(32, 0);
  StoreI64(b.data(), to);
  StoreI64(b.data() + 8, from);
  StoreI64(b.data() + 16, id);
  StoreU32(b.data() + 24, sn);
  StoreU32(b.data() + 28, md5);
  return b;
}

std::vector<uint8_t> TestFavExportRequest(int64_t folder, bool contents, std::initializer_list<int64_t> ids) {
  std::vector<uint8_t> b(40, 0);
  StoreI64(b.data(), folder);
  StoreU32(b.data() + 8, contents ? 1 : 0);
  // The count is taken from the list itself, so it agrees with the ids appended behind the 40-byte
  // head.
  StoreI32(b.data() + 16, static_cast<int32_t>(ids.size()));
  const std::vector<uint8_t> tail = TestI64s(ids);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

void FavoriteFixture::AddRow(const TestFavRow& r) {
  // Data goes in as a hex literal, so zero bytes and quotes in it survive the SQL text. A failed
  // insert ends only AddRow, as ASSERT_TRUE returns from the function it stands in; the test
  // carries on, marked as failed.
  const std::string data = r.data.empty() ? "''" : "x'" + Hex(r.data) + "'";
  ASSERT_TRUE(db_.Exec("insert into favorite(id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                       "data,optuid) values(" +
                       std::to_string(r.id) + "," + std::to_string(r.pid) + "," + std::to_string(r.owner) + "," +
                       std::to_string(r.sn) + ",'" + r.name + "'," + std::to_string(r.type) + ",0,0,1," +
                       std::to_string(r.mtime) + "," + std::to_string(r.md5) + "," + std::to_string(r.data.size()) +
                       "," + data + ",0)"));
}

std::vector<uint8_t> FavoriteFixture::ListRequest(int64_t folder, bool compact, int32_t first, int32_t rows,
                                                  bool count_only) {
  std::vector<uint8_t> b(40, 0);
  StoreI64(b.data(), folder);
  StoreU32(b.data() + 16, compact ? 1 : 0);
  StoreI32(b.data() + 20, first);
  StoreI32(b.data() + 24, rows);
  b[28] = count_only ? 1 : 0;
  return b;
}

std::vector<int64_t> FavoriteFixture::ListIds(PacketClient& c, int64_t folder, int32_t* value, uint16_t cmd) {
  ReceivedPacket answer;
  std::vector<int64_t> ids;
  // EXPECT_TRUE is used because a fatal assertion cannot return from a function with a result;
  // after a failure the code below works on whatever answer holds.
  EXPECT_TRUE(Ask(c, cmd, 0, ListRequest(folder), &answer));
  if (value != nullptr) *value = static_cast<int32_t>(answer.value);
  // Listed entries are read as bare headers, 192 bytes apart with no data between them, and their
  // order is kept so that tests can check it.
  for (size_t at = 0; at + kTestFavHeaderSize <= answer.body.size(); at += kTestFavHeaderSize) {
    ids.push_back(LoadI64(answer.body.data() + at));
  }
  return ids;
}

int64_t FavoriteFixture::Column(int64_t id, const std::string& column) {
  return db_.Int("select " + column + " from favorite where id=" + std::to_string(id));
}

std::string FavoriteFixture::FavSnapshot() {
  // Fixed sort orders make two snapshots of unchanged tables equal as strings, and hex keeps
  // binary data comparable as text. concat_ws leaves out NULL columns, so a NULL shortens its line
  // instead of blanking it.
  return db_.Rows("select concat_ws('|',id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                  "hex(data),optuid) from favorite order by id") +
         db_.Rows("select concat_ws('|',id,mtime,bkuser,bktype,bktime,pid,name,hex(data)) from favorite_bak "
                  "order by id,mtime") +
         db_.Rows("select concat_ws('|',id,attr) from favo_group_attr order by id");
}
