// The attachment store's conversion between its single-table layout
// (obj_atta) and its split layout (obj_atta_info with obj_atta_data_N), run
// by worker 0 when requested, and the administrator commands that request it
// (313 with a change of layout, 317). The data moves inside the server, one
// attachment at a time, read on the worker's connection and written on a
// second one; an attachment leaves its old place only once its copy is in
// the new one, so a failed copy loses nothing and the next conversion tries
// it again. Each attachment moves in one transaction: a stop that cuts in
// (its statements are killed) leaves it whole in its old place, never half
// in each. Attachments that nothing refers to any more are dropped on the
// way, as the upload expiry would drop them.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/commands/service/maintenance.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

namespace {

constexpr uint16_t kCmdSettingAnswer = 314, kCmdConvertAnswer = 318;
constexpr size_t kStoreStatusSize = 64;
constexpr size_t kStatusStateOffset = 32;
constexpr int32_t kMinTableMB = 1024, kMaxTableMB = 102400;

// One attachment's metadata as a store table holds it.
struct AttaRow {
  int64_t oid = 0, ref = 0, ctime = 0, lasttime = 0, datalen = 0, rcvlen = 0, rcvok = 0, dbidx = 0;
  // "oid,ref,ctime,lasttime,datalen,rcvlen,rcvok" as numbers.
  std::string Values() const {
    std::string v;
    for (int64_t n : {oid, ref, ctime, lasttime, datalen, rcvlen, rcvok}) {
      if (!v.empty()) v += ",";
      AppendSqlInt(v, n);
    }
    return v;
  }
  bool HasData() const { return rcvok > 0 && datalen > 0; }
};

// The rows of a query of the seven columns of Values, and dbidx after them
// when with_index.
bool ReadAttaRows(MYSQL* db, const std::string& sql, bool with_index, std::vector<AttaRow>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           auto num = [&](int i) -> int64_t { return row[i] != nullptr ? strtoll(row[i], nullptr, 10) : 0; };
           out->push_back({num(0), num(1), num(2), num(3), num(4), num(5), num(6), with_index ? num(7) : 0});
         }) >= 0;
}

bool HasRow(MYSQL* db, const std::string& table, int64_t oid) {
  return DoAndGetSqlInt(db, "select count(*) from " + table + " where oid=" + std::to_string(oid)) == 1;
}

bool IsAttaReferenced(MYSQL* db, int64_t oid) {
  return DoAndGetSqlInt(db, "select 1 from favorite_atta where attaid=" + std::to_string(oid)) == 1 ||
         DoAndGetSqlInt(db, "select 1 from user_atta where oid=" + std::to_string(oid)) == 1;
}

// The connections of a conversion: its reads on the worker's own (whole
// results fetched), its writes on the second.
struct ConvertLinks {
  DsDbManager* worker;
  MYSQL* read;
  MYSQL* write;
  uint32_t now;
};

// An attachment that nothing refers to goes with the conversion once it is
// as old as the upload expiry wants; a younger one (an upload whose list
// entry may still come) moves with the rest.
bool DropsWithConversion(const ConvertLinks& c, const AttaRow& r) {
  if (IsAttaReferenced(c.write, r.oid)) return false;
  return r.lasttime < static_cast<int64_t>(c.now) - kAttaExpirySeconds;
}

// Favourite attachments that no sign uses go first, once past their grace
// period; nothing goes unless every sign was read.
void DropUnusedFavoriteAtta(const ConvertLinks& c, AttaTransferState& t) {
  std::set<int64_t> used;
  std::set<uint32_t> thumbs;
  int signs = 0;
  if (!ReadSignAttachments(c.read, &used, &thumbs, &signs)) return;
  t.sign_count = static_cast<int32_t>(used.size());
  if (signs == 0) return;
  // A young registration stays: its sign may have been saved after the read.
  std::string sql = "delete from favorite_atta where mtime<";
  AppendSqlInt(sql, static_cast<int64_t>(c.now) - kFavoriteAttaGraceSeconds);
  sql += " and attaid not in(0";
  for (int64_t id : used) sql += "," + std::to_string(id);
  RunSql(c.write, sql + ")");
}

// Single table to split: every attachment of obj_atta that is not in
// obj_atta_info yet gets its metadata there and its data in the current
// data table, then leaves obj_atta; one that nothing refers to is dropped.
// False when the worker is to end before all were handled.
bool ToSplitStore(const ConvertLinks& c, AttaTransferState& t) {
  MYSQL* db = c.read;
  t.rows_total = static_cast<int32_t>(DoAndGetSqlInt(db, "select count(*) from obj_atta"));
  if (t.rows_total.load() <= 0) return true;
  t.bytes_total = std::max<int64_t>(DoAndGetSqlInt(db, "select sum(datalen) from obj_atta where rcvok=1"), 0);
  t.bytes_done = std::max<int64_t>(DoAndGetSqlInt(db, "select sum(datalen) from obj_atta_info where rcvok=1"), 0);
  t.rows_done = static_cast<int32_t>(std::max<int64_t>(DoAndGetSqlInt(db, "select count(*) from obj_atta_info"), 0));
  std::vector<AttaRow> rows;
  if (!ReadAttaRows(db, "select oid,ref,ctime,lasttime,datalen,rcvlen,rcvok from obj_atta where oid not in"
                        "(select oid from obj_atta_info)", false, &rows)) {
    PrintLog(1, "DsDbManager::CmdObjAttaTransfer Error,MYSQL_QUERY,%s", SqlError(db));
    return true;
  }
  PrintLog(1, "CmdObjAttaTransfer: get row=%d", static_cast<int>(rows.size()));
  MYSQL* out = c.write;
  for (const AttaRow& r : rows) {
    if (r.oid <= 0) continue;
    if (!c.worker->KeepRunning()) return false;  // the rest waits for the next conversion
    ++t.rows_done;
    const std::string oid = std::to_string(r.oid);
    if (DropsWithConversion(c, r)) {
      RunSql(out, "delete from obj_atta where oid=" + oid);
      continue;
    }
    // May create the next data table, which would end a transaction: first.
    CalcAttaDbSaveIdx(out);
    const int32_t index = g_dbShared.m_iAttaDbIdx.load();
    const std::string table = SqlTableName("obj_atta_data_", index, 1, kMaxAttaDataTables);
    if (table.empty()) continue;
    SqlTransaction move(out);
    if (!move.ok() || !RunSql(out, "insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) "
                                   "values(" + r.Values() + "," + std::to_string(index) + ")")) {
      continue;
    }
    if (r.HasData() &&
        (!RunSql(out, "insert into " + table + "(oid,dlen,data) select oid,datalen,data from obj_atta where oid=" + oid) ||
         !HasRow(out, table, r.oid))) {
      PrintLog(1, "DsDbManager::CmdObjAttaTransfer,copy failed,oid=%lld,%s", static_cast<long long>(r.oid), SqlError(out));
      continue;
    }
    if (!RunSql(out, "delete from obj_atta where oid=" + oid) || !move.Commit()) continue;
    if (r.HasData()) t.bytes_done += r.datalen;
  }
  return c.worker->KeepRunning();
}

// Split to single table: every attachment of obj_atta_info goes into
// obj_atta with its data, one that nothing refers to is dropped; data rows
// without metadata go, and a data table left empty is dropped. False when
// the worker is to end before all were handled.
bool ToSingleStore(const ConvertLinks& c, AttaTransferState& t) {
  MYSQL* db = c.read;
  t.bytes_total = std::max<int64_t>(DoAndGetSqlInt(db, "select sum(datalen) from obj_atta_info where rcvok=1"), 0);
  std::vector<AttaRow> rows;
  if (!ReadAttaRows(db, "select oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx from obj_atta_info", true, &rows)) {
    PrintLog(1, "DsDbManager::CmdObjAttaTransfer Error 1,MYSQL_QUERY,%s", SqlError(db));
    return true;
  }
  t.rows_total = static_cast<int32_t>(rows.size());
  MYSQL* out = c.write;
  int64_t highest = 0;
  for (const AttaRow& r : rows) {
    if (!c.worker->KeepRunning()) return false;  // the rest waits for the next conversion
    ++t.rows_done;
    if (r.oid <= 0 || r.dbidx <= 0) continue;
    highest = std::max(highest, r.dbidx);
    const std::string table = SqlTableName("obj_atta_data_", r.dbidx, 1, kMaxAttaDataTables);
    if (table.empty()) continue;
    const std::string oid = std::to_string(r.oid);
    SqlTransaction move(out);
    if (!move.ok()) continue;
    if (DropsWithConversion(c, r)) {
      if (r.rcvok > 0) t.bytes_done += r.datalen;
      RunSql(out, "delete from obj_atta_info where oid=" + oid);
      RunSql(out, "delete from " + table + " where oid=" + oid);
      move.Commit();
      continue;
    }
    std::string sql = "insert into obj_atta(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,data) ";
    if (r.HasData()) {
      sql += "select " + r.Values() + ",data from " + table + " where oid=" + oid;
    } else {
      sql += "values(" + r.Values() + ",'')";
    }
    // A row already there under this id is not this copy: the source stays.
    if (!RunSql(out, sql) || !HasRow(out, "obj_atta", r.oid)) {
      PrintLog(1, "DsDbManager::CmdObjAttaTransfer,copy failed,oid=%lld,%s", static_cast<long long>(r.oid), SqlError(out));
      continue;
    }
    if (!RunSql(out, "delete from obj_atta_info where oid=" + oid) ||
        !RunSql(out, "delete from " + table + " where oid=" + oid) || !move.Commit()) {
      continue;
    }
    if (r.HasData()) t.bytes_done += r.datalen;
  }
  for (int64_t n = 1; n <= highest; ++n) {
    const std::string table = SqlTableName("obj_atta_data_", n, 1, kMaxAttaDataTables);
    if (table.empty()) continue;
    RunSql(out, "delete from " + table + " where oid not in(select oid from obj_atta_info)");
    if (DoAndGetSqlInt(out, "select count(*) from " + table) == 0) RunSql(out, "drop table " + table);
  }
  return c.worker->KeepRunning();
}

}  // namespace

AttaTransferEnd CmdObjAttaTransfer(DsDbManager* worker) {
  AttaTransferState& t = g_dbShared.m_AttaTransfer;
  int32_t requested = kAttaTransferRequested;
  if (!t.state.compare_exchange_strong(requested, kAttaTransferRunning)) return AttaTransferEnd::kNotRun;
  AttaTransferEnd end = AttaTransferEnd::kRowsLeft;
  {
    // Never beside a clean-up: both change the store wholesale.
    std::lock_guard<std::mutex> lock(MaintenanceMutex());
    // The attachment commands already at work finish first; later ones are
    // refused until the state is idle again.
    AttaStoreHold hold;
    t.start_time = static_cast<int32_t>(WallSeconds());
    t.bytes_done = 0;
    t.rows_done = 0;
    t.sign_count = 0;
    if (MYSQL* second = worker->OpenSecondConnection()) {
      const ConvertLinks links{worker, worker->db(), second, static_cast<uint32_t>(WallSeconds())};
      DropUnusedFavoriteAtta(links, t);
      const bool split = g_dbShared.m_iAttaDbIdx.load() > 0;
      const bool through = split ? ToSplitStore(links, t) : ToSingleStore(links, t);
      if (!through) {
        end = AttaTransferEnd::kStopped;
      } else if (DoAndGetSqlInt(second, split ? "select count(*) from obj_atta" : "select count(*) from obj_atta_info") ==
                 0) {
        end = AttaTransferEnd::kDone;
      }
      worker->CloseSecondConnection();
    } else {
      DbServiceLog("CmdObjAttaTransfer Error, Unable to connect to the database");
    }
  }
  t.rows_done = 0;
  t.sign_count = 0;
  t.bytes_done = 0;
  t.start_time = 0;
  // Stopped half-way, the store stays closed to the attachment commands and
  // the next start of the worker goes on; what a failed copy left behind
  // waits for the next request, so the store is open again meanwhile.
  t.state = end == AttaTransferEnd::kStopped ? kAttaTransferRequested : kAttaTransferIdle;
  return end;
}

void DealSetAttaDbSettingCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (!ctx.scope().login().administrator() || req.body.size() != kStoreStatusSize) return;
  if (g_dbShared.m_AttaTransfer.state.load() != kAttaTransferIdle) return;
  std::vector<uint8_t> status = req.body;
  const uint32_t split = LoadU32(status.data());
  int32_t size = LoadI32(status.data() + 4);
  if (split > 1 || size > kMaxTableMB) return;
  if (split == 1 && size < kMinTableMB) size = kMinTableMB;
  const std::string text = std::to_string(split) + " " + std::to_string(size);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!RunSql(db, "insert into sys_cfg(name,value) values('AttaDbSetting', '" + text +
                      "') ON DUPLICATE KEY UPDATE value='" + text + "'")) {
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_SET_ATTA_DB_SETTING,Error,MYSQL_QUERY,%s", SqlError(db));
    if (ctx.TakeBack()) ctx.Answer(1, kCmdSettingAnswer, static_cast<uint32_t>(-1));
    return;
  }
  {
    // No attachment command is at work while the layout changes under it.
    AttaStoreHold hold;
    const bool was_split = g_dbShared.m_iAttaDbIdx.load() > 0;
    g_dbShared.m_iAttaDbTableMB = size;
    g_dbShared.m_iAttaDbIdx = static_cast<int32_t>(split);
    if (was_split != (split > 0)) {
      int32_t idle = kAttaTransferIdle;
      g_dbShared.m_AttaTransfer.state.compare_exchange_strong(idle, kAttaTransferRequested);
    } else if (split > 0) {
      CalcAttaDbSaveIdx(db);  // the first table with room takes new attachments
    }
  }
  StoreI32(status.data() + 4, size);
  StoreI32(status.data() + kStatusStateOffset, g_dbShared.m_AttaTransfer.state.load());
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSettingAnswer, 0, status);
}

void DealConvertAttaDbCmd(DbCmdContext& ctx) {
  if (!ctx.scope().login().administrator()) return;
  int32_t idle = kAttaTransferIdle;
  g_dbShared.m_AttaTransfer.state.compare_exchange_strong(idle, kAttaTransferRequested);
  ctx.Answer(1, kCmdConvertAnswer, 0);
}
