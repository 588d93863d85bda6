// Favourite attachments and sign thumbnails: registering stored
// attachments the favourites use (795), looking them up (793, 797), and
// storing and looking up thumbnails under their 32-bit keys (789, 791).
#include <algorithm>
#include <cstring>
#include <set>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/commands/favorites/favorite.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"

namespace {

// A thumbnail is a 40-byte head followed directly by its image. Lookups come in entries of 20
// bytes for thumbnails and 16 for attachments, and an attachment record has 144 bytes both in
// requests and in answers.
constexpr size_t kThumbHead = 40, kThumbEntry = 20, kAttaEntry = 16, kAttaRec = 144;
// Entries beyond these caps are ignored and get no record in the answer, not even an empty one.
constexpr size_t kMaxThumbLookups = 500, kMaxAttaLookups = 2000;

// Fills key at 0, atta at 4, wid at 12, ctime at 16, dlen at 20 and client at 24. The gaps and the
// bytes from 28 on stay zero. The image is not written here; the caller must have made room for
// it.
void StoreThumbHead(uint8_t* out, uint32_t key, int64_t atta, uint8_t wid, uint32_t ctime, int32_t dlen,
                    int32_t client) {
  memset(out, 0, kThumbHead);
  StoreU32(out, key);
  StoreI64(out + 4, atta);
  out[12] = wid;
  StoreU32(out + 16, ctime);
  StoreI32(out + 20, dlen);
  StoreI32(out + 24, client);
}

void StoreAttaRec(uint8_t* out, int64_t atta, int32_t client, uint32_t mtime, const std::string& name,
                  const std::string& ext, int32_t datalen) {
  memset(out, 0, kAttaRec);
  StoreI64(out, atta);
  StoreI32(out + 8, client);
  StoreU32(out + 12, mtime);
  // Name has 100 bytes from 16 and ext 10 bytes from 116. Copying at most 99 and 9 leaves a zero
  // from the memset at the end of both, so longer texts are cut but still terminated.
  memcpy(out + 16, name.data(), std::min<size_t>(name.size(), 99));
  memcpy(out + 116, ext.data(), std::min<size_t>(ext.size(), 9));
  StoreI32(out + 128, datalen);
}

// Ends at the first zero byte or at size, so a field filled to its last byte is not read beyond
// its end.
std::string FixedText(const uint8_t* at, size_t size) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), size));
}

}  // namespace

void DealFavoriteThumbGetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kThumbEntry) return;
  struct Entry {
    uint32_t key;
    int64_t atta;
    uint8_t wid;
    int32_t client;
  };
  std::vector<Entry> missing;
  // A remainder shorter than 20 bytes is dropped. The entries are copied out here because the
  // lookup runs after Release and works from the copy.
  for (size_t at = 0; at + kThumbEntry <= req.body.size() && missing.size() < kMaxThumbLookups; at += kThumbEntry) {
    const uint8_t* p = req.body.data() + at;
    missing.push_back({LoadU32(p), LoadI64(p + 4), p[12], LoadI32(p + 16)});
  }
  ctx.Release();
  std::vector<uint32_t> keys;
  for (const Entry& e : missing) keys.push_back(e.key);
  std::vector<uint8_t> body;
  const std::string sql = "select idkey,attaid,wid,ctime,dlen,data from favorite_sign_thumb where idkey in" +
                          SqlIdList(keys);
  const int rows = ForEachRowBytes(ctx.worker()->db(), sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    const uint32_t key = static_cast<uint32_t>(ParseInt64Text(RowText(row, 0)));
    const size_t length = row[5] != nullptr ? lengths[5] : 0;
    const size_t at = body.size();
    body.resize(at + kThumbHead + length);
    // The head reports the length of the blob just fetched, not the dlen column, so a reader can
    // step over the image to the next head. The client value is 0 for thumbnails that were found.
    StoreThumbHead(body.data() + at, key, ParseInt64Text(RowText(row, 1)),
                   static_cast<uint8_t>(ParseIntText(RowText(row, 2))),
                   static_cast<uint32_t>(ParseInt64Text(RowText(row, 3))), static_cast<int32_t>(length), 0);
    if (length > 0) memcpy(body.data() + at + kThumbHead, row[5], length);
    // Entries still in missing after the query are the ones without a stored row.
    const auto it = std::find_if(missing.begin(), missing.end(), [&](const Entry& e) { return e.key == key; });
    if (it != missing.end()) missing.erase(it);
  });
  // TakeBack stands first in the test so that it also runs after a failed query. A failure gets no
  // answer, since treating it as an empty result would report stored thumbnails as missing.
  if (!ctx.TakeBack() || rows < 0) return;
  // A thumbnail that was not found is answered by a head with dlen 0 and no image, which returns
  // the atta, wid and client values of its entry.
  for (const Entry& e : missing) {
    const size_t at = body.size();
    body.resize(at + kThumbHead);
    StoreThumbHead(body.data() + at, e.key, e.atta, e.wid, 0, 0, e.client);
  }
  ctx.Answer(1, 790, 0, body);
}

void DealFavoriteThumbSetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kThumbHead) return;
  const std::vector<uint8_t> body(req.body.begin(), req.body.end());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  size_t at = 0;
  // Walks heads and images laid end to end. In a body of 150 bytes, a first dlen of 60 moves at to
  // 100, and the second image may then have at most 10 bytes. Because dlen is checked against the
  // rest, at cannot pass the end and the subtraction cannot wrap.
  while (body.size() - at > kThumbHead) {
    const uint8_t* p = body.data() + at;
    const int32_t dlen = LoadI32(p + 20);
    // A bad length ends the walk, as the start of the next head is then unknown. Thumbnails stored
    // before it remain, and the answer is sent all the same.
    if (dlen < 1 || static_cast<uint64_t>(dlen) > body.size() - at - kThumbHead) break;
    std::string sql = "insert into favorite_sign_thumb(idkey,attaid,wid,ctime,dlen,data) values(";
    AppendSqlUint(sql, LoadU32(p));
    sql += ",";
    AppendSqlInt(sql, LoadI64(p + 4));
    sql += ",";
    AppendSqlInt(sql, p[12]);
    sql += ",";
    AppendSqlUint(sql, LoadU32(p + 16));
    sql += ",";
    AppendSqlInt(sql, dlen);
    sql += ",?)";
    // A key already stored keeps its first image.
    SaveBlobOpt(db, sql, p + kThumbHead, static_cast<uint64_t>(dlen));
    at += kThumbHead + static_cast<size_t>(dlen);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 792, 0);
}

void DealFavoriteAttaGetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kAttaEntry) return;
  std::vector<std::pair<int64_t, int32_t>> missing;
  for (size_t at = 0; at + kAttaEntry <= req.body.size() && missing.size() < kMaxAttaLookups; at += kAttaEntry) {
    missing.emplace_back(LoadI64(req.body.data() + at), LoadI32(req.body.data() + at + 8));
  }
  ctx.Release();
  std::vector<int64_t> ids;
  for (const auto& m : missing) ids.push_back(m.first);
  std::vector<uint8_t> body;
  const std::string sql = "select attaid,mtime,name,extname,datalen from favorite_atta where attaid in" + SqlIdList(ids);
  const int rows = ForEachRow(ctx.worker()->db(), sql, [&](MYSQL_ROW row) {
    const int64_t id = ParseInt64Text(RowText(row, 0));
    body.resize(body.size() + kAttaRec);
    // The address is taken after the resize, which may have moved the buffer.
    StoreAttaRec(body.data() + body.size() - kAttaRec, id, 0, static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))),
                 RowText(row, 2), RowText(row, 3), ParseIntText(RowText(row, 4)));
    const auto it = std::find_if(missing.begin(), missing.end(), [&](const auto& m) { return m.first == id; });
    if (it != missing.end()) missing.erase(it);
  });
  if (!ctx.TakeBack() || rows < 0) return;
  for (const auto& [id, client] : missing) {
    body.resize(body.size() + kAttaRec);
    // An id without a row comes back with its client value, empty texts and datalen 0.
    StoreAttaRec(body.data() + body.size() - kAttaRec, id, client, 0, "", "", 0);
  }
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0, body);
}

void DealFavoriteAttaSetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const size_t n = req.body.size() / kAttaRec;
  if (n < 1) return;
  // No registration while the attachment store is being converted, and no
  // change of layout while one is at work: its reference goes to the table
  // it read the attachment from.
  AttaStoreUse use;
  if (!use.ok()) return;
  // Bytes after the last whole 144-byte record are dropped.
  std::vector<uint8_t> recs(req.body.begin(), req.body.begin() + static_cast<ptrdiff_t>(n * kAttaRec));
  for (size_t i = 0; i < n; ++i) recs[i * kAttaRec + 126] = 0;
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const char* table = CurrentAttaStore().header_table();
  std::vector<int64_t> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(LoadI64(recs.data() + i * kAttaRec));
  std::set<int64_t> received;
  const int rows = ForEachRow(db, std::string("select oid from ") + table + " where oid in" + SqlIdList(ids) +
                                      " and rcvok=1",
                              [&](MYSQL_ROW row) { received.insert(ParseInt64Text(RowText(row, 0))); });
  // Without the list of received attachments nothing can be registered, so the handler takes the
  // context back and gives no answer. No row has been changed by then.
  if (rows < 0) {
    ctx.TakeBack();
    return;
  }
  std::vector<uint8_t> left;
  std::vector<int64_t> marked;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = recs.data() + i * kAttaRec;
    const int64_t id = LoadI64(rec);
    if (received.count(id) == 0) {
      // Records whose attachment is not fully received go back unregistered in the answer, which
      // tells the client which ones are left.
      left.insert(left.end(), rec, rec + kAttaRec);
      continue;
    }
    marked.push_back(id);
    const int32_t datalen = LoadI32(rec + 128);
    if (datalen <= 0) continue;
    std::string sql = "insert into favorite_atta(attaid,mtime,name,extname,datalen) values(";
    AppendSqlInt(sql, id);
    sql += ",";
    // The stored time is the server's, not the one in the client's record.
    AppendSqlUint(sql, now);
    sql += ",";
    AppendSqlText(sql, FixedText(rec + 16, 100));
    sql += ",";
    AppendSqlText(sql, FixedText(rec + 116, 10));
    sql += ",";
    AppendSqlInt(sql, datalen);
    // A second registration keeps the first row.
    RunSql(db, sql + ")");
  }
  // The update adds one reference to each matching row, even when the request names an id twice.
  // The test for empty avoids an update with no ids.
  if (!marked.empty()) RunSql(db, std::string("update ") + table + " set ref=ref+1 where oid in" + SqlIdList(marked));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 796, 0, left);
}
