#include "database/commands/service/maintenance.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"
#include "objects/records/sign_obj.h"
#include "platform/threads/clock.h"

namespace {

constexpr int kSignType = 7;
constexpr int64_t kMaxSignRecord = 2147482623;
constexpr int64_t kCleanupFirstSecond = 10801, kCleanupLastSecond = 14399;  // 03:00:01 to 03:59:59
constexpr size_t kMaxDataOidsPerTable = 10000;

// Guards that one clean-up runs at a time (worker 0's and command 72's).
std::mutex g_cleanup_mutex;
std::atomic<int64_t> g_last_cleanup_day{-1};

bool Run(MYSQL* db, const std::string& sql) {
  if (RunSql(db, sql)) return true;
  PrintLog(1, "DsDbManager::Maintenance,err,strSql=[%.200s],%s", sql.c_str(), SqlError(db));
  return false;
}

// Reads the first column of every row as ids; false when the query failed.
bool ReadIds(MYSQL* db, const std::string& sql, std::vector<int64_t>* out) {
  out->clear();
  return ForEachRow(db, sql, [&](MYSQL_ROW row) { out->push_back(ParseInt64Text(RowText(row, 0))); }) >= 0;
}

// Unused sign thumbnails and favourite attachments. Nothing is deleted
// unless every sign was read and decoded: a sign that could not be read
// might be the one that uses them. A favourite attachment registered within
// the grace period stays: its sign may have been saved after the read.
bool DelNoUseFavoriteSignThumb(MYSQL* db, const AttaStore& store) {
  std::set<int64_t> used_atta;
  std::set<uint32_t> used_thumbs;
  int n = 0;
  if (!ReadSignAttachments(db, &used_atta, &used_thumbs, &n)) return false;
  if (n == 0) return true;
  std::vector<int64_t> keys;
  if (!ReadIds(db, "select idkey from favorite_sign_thumb", &keys)) return false;
  std::vector<int64_t> unused_keys;
  for (int64_t key : keys) {
    if (used_thumbs.count(static_cast<uint32_t>(key)) == 0) unused_keys.push_back(key);
  }
  if (!unused_keys.empty() && !Run(db, "delete from favorite_sign_thumb where idkey in" + SqlIdList(unused_keys))) return false;
  std::vector<int64_t> attas;
  std::string old_rows = "select attaid from favorite_atta where mtime<";
  AppendSqlInt(old_rows, static_cast<int64_t>(WallSeconds()) - kFavoriteAttaGraceSeconds);
  if (!ReadIds(db, old_rows, &attas)) return false;
  std::vector<int64_t> unused;
  for (int64_t id : attas) {
    if (used_atta.count(id) == 0) unused.push_back(id);
  }
  if (unused.empty()) return true;
  return Run(db, std::string("update ") + store.header_table() + " set ref=ref-1 where oid in" + SqlIdList(unused)) &&
         Run(db, "delete from favorite_atta where attaid in" + SqlIdList(unused));
}

// Uploads that never completed go with the transfer files their pieces wait
// in: once the row is gone no piece can reach the file again. Each one is
// dropped under its piece lock, so a piece being taken finishes first; one
// that completed meanwhile keeps its row.
bool DropUnfinishedUploads(MYSQL* db, const AttaStore& store) {
  std::vector<int64_t> unfinished;
  if (!ReadIds(db, std::string("select oid from ") + store.header_table() + " where rcvok=0", &unfinished)) return false;
  for (int64_t oid : unfinished) {
    AttaPieceLock lock(oid);
    // A completed upload has no file left; a row left without its file gets
    // its next piece refused, and the client starts the upload again.
    DeleteTransferFile(TransferKind::kAtta, oid);
    std::string sql = std::string("delete from ") + store.header_table() + " where rcvok=0 and oid=";
    AppendSqlInt(sql, oid);
    if (!Run(db, sql)) return false;
  }
  return true;
}

// The store check: incomplete uploads, data without metadata, metadata
// without data, references to attachments not stored, reference counts.
// Stops at the first read that fails: what was not read is never deleted.
bool DelInvalidObjAttaDataAndInfo(MYSQL* db, const AttaStore& store) {
  PrintLog(1, "Automatic maintenance: start");
  if (!DropUnfinishedUploads(db, store)) return false;
  if (store.split()) {
    const int tables = GetAttaDataTableCount(db);
    std::set<int64_t> with_data;
    for (int n = 1; n <= tables; ++n) {
      const std::string table = SqlTableName("obj_atta_data_", n, 1, kMaxAttaDataTables);
      std::vector<int64_t> orphans;
      if (!ReadIds(db, "select oid from " + table + " where oid not in(select oid from obj_atta_info)", &orphans)) {
        return false;
      }
      if (orphans.size() > kMaxDataOidsPerTable) orphans.resize(kMaxDataOidsPerTable);
      if (!orphans.empty()) {
        if (!Run(db, "delete from " + table + " where oid in" + SqlIdList(orphans))) return false;
        PrintLog(1, "Automatic maintenance: %d records in the %s were found to have errors  and have been deleted",
                 static_cast<int>(orphans.size()), table.c_str());
      }
      std::vector<int64_t> oids;
      if (!ReadIds(db, "select oid from " + table, &oids)) return false;
      with_data.insert(oids.begin(), oids.end());
    }
    // Metadata whose data is in no table; an empty attachment has no data row
    // and is not an error. Metadata of a table past the ones counted (an
    // empty table ends the count) was not looked for and stays. An upload
    // begun since the unfinished ones were dropped has no data yet: it stays.
    std::vector<int64_t> info;
    std::string sql = "select oid from obj_atta_info where datalen>0 and rcvok<>0 and dbidx<=";
    AppendSqlInt(sql, tables);
    if (!ReadIds(db, sql, &info)) return false;
    std::vector<int64_t> missing;
    for (int64_t oid : info) {
      if (with_data.count(oid) == 0) missing.push_back(oid);
    }
    if (!missing.empty()) {
      // An upload that completed since the data tables were read keeps its
      // metadata: the data is looked for again in the same statement.
      std::string del = "delete from obj_atta_info where rcvok<>0 and oid in" + SqlIdList(missing);
      for (int n = 1; n <= tables; ++n) {
        del += " and oid not in(select oid from " + SqlTableName("obj_atta_data_", n, 1, kMaxAttaDataTables) + ")";
      }
      const int64_t deleted = RunSqlCount(db, del);
      if (deleted < 0) {
        PrintLog(1, "DsDbManager::Maintenance,err,strSql=[%.200s],%s", del.c_str(), SqlError(db));
        return false;
      }
      PrintLog(1, "Automatic maintenance: %d records in the obj_atta_info were found to have errors and have been deleted",
               static_cast<int>(deleted));
    }
  }
  std::map<int64_t, int32_t> counted;
  std::vector<int64_t> refs;
  if (!ReadIds(db, "select oid from user_atta", &refs)) return false;
  for (int64_t id : refs) ++counted[id];
  if (!ReadIds(db, "select attaid from favorite_atta", &refs)) return false;
  for (int64_t id : refs) ++counted[id];
  std::map<int64_t, int32_t> stored;
  if (ForEachRow(db, std::string("select oid,ref from ") + store.header_table(), [&](MYSQL_ROW row) {
        stored[ParseInt64Text(RowText(row, 0))] = ParseIntText(RowText(row, 1));
      }) < 0) {
    return false;
  }
  // An attachment a conversion left in the other layout is still stored:
  // its references stay.
  std::set<int64_t> in_other_layout;
  if (ForEachRow(db, std::string("select oid from ") + AttaStore{store.split() ? 0 : 1}.header_table(), [&](MYSQL_ROW row) {
        in_other_layout.insert(ParseInt64Text(RowText(row, 0)));
      }) < 0) {
    return false;
  }
  std::vector<int64_t> dangling;
  for (const auto& [id, count] : counted) {
    if (stored.count(id) == 0 && in_other_layout.count(id) == 0) dangling.push_back(id);
  }
  if (!dangling.empty()) {
    if (!Run(db, "delete from user_atta where oid in" + SqlIdList(dangling)) ||
        !Run(db, "delete from favorite_atta where attaid in" + SqlIdList(dangling))) {
      return false;
    }
    PrintLog(1, "Automatic maintenance : %d records in the user_atta or favorite_atta were found to have errors and have been deleted",
             static_cast<int>(dangling.size()));
  }
  for (const auto& [id, ref] : stored) {
    auto it = counted.find(id);
    const int32_t want = it != counted.end() ? it->second : 0;
    if (ref == want) continue;
    std::string sql = std::string("update ") + store.header_table() + " set ref=";
    AppendSqlInt(sql, want);
    sql += " where oid=";
    AppendSqlInt(sql, id);
    if (!Run(db, sql)) return false;
    PrintLog(1, "DsDbManager::DelInvalidObjAttaDataAndInfo, repair ref, id=%lld, %d->%d", static_cast<long long>(id),
             ref, want);
  }
  PrintLog(1, "Automatic maintenance: end");
  return true;
}

}  // namespace

std::mutex& MaintenanceMutex() { return g_cleanup_mutex; }

bool ReadSignAttachments(MYSQL* db, std::set<int64_t>* used_atta, std::set<uint32_t>* used_thumbs, int* signs) {
  bool readable = true;
  const MysqlApiTable& api = g_mysqlApi;
  int n = -1;
  MYSQL_RES* res = nullptr;
  if (api.mysql_query(db, ("select datalen,data from favorite where type=" + std::to_string(kSignType)).c_str()) == 0 &&
      (res = api.mysql_store_result(db)) != nullptr) {
    n = 0;
    while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
      ++n;
      const unsigned long* lengths = api.mysql_fetch_lengths(res);
      const int64_t length = ParseInt64Text(RowText(row, 0));
      if (length < 1 || length > kMaxSignRecord) continue;
      // The bytes as stored decide; a length column that disagrees is a
      // record that cannot be trusted.
      if (row[1] == nullptr || lengths == nullptr || static_cast<int64_t>(lengths[1]) != length) {
        readable = false;
        break;
      }
      SignObj* sign = nullptr;
      const int r = DecodeSignObj(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(row[1]),
                                                           static_cast<size_t>(length)), &sign);
      if (r != kSignObjSize || sign == nullptr) {
        readable = false;
        FreeSignObj(sign, true);
        break;
      }
      if (sign->ExtID != 0) {
        used_atta->insert(sign->ExtID);
        for (int64_t id : sign->ExtIDs) {
          if (id == 0) break;
          used_atta->insert(id);
        }
        if (sign->ExtMapShow != 0 && sign->ExtMapThumb != 0) {
          used_thumbs->insert(static_cast<uint32_t>(sign->ExtMapThumb) ^ static_cast<uint32_t>(sign->ExtID));
        }
      }
      FreeSignObj(sign, true);
    }
    api.mysql_free_result(res);
  }
  *signs = n;
  if (n < 0) {
    PrintLog(1, "DsDbManager::DelNoUseFavoriteSignThumb,failed(%s)", SqlError(db));
    return false;
  }
  if (!readable) {
    PrintLog(1, "DsDbManager::DelNoUseFavoriteSignThumb,a sign could not be decoded, nothing deleted");
    return false;
  }
  return true;
}

void SetLastCleanupDay(int64_t day) { g_last_cleanup_day = day; }

namespace {
// Seconds since the epoch on the local clock.
int64_t LocalSeconds() { return static_cast<int64_t>(WallSeconds()) + GetTimeZoneOffset(); }
}  // namespace

void MarkTodaysCleanupRun() { g_last_cleanup_day = LocalSeconds() / 86400; }

bool RunAttaMaintenance(DsDbManager* worker) {
  std::unique_lock<std::mutex> lock(MaintenanceMutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    PrintLog(1, "DsDbManager::RunAttaMaintenance,already running");
    return false;
  }
  // Used like an attachment command: a change of layout (313) waits until
  // the clean-up is through, and while a conversion is requested or running
  // the attachments are between layouts and the clean-up stays away.
  AttaStoreUse use;
  if (!use.ok()) {
    PrintLog(1, "DsDbManager::RunAttaMaintenance,the attachment store is being converted, skipped");
    return false;
  }
  const AttaStore store = CurrentAttaStore();
  MYSQL* db = worker->db();
  return DelNoUseFavoriteSignThumb(db, store) && DelInvalidObjAttaDataAndInfo(db, store);
}

void RunMaintenanceStep(DsDbManager* worker) {
  if (g_dbShared.m_iAttaIndexRequest.exchange(0) == 1) {
    DbServiceLog("Creating attachment table index...");
    RunSql(worker->db(), "create index idx_obj_atta_rok_dlen on obj_atta(rcvok,datalen)");
    DbServiceLog("Creating attachment table index OK");
  }
  if (g_dbShared.m_AttaTransfer.state.load() == kAttaTransferRequested) {
    DbServiceLog("Converting attachment library...");
    switch (CmdObjAttaTransfer(worker)) {
      case AttaTransferEnd::kDone:
        DbServiceLog("Converting attachment library OK");
        break;
      case AttaTransferEnd::kStopped:
        DbServiceLog("Converting attachment library stopped before it finished; it goes on at the next start");
        break;
      case AttaTransferEnd::kRowsLeft:
        DbServiceLog("Converting attachment library did not finish: some attachments are still in the old layout, "
                     "convert again to move them");
        break;
      case AttaTransferEnd::kNotRun:
        break;
    }
  }
  const int64_t local = LocalSeconds();
  const int64_t day = local / 86400, second = local % 86400;
  if (day != g_last_cleanup_day.load() && second >= kCleanupFirstSecond && second <= kCleanupLastSecond) {
    g_last_cleanup_day = day;
    RunAttaMaintenance(worker);
  }
}

void DealRunMaintenanceCmd(DbCmdContext& ctx) {
  if (!ctx.scope().login().administrator()) return;
  ctx.Release();
  RunAttaMaintenance(ctx.worker());
}
