// A group's shared objects: storing one (561, and 571 for an upload the
// session assembled from chunks), listing a folder (563) and reading an
// object's data (565; a large one leaves through the session's transfer
// file in parts).
#include <algorithm>
#include <cstring>

#include "database/commands/messages/qun.h"
#include "database/commands/users/login.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/session/transfer_file.h"

namespace {

// Stores, lists and reads objects as a row in the group's object table plus, for those with
// content, a row in a matching data table. Each handler calls OpenQunObjTables first, which
// releases the context, checks that the caller may read the group and finds the table names; the
// context is taken back before the answer. Requests and answers share one fixed object record,
// followed by data where there is any. Storing also keeps the group's usebytes and the
// modification times of the folders above up to date.
constexpr uint16_t kCmdListAnswer = 564, kCmdDataAnswer = 566, kCmdDataPartAnswer = 574;
constexpr size_t kListRequestSize = 48;
constexpr int32_t kDefaultListCount = 100;
constexpr int64_t kFirstQunObjId = 2000000000;
constexpr int64_t kObjOverhead = 4096;
constexpr uint32_t kStoreFailed = static_cast<uint32_t>(-100);
// Larger answers go through the transfer file, the first part at once.
constexpr size_t kDataAnswerDirectMax = 600000;

// The bytes stored for an object: the compressed length when there is one.
int64_t StoredLength(const uint8_t* head) {
  // With datalen 5000 and ziplen 1200 this gives 1200; with ziplen 0 it gives 5000.
  const int32_t datalen = LoadI32(head + 144);
  const int32_t ziplen = LoadI32(head + 148);
  return ziplen > 0 ? ziplen : datalen;
}

// Stores a new object of the group; its id, or 0 (nothing stored).
int64_t InsertQunObj(DsDbManager* worker, const QunObjTables& t, const uint8_t* head, std::span<const uint8_t> data,
                     int64_t caller, uint32_t now) {
  MYSQL* db = worker->db();
  // The id is drawn before the insert because the object row and the data row share it.
  const int64_t oid = worker->NewUniqueId(db, t.objects.c_str(), kFirstQunObjId, "oid");
  if (oid == 0) {
    PrintLog(1, "SetQunObjData,Error,nTry=10");
    return 0;
  }
  std::string sql = "insert into " + t.objects + "(oid,qid,pid,uid,type,mtime,name,md5,datalen,ziplen) values(";
  // These follow the column order of the insert: oid, qid, pid, uid, type, mtime. The uid is the
  // caller and mtime the server's time, whatever the record says.
  for (int64_t v : {oid, LoadI64(head), LoadI64(head + 16), caller, static_cast<int64_t>(LoadI32(head + 32)),
                    static_cast<int64_t>(now)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, FieldText(head + kQunObjNameOffset, kQunObjNameSize - 1));
  for (int64_t v : {static_cast<int64_t>(LoadU32(head + 140)), static_cast<int64_t>(LoadI32(head + 144)),
                    static_cast<int64_t>(LoadI32(head + 148))}) {
    sql += ",";
    AppendSqlInt(sql, v);
  }
  sql += ")";
  if (!RunSql(db, sql)) {
    PrintLog(1, "CDbShare::SetQunObjData,Error,MYSQL_QUERY,%s", SqlError(db));
    return 0;
  }
  // An object with datalen 0, such as an empty one, gets no data row.
  if (LoadI32(head + 144) > 0) {
    sql = "insert into " + t.data + "(oid,dlen,data) values(";
    AppendSqlInt(sql, oid);
    sql += ",";
    // The byte count actually stored, so the compressed one where there is compression.
    // DealGetQunObjDataCmd compares it with the length the request names.
    AppendSqlInt(sql, static_cast<int64_t>(data.size()));
    sql += ",?)";
    if (__SaveBlobOpt(db, sql, data.data(), data.size()) != 0) {
      // No object without its data.
      RunSql(db, "delete from " + t.objects + " where oid=" + std::to_string(oid));
      return 0;
    }
  }
  return oid;
}

}  // namespace

void DealSetQunObjCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kQunObjRecSize) return;
  const int64_t stored = StoredLength(req.body.data());
  // One handler serves both store commands: 561 is answered with 562 and 571 with 572.
  const uint16_t answer_cmd = static_cast<uint16_t>(req.cmd + 1);
  std::vector<uint8_t> id(8, 0);
  // Checked before the context is released, so the failure can be answered directly. The id in
  // that answer is 0.
  if (stored < 0 || stored >= kMaxBlobBytes) {
    ctx.Answer(1, answer_cmd, kStoreFailed, id);
    return;
  }
  // The size check at the top keeps this subtraction from wrapping. A body shorter than its record
  // claims is dropped without an answer.
  if (req.body.size() - kQunObjRecSize < static_cast<uint64_t>(stored)) return;
  const std::vector<uint8_t> head(req.body.begin(), req.body.begin() + kQunObjRecSize);
  const std::span<const uint8_t> data(req.body.data() + kQunObjRecSize, static_cast<size_t>(stored));
  const int64_t qid = LoadI64(head.data());
  int64_t oid = LoadI64(head.data() + 8);
  const int64_t pid = LoadI64(head.data() + 16);
  const int64_t caller = req.user_id;
  const uint32_t now = ctx.now();
  QunObjTables t;
  if (!OpenQunObjTables(ctx, qid, &t)) return;
  MYSQL* db = ctx.worker()->db();
  uint32_t result = 0;
  if (oid != 0) {
    // An existing object only gets its new name.
    std::string sql = "update " + t.objects + " set name=";
    AppendSqlText(sql, FieldText(head.data() + kQunObjNameOffset, kQunObjNameSize - 1));
    sql += ",mtime=";
    AppendSqlUint(sql, now);
    sql += " where oid=";
    AppendSqlInt(sql, oid);
    // With the group in the condition, an oid from another group matches no row.
    sql += " and qid=";
    AppendSqlInt(sql, qid);
    if (RunSql(db, sql)) {
      // Stamps the object and then each folder above it, so a rename shows in the times up to the
      // top level.
      TouchQunObj(db, t, qid, oid, now);
    } else {
      result = kStoreFailed;
    }
  } else if (!IsQunFolder(db, t, qid, pid)) {
    result = kStoreFailed;  // no such folder in this group
  } else {
    oid = InsertQunObj(ctx.worker(), t, head.data(), data, caller, now);
    if (oid == 0) {
      result = kStoreFailed;
    } else {
      // Counted once the object is there, so a failed store costs nothing.
      std::string sql = "update user_qun set usebytes=usebytes+";
      // Charges the uncompressed length plus a fixed overhead: datalen 5000 with ziplen 1200 adds
      // 5000 + 4096 = 9096. Deleting gives back the same sum per object, so both sides must count
      // alike or usebytes drifts.
      AppendSqlInt(sql, std::max<int64_t>(LoadI32(head.data() + 144), 0) + kObjOverhead);
      sql += " where qid=";
      AppendSqlInt(sql, qid);
      RunSql(db, sql);
      // Starts at the folder because the new row already carries this time. With pid 0, the top
      // level, there is nothing to stamp.
      TouchQunObj(db, t, qid, pid, now);
    }
  }
  // The new id after a successful store and 0 after a failed one; a rename returns the id it was
  // given.
  StoreI64(id.data(), oid);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, answer_cmd, result, id);
}

void DealGetQunObjListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kListRequestSize) return;
  // The request itself becomes the head of the answer, and the object records are appended behind
  // it.
  std::vector<uint8_t> out = req.body;
  const int64_t qid = LoadI64(out.data());
  const int64_t pid = LoadI64(out.data() + 8);
  const uint32_t before = LoadU32(out.data() + 20);
  int32_t count = LoadI32(out.data() + 24);
  if (count <= 0) count = kDefaultListCount;
  QunObjTables t;
  if (!OpenQunObjTables(ctx, qid, &t)) return;
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select usebytes from user_qun where qid=";
  AppendSqlInt(sql, qid);
  // Filled in before any record is appended; a negative lookup result is shown as 0.
  StoreI64(out.data() + 28, std::max<int64_t>(DoAndGetSqlInt(db, sql), 0));
  sql = "select qid,oid,pid,uid,type,mtime,name,md5,datalen,ziplen from " + t.objects + " where qid=";
  AppendSqlInt(sql, qid);
  sql += " and pid=";
  AppendSqlInt(sql, pid);
  // Used for paging: 0 starts at the newest object, any other value asks for objects modified
  // before that time.
  if (before != 0) {
    sql += " and mtime<";
    AppendSqlUint(sql, before);
  }
  sql += " order by mtime desc limit 0,";
  AppendSqlInt(sql, count);
  // Remembered so that a failed query can cut off records already appended.
  const size_t head_size = out.size();
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    std::vector<uint8_t> rec(kQunObjRecSize, 0);
    uint8_t* p = rec.data();
    // The first four columns, qid, oid, pid and uid, land at offsets 0, 8, 16 and 24. From there
    // on the record differs from the column order: mtime, column 5, goes behind the name at 136.
    for (int i = 0; i < 4; ++i) StoreI64(p + 8 * i, ParseInt64Text(RowText(row, i)));
    StoreI32(p + 32, static_cast<int32_t>(QunColInt(row, 4)));
    memcpy(p + kQunObjNameOffset, RowText(row, 6), strnlen(RowText(row, 6), kQunObjNameSize - 1));
    StoreU32(p + 136, static_cast<uint32_t>(QunColInt(row, 5)));
    StoreU32(p + 140, static_cast<uint32_t>(QunColInt(row, 7)));
    StoreI32(p + 144, static_cast<int32_t>(QunColInt(row, 8)));
    StoreI32(p + 148, static_cast<int32_t>(QunColInt(row, 9)));
    StoreI32(p + 152, t.index);
    out.insert(out.end(), rec.begin(), rec.end());
  });
  if (n < 0) {
    PrintLog(1, "CDbShare::GetQunObjList,Error,MYSQL_QUERY,%s", SqlError(db));
    out.resize(head_size);
  }
  if (!ctx.TakeBack()) return;
  // The value is the number of records behind the head; a failed query is answered with 0 and the
  // head alone.
  ctx.Answer(3, kCmdListAnswer, static_cast<uint32_t>(std::max(n, 0)), out);
}

void DealGetQunObjDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // The caller sends back the record it got from the list, and it must claim content. Objects with
  // datalen 0 have no data row to read.
  if (req.body.size() != kQunObjRecSize || LoadI32(req.body.data() + 144) < 1) return;
  std::vector<uint8_t> out = req.body;
  const int64_t qid = LoadI64(out.data());
  const int64_t oid = LoadI64(out.data() + 8);
  const int64_t stored = StoredLength(out.data());
  const int64_t caller = req.user_id;
  QunObjTables t;
  if (!OpenQunObjTables(ctx, qid, &t)) return;
  MYSQL* db = ctx.worker()->db();
  // The data of an object of this group, of the length the head names.
  std::string sql = "select count(*) from " + t.objects + " where oid=";
  AppendSqlInt(sql, oid);
  sql += " and qid=";
  AppendSqlInt(sql, qid);
  // The data table has no group column, so the object row must prove that the oid belongs to this
  // group.
  const bool ours = DoAndGetSqlInt(db, sql) == 1;
  sql = "select dlen from " + t.data + " where oid=";
  AppendSqlInt(sql, oid);
  DmBlob blob;
  // The conditions run from left to right, so dlen is queried only for an object of this group
  // with a usable length. A mismatch, say a record naming 1200 where 1500 are stored, leaves the
  // answer as the record alone.
  if (ours && stored > 0 && stored < kMaxBlobBytes && DoAndGetSqlInt(db, sql) == stored) {
    sql = "select data from " + t.data + " where oid=";
    AppendSqlInt(sql, oid);
    if (__GetBlobData(db, sql, &blob, stored) == 0) out.insert(out.end(), blob.get(), blob.get() + stored);
  }
  bool in_parts = false;
  if (out.size() > kDataAnswerDirectMax) {
    // Counts as written only if the file holds the whole answer, record included. Otherwise the
    // data is dropped and the bare record goes out as a direct answer, so the client is never
    // promised parts that are not there.
    in_parts = AppendTransferChunk(TransferKind::kQunObj, caller, 0, out) == static_cast<int64_t>(out.size());
    if (!in_parts) out.resize(kQunObjRecSize);
  }
  if (!ctx.TakeBack()) return;
  if (!in_parts) {
    ctx.Answer(3, kCmdDataAnswer, 0, out);
    return;
  }
  // The session serves the rest with 573; the file goes when the download ends.
  ctx.Answer(3, kCmdDataPartAnswer, 0, std::span<const uint8_t>(out).first(kDownloadPartSize));
}
