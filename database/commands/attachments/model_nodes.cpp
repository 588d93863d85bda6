/*
 * Serves four requests on the rows of model_lib_data_1, which carry a model id, a type and a node
 * id. Each handler returns without an answer when the request is too short, calls Release before
 * its first SQL statement and TakeBack after its last, and answers only if TakeBack succeeds.
 * Writes go record by record through StoreNode, one transaction each, while reads and deletes pick
 * a node by model and node id alone, whatever its type.
 */
#include "database/commands/attachments/model_nodes.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdDataAnswer = 864, kCmdSetAnswer = 866, kCmdListAnswer = 868, kCmdDelAnswer = 870;
// The 64-byte node head of 865: int64 model id, uint32 node id, int32 kind,
// uint32 digest, int32 data length, int32 stored length, 36 bytes not read.
constexpr size_t kNodeHeadSize = 64;
// One entry of the list answer: type at byte 0, nodeid at 4, md5 at 8; the last four bytes stay
// zero.
constexpr size_t kNodeEntrySize = 16;
// Bounds the length of one delete statement: 2500 ids go out as 1000, 1000 and 500.
constexpr size_t kDeleteBatch = 1000;
// A node that could not be stored or deleted is not answered as done.
constexpr uint32_t kStoreFailed = static_cast<uint32_t>(-100);

std::string WhereModel(int64_t model) {
  std::string sql = " where id=";
  AppendSqlInt(sql, model);
  return sql;
}

// Replaces one node; the old one stays when the new one cannot be written.
bool StoreNode(MYSQL* db, const uint8_t* head, std::span<const uint8_t> stored) {
  const int64_t model = LoadI64(head);
  const uint32_t node = LoadU32(head + 8);
  const int32_t kind = LoadI32(head + 12);
  SqlTransaction t(db);
  // The type must match too: storing node 7 with kind 2 leaves a row of node 7 with kind 1 in
  // place.
  std::string sql = "delete from model_lib_data_1" + WhereModel(model) + " and type=";
  AppendSqlInt(sql, kind);
  sql += " and nodeid=";
  AppendSqlUint(sql, node);
  if (!t.ok() || !RunSql(db, sql)) return false;
  sql = "insert into model_lib_data_1(id,type,nodeid,md5,datalen,ziplen,data) values(";
  AppendSqlInt(sql, model);
  sql += ",";
  AppendSqlInt(sql, kind);
  sql += ",";
  AppendSqlUint(sql, node);
  sql += ",";
  AppendSqlUint(sql, LoadU32(head + 16));
  sql += ",";
  AppendSqlInt(sql, LoadI32(head + 20));
  sql += ",";
  AppendSqlInt(sql, LoadI32(head + 24));
  sql += ",?)";
  return __SaveBlobOpt(db, sql, stored.data(), stored.size()) == 0 && t.Commit();
}

}  // namespace

void DealGetModelNodeDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 16) return;
  const int64_t model = LoadI64(req.body.data());
  const uint32_t node = LoadU32(req.body.data() + 8);
  if (model <= 0) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select type,datalen,data from model_lib_data_1" + WhereModel(model) + " and nodeid=";
  AppendSqlUint(sql, node);
  std::vector<uint8_t> out;
  bool first = true;
  ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    // Rows of several types can match, and the first one decides alone: if its datalen is not
    // positive or its data is NULL, out stays empty and no later row is tried.
    if (!first) return;
    first = false;
    const int64_t len = ParseInt64Text(RowText(row, 1));
    if (len <= 0 || row[2] == nullptr || lengths == nullptr) return;
    // Never more than the column holds.
    const size_t taken = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(lengths[2])));
    // The data follows a 16-byte head that holds the type in its first four bytes and zeros in the
    // rest.
    out.assign(16, 0);
    StoreI32(out.data(), ParseIntText(RowText(row, 0)));
    out.insert(out.end(), row[2], row[2] + taken);
  });
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdDataAnswer, 0, out);
}

// Walks up to count records, each a 64-byte head followed directly by its ziplen stored bytes.
void DealSetModelNodeCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const uint32_t count = req.value;
  if (count < 1 || req.body.size() < kNodeHeadSize) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const std::span<const uint8_t> body(req.body);
  uint32_t value = 0;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The ziplen check below keeps at within the body, so this unsigned subtraction cannot wrap.
    if (body.size() - at < kNodeHeadSize) break;
    const uint8_t* head = body.data() + at;
    const int32_t datalen = LoadI32(head + 20), ziplen = LoadI32(head + 24);
    // The sign of ziplen is tested before the cast, which would turn a negative length into a huge
    // one. With a 200-byte body and at 0, the largest ziplen accepted is 200 - 64 = 136.
    if (LoadI64(head) <= 0 || LoadI32(head + 12) < 0 || datalen <= 0 || ziplen <= 0 || ziplen > kMaxBlobBytes ||
        static_cast<uint64_t>(ziplen) > body.size() - at - kNodeHeadSize) {
      break;
    }
    // Nodes stored before a failure stay stored, since each has committed on its own.
    if (!StoreNode(db, head, body.subspan(at + kNodeHeadSize, static_cast<size_t>(ziplen)))) {
      PrintLog(1, "CDbShare::CMD_COMP_SET_MODEL_NODE,Error,MYSQL_QUERY,%s", SqlError(db));
      value = kStoreFailed;
      break;
    }
    at += kNodeHeadSize + static_cast<size_t>(ziplen);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, value);
}

void DealGetModelNodeListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const int64_t model = LoadI64(req.body.data());
  if (model <= 0) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  ForEachRow(db, "select type,nodeid,md5 from model_lib_data_1" + WhereModel(model), [&](MYSQL_ROW row) {
    // Kept as an offset, because the resize may move the buffer.
    const size_t at = out.size();
    out.resize(at + kNodeEntrySize, 0);
    StoreI32(out.data() + at, ParseIntText(RowText(row, 0)));
    // An unsigned id such as 4000000000 does not fit a signed 32-bit integer, so the text is
    // parsed as 64-bit and then narrowed.
    StoreU32(out.data() + at + 4, static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))));
    StoreU32(out.data() + at + 8, static_cast<uint32_t>(ParseInt64Text(RowText(row, 2))));
  });
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdListAnswer, 0, out);
}

void DealDelModelNodeCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const int64_t model = LoadI64(req.body.data());
  // Leftover bytes short of a whole id are ignored: a 22-byte body gives 14 / 4 = 3 ids. With no
  // ids the loop runs no SQL and the answer value is 0.
  const size_t count = (req.body.size() - 8) / 4;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  uint32_t value = 0;
  for (size_t first = 0; first < count; first += kDeleteBatch) {
    std::string sql = "delete from model_lib_data_1" + WhereModel(model) + " and nodeid in(";
    const size_t last = std::min(count, first + kDeleteBatch);
    for (size_t i = first; i < last; ++i) {
      if (i > first) sql += ",";
      AppendSqlUint(sql, LoadU32(req.body.data() + 8 + 4 * i));
    }
    // A failed batch does not stop the later ones, but the failure value stays even if they
    // succeed.
    if (!RunSql(db, sql + ")")) {
      PrintLog(1, "CDbShare::CMD_COMP_DEL_MODEL_NODE,Error,MYSQL_QUERY,%s", SqlError(db));
      value = kStoreFailed;
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdDelAnswer, value, req.body);
}
