// A piece of an attachment upload (361). Pieces come in the client's order
// and size; the bytes received so far wait in the attachment's transfer file
// until the last piece, then the whole attachment goes into the store as
// one blob. Pieces of one attachment are taken one at a time, whichever
// worker deals them, each checked against the stored progress.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/session/transfer_lock.h"

namespace {

constexpr uint16_t kCmdDataAnswer = 362;
constexpr int32_t kExpiryFailed = -1, kRefused = 0, kTaken = 1;

std::string WhereOid(int64_t oid) {
  std::string sql = " where oid=";
  AppendSqlInt(sql, oid);
  return sql;
}

// Attachments nobody has referred to for 15 days go, with the files of their
// unfinished uploads. One that a list or a favourite still holds stays
// whatever its count says (a count can drift until the daily check).
bool ExpireUnreferenced(MYSQL* db, const AttaStore& store, uint32_t now) {
  std::string cond = std::string(" from ") + store.header_table() + " where ref<=0 and lasttime<";
  AppendSqlInt(cond, static_cast<int64_t>(now) - kAttaExpirySeconds);
  cond += " and oid not in(select oid from user_atta) and oid not in(select attaid from favorite_atta)";
  std::vector<int64_t> ids;
  std::vector<std::string> data_tables;
  const std::string columns = store.split() ? "select oid,dbidx" : "select oid";
  if (ForEachRow(db, columns + cond, [&](MYSQL_ROW row) {
        ids.push_back(ParseInt64Text(RowText(row, 0)));
        if (store.split()) {
          data_tables.push_back(SqlTableName("obj_atta_data_", ParseInt64Text(RowText(row, 1)), 1, kMaxAttaDataTables));
        }
      }) < 0) {
    PrintLog(1, "CDbShare::CmdSetObjAttaData::CMD_SET_OBJ_ATTA_DATA Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    DeleteTransferFile(TransferKind::kAtta, ids[i]);
    if (i < data_tables.size() && !data_tables[i].empty()) RunSql(db, "delete from " + data_tables[i] + WhereOid(ids[i]));
  }
  if (!ids.empty()) RunSql(db, std::string("delete from ") + store.header_table() + " where oid in" + SqlIdList(ids));
  return true;
}

class PieceStore {
 public:
  PieceStore(MYSQL* db, const AttaStore& store, uint32_t now) : db_(db), store_(store), now_(now) {}

  // The piece's result; r is the record to answer with.
  int32_t Take(AttaRecord* r, std::span<const uint8_t> piece);

 private:
  // The header row and the transfer file go: the upload starts again.
  void Forget(int64_t oid) {
    DeleteTransferFile(TransferKind::kAtta, oid);
    RunSql(db_, std::string("delete from ") + store_.header_table() + WhereOid(oid));
  }
  std::string DataTable(uint16_t index) const {
    return SqlTableName("obj_atta_data_", index, 1, kMaxAttaDataTables);
  }
  // "datalen=..,rcvlen=..,rcvok=.." of an update, or the values of an insert.
  std::string ProgressValues(const AttaRecord& r, bool insert) const;
  bool StoreProgress(const AttaRecord& r, bool known);
  bool StoreComplete(const AttaRecord& r, bool known, std::span<const uint8_t> bytes);

  MYSQL* db_;
  AttaStore store_;
  uint32_t now_;
};

std::string PieceStore::ProgressValues(const AttaRecord& r, bool insert) const {
  std::string v;
  if (insert) {
    v = "(";
    for (int64_t n : {r.oid, int64_t{0}, static_cast<int64_t>(now_), static_cast<int64_t>(now_),
                      static_cast<int64_t>(r.datalen), static_cast<int64_t>(r.rcvlen), static_cast<int64_t>(r.rcvok)}) {
      if (v.size() > 1) v += ",";
      AppendSqlInt(v, n);
    }
    return v;
  }
  v = " set datalen=";
  AppendSqlInt(v, r.datalen);
  v += ",rcvlen=";
  AppendSqlInt(v, r.rcvlen);
  v += ",rcvok=";
  AppendSqlInt(v, r.rcvok);
  return v;
}

bool PieceStore::StoreProgress(const AttaRecord& r, bool known) {
  std::string sql;
  if (known) {
    sql = std::string("update ") + store_.header_table() + ProgressValues(r, false) + WhereOid(r.oid);
  } else if (store_.split()) {
    sql = "insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) values" + ProgressValues(r, true) + ",";
    AppendSqlInt(sql, r.dbidx);
    sql += ")";
  } else {
    sql = "insert into obj_atta(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,data) values" + ProgressValues(r, true) + ",'')";
  }
  // A header that went meanwhile (the daily check) takes no progress.
  return RunSqlCount(db_, sql) == 1;
}

bool PieceStore::StoreComplete(const AttaRecord& r, bool known, std::span<const uint8_t> bytes) {
  if (!store_.split()) {
    const std::string sql =
        known ? "update obj_atta" + ProgressValues(r, false) + ",data=?" + WhereOid(r.oid)
              : "insert into obj_atta(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,data) values" + ProgressValues(r, true) + ",?)";
    return __SaveBlobOpt(db_, sql, bytes.data(), bytes.size()) == 0 && DoAndGetSqlInt(db_, "select row_count()") == 1;
  }
  const std::string table = DataTable(r.dbidx);
  if (table.empty()) return false;
  // Header and bytes appear together, so the daily check never finds one
  // without the other.
  SqlTransaction t(db_);
  std::string sql;
  if (known) {
    sql = "update obj_atta_info" + ProgressValues(r, false) + ",dbidx=";
    AppendSqlInt(sql, r.dbidx);
    sql += WhereOid(r.oid);
  } else {
    sql = "insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) values" + ProgressValues(r, true) + ",";
    AppendSqlInt(sql, r.dbidx);
    sql += ")";
  }
  if (!t.ok() || RunSqlCount(db_, sql) != 1) return false;
  if (!bytes.empty()) {
    sql = "insert into " + table + "(oid,dlen,data) values(";
    AppendSqlInt(sql, r.oid);
    sql += ",";
    AppendSqlInt(sql, static_cast<int64_t>(bytes.size()));
    sql += ",?)";
    if (__SaveBlobOpt(db_, sql, bytes.data(), bytes.size()) != 0) return false;
  }
  return t.Commit();
}

int32_t PieceStore::Take(AttaRecord* r, std::span<const uint8_t> piece) {
  const int64_t offset = r->offset, end = offset + r->length, total = r->datalen;
  AttaRecord stored = *r;
  const int found = GetObjAttaInfo(db_, store_, &stored);
  if (found < 0) return kRefused;
  const bool known = found == 1;
  int64_t held = 0;  // bytes of this upload already in the transfer file
  if (known) {
    const int32_t offset_asked = r->offset, length_asked = r->length;
    *r = stored;
    r->offset = offset_asked;
    r->length = length_asked;
    if (stored.rcvok == 1) return kTaken;  // complete already
    if (stored.datalen == total) {
      if (end <= stored.rcvlen) return kTaken;  // received already
      if (offset > stored.rcvlen) return kRefused;  // would leave a gap
      held = stored.rcvlen;
    } else {
      if (offset != 0) return kRefused;  // a new size starts the upload again
      r->datalen = static_cast<int32_t>(total);
    }
  } else {
    if (offset != 0) return kRefused;
    r->ref = 0;
    r->ctime = r->lasttime = now_;
    r->dbidx = 0;
    if (store_.split()) {
      CalcAttaDbSaveIdx(db_);
      r->dbidx = static_cast<uint16_t>(std::clamp(g_dbShared.m_iAttaDbIdx.load(), 0, kMaxAttaDataTables));
    }
  }
  r->rcvlen = static_cast<int32_t>(end);
  r->rcvok = 0;
  // Only the bytes past those held are new; an overlap is taken as sent before.
  const std::span<const uint8_t> fresh = piece.subspan(static_cast<size_t>(held - offset));
  if (end == total) {
    std::vector<uint8_t> whole;
    std::span<const uint8_t> bytes = piece;
    if (offset != 0) {
      if (AppendTransferChunk(TransferKind::kAtta, r->oid, held, fresh) != total ||
          !TakeTransferFile(TransferKind::kAtta, r->oid, total, &whole)) {
        Forget(r->oid);
        return kRefused;
      }
      bytes = whole;
    } else {
      DeleteTransferFile(TransferKind::kAtta, r->oid);  // pieces of an earlier try
    }
    r->rcvok = 1;
    if (!StoreComplete(*r, known, bytes)) {
      PrintLog(1, "CDbShare::CmdSetObjAttaData,store failed,oid=%lld,%s", static_cast<long long>(r->oid), SqlError(db_));
      if (store_.split()) RunSql(db_, "delete from " + DataTable(r->dbidx) + WhereOid(r->oid));
      Forget(r->oid);
      r->rcvok = 0;
      return kRefused;
    }
    return kTaken;
  }
  if (AppendTransferChunk(TransferKind::kAtta, r->oid, held, fresh) != end || !StoreProgress(*r, known)) {
    Forget(r->oid);
    return kRefused;
  }
  return kTaken;
}

}  // namespace

namespace {
TransferLockTable& PieceLocks() {
  // Lives until exit: a worker may still finish a piece while statics go.
  static auto* table = new TransferLockTable;
  return *table;
}
}  // namespace

AttaPieceLock::AttaPieceLock(int64_t oid) : oid_(oid) { PieceLocks().Lock(oid_); }
AttaPieceLock::~AttaPieceLock() { PieceLocks().Unlock(oid_); }

void DealSetObjAttaDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kAttaRecSize) return;
  AttaStoreUse use;
  if (!use.ok()) return;  // the store is being converted
  AttaRecord r = DecodeAttaRecord(req.body.data());
  const std::span<const uint8_t> following(req.body.data() + kAttaRecSize, req.body.size() - kAttaRecSize);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const AttaStore store = CurrentAttaStore();
  int32_t result = kRefused;
  std::vector<uint8_t> out(kAttaRecSize, 0);
  if (!ExpireUnreferenced(db, store, ctx.now())) {
    result = kExpiryFailed;
  } else {
    // A piece must lie within the attachment and within the request; the
    // attachment within what the store takes in one blob.
    const int64_t end = static_cast<int64_t>(r.offset) + r.length;
    if (r.length >= 0 && static_cast<uint64_t>(r.length) <= following.size() && r.offset >= 0 && r.datalen >= 0 &&
        r.datalen <= kMaxAttaBytes && end <= r.datalen) {
      AttaPieceLock lock(r.oid);
      result = PieceStore(db, store, ctx.now()).Take(&r, following.first(static_cast<size_t>(r.length)));
    }
    EncodeAttaRecord(r, out.data());
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDataAnswer, static_cast<uint32_t>(result), out);
}
