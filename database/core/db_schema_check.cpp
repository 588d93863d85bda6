// The schema check worker 0 runs after it has connected, still holding the
// connect lock: tables, upgrades, seeds, the settings the database keeps.
#include <algorithm>
#include <cstring>
#include <set>

#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "server/engine/protocol_ids.h"

namespace {


// "show tables": false when the query fails; at most kMaxTableNames names.
bool ListTables(MYSQL* db, std::vector<std::string>* names, uint64_t* reported) {
  const MysqlApiTable& api = g_mysqlApi;
  names->clear();
  *reported = 0;
  if (api.mysql_query(db, "show tables") != 0) return false;
  MYSQL_RES* res = api.mysql_store_result(db);
  if (res == nullptr) return false;
  *reported = api.mysql_num_rows(res);
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    if (names->size() < static_cast<size_t>(kMaxTableNames) && row[0] != nullptr) {
      names->emplace_back(std::string(row[0]).substr(0, 127));
    }
  }
  api.mysql_free_result(res);
  return true;
}

void DropEmptyAttaDataTables(MYSQL* db, uint64_t reported) {
  for (uint64_t n = 1; n <= reported + 99; ++n) {
    std::string table = "obj_atta_data_" + std::to_string(n);
    if (DoAndGetSqlInt(db, "select count(*)+1 from " + table) == 1) RunSql(db, "drop table " + table);
  }
}

// A database that holds as many tables as the list takes has too many empty
// attachment data tables; they are dropped.
void RepairFullTableList(MYSQL* db, std::vector<std::string>* names, uint64_t reported) {
  DbServiceLog("A database exception was found and a repair was performed(" + std::to_string(reported) + ")");
  DropEmptyAttaDataTables(db, reported);
  uint64_t again = 0;
  ListTables(db, names, &again);
  if (names->size() < static_cast<size_t>(kMaxTableNames)) {
    DbServiceLog("The database was repaired successfully");
    return;
  }
  DbServiceLog("The database repair failed(" + std::to_string(again) +
             "), please contact Dravik Customer Service(" + std::to_string(names->size()) + ")");
  DropEmptyAttaDataTables(db, again);
}

bool UpgradeApplies(MYSQL* db, const SchemaTable& table) {
  const TableUpgrade& up = table.upgrade;
  switch (up.test) {
    case UpgradeTest::kNone:
      return false;
    case UpgradeTest::kAlways:
      return true;
    case UpgradeTest::kColumnMissing:
      return !GetTableColumnType(db, table.name, up.column, nullptr);
    case UpgradeTest::kColumnTypeHas: {
      std::string type;
      return GetTableColumnType(db, table.name, up.column, &type) &&
             type.find(up.type_part) != std::string::npos;
    }
  }
  return false;
}

void SeedShareLibRoot(MYSQL* db, int64_t id, const char* name, const char* rename_sql,
                      int rightcnt, const std::string& rightdata) {
  if (DoAndGetSqlInt(db, "select 1 from share_lib where id=" + std::to_string(id)) == 1) return;
  RunSql(db, rename_sql);
  std::string sql =
      "insert into share_lib(id,pid,userid,name,type,rightcnt,rightdata,cryptid,comment,mtime,md5,ret1,ret2,datalen,ziplen) values(";
  sql += std::to_string(id) + ",0," + std::to_string(kSystemAdminId) + ",";
  AppendSqlText(sql, name);
  sql += ",0," + std::to_string(rightcnt) + ",";
  AppendSqlText(sql, rightdata);
  sql += ",0,''," + std::to_string(static_cast<uint32_t>(WallSeconds())) + ",0,0,0,0,0)";
  RunSql(db, sql);
}

void SeedShareLibRoots(MYSQL* db) {
  SeedShareLibRoot(db, kShareLibRootShare, "Share",
                   "update share_lib set name='Share_rename_by_system' where pid=0 and name='Share'", 0, "");
  // One rights entry: everyone (subject 0) may list, read and more (0x17).
  uint8_t entry[16] = {};
  entry[8] = 0x17;
  std::string rights;
  Base64EncodeWith(entry, sizeof entry, rights, kBase64Program);
  SeedShareLibRoot(db, kShareLibRootUsers, "Users",
                   "update share_lib set name='Users_rename_by_system' where pid=0 and name='Users'", 1,
                   rights);
}

void SeedSystemQun(MYSQL* db) {
  RunSql(db,
         "insert into user_qun (qid,ownerid,ctime,name,limittime,limitcnt,limitmb,usercnt,share_flag,init_flag,table_idx,lstime,usebytes,bulletin) values(1990001000,0,0,'system',0,0,0,0,0,0,0,0,0,'')");
}

// Chat-group message ids continue above 100000000.
void PrimeQunMessageIds(MYSQL* db) {
  RunSql(db,
         "insert into msgnew_1(msgid,ownerid,senderid,type,time,msg,exttype,extsize,extzip,extorgsize,msgver,readflag) values(100000000,0,0,0,0,'',0,0,0,0,0,0)");
  RunSql(db, "delete from msgnew_1 where msgid=100000000");
}

void CheckTables(MYSQL* db, const std::vector<std::string>& names) {
  for (const SchemaTable& table : SchemaTables()) {
    std::string name = table.name;
    bool present = std::find(names.begin(), names.end(), name) != names.end();
    if (!present) {
      if (!RunSql(db, table.create) && name == "user_qun") {
        PrintLog(1, "create table user_qun error, err=%s", SqlError(db));
      }
      for (const char* index : table.indexes) RunSql(db, index);
      if (name == "user_qun") SeedSystemQun(db);
      if (name == "msgnew_1") PrimeQunMessageIds(db);
    } else if (UpgradeApplies(db, table)) {
      for (const char* statement : table.upgrade.statements) RunSql(db, statement);
    }
    if (name == "share_lib" && GetTableColumnType(db, "share_lib", "data", nullptr)) {
      if (DbHost* host = GetDbHost()) host->SetDbNeedUpgrade(1);
    }
    if (name == "obj_atta") {
      g_dbShared.m_iAttaIndexRequest = present && IsAttaRcvokIndexed(db) == 0 ? 1 : 0;
    }
    if (name == "area_admin") SeedShareLibRoots(db);
    if (table.trace_after != nullptr) PrintLog(0x20, "%s", table.trace_after);
  }
  SeedSystemQun(db);
  PrimeQunMessageIds(db);
}

// One value of sys_cfg: 1 found (in value), 0 absent, -1 the read failed.
int ReadSysCfg(MYSQL* db, const char* name, std::string* value) {
  value->clear();
  const int rows = ForEachRow(db, std::string("select value from sys_cfg where name='") + name + "'",
                              [&](MYSQL_ROW row) { *value = RowText(row, 0); });
  return rows < 0 ? -1 : (rows > 0 ? 1 : 0);
}

// Which store new attachments go to: the setting in sys_cfg, else the split
// store unless old data sits in obj_atta alone. A setting that chose the
// single table while metadata is still in obj_atta_info names a conversion
// towards it that did not finish: the single table stays, so that the
// conversion goes on the way the administrator asked. A reconnect runs this
// while the command workers serve, so the values in force stay until the new
// ones are known, and stay when they cannot be read. True when they were read.
bool LoadAttaStoreMode(MYSQL* db) {
  std::string value;
  const int setting = ReadSysCfg(db, "AttaDbSetting", &value);
  if (setting < 0) return false;
  int mode = 0;
  int size_mb = 0;
  int32_t index = 0;
  int32_t table_mb = 0;
  const bool stored = setting == 1 && sscanf(value.c_str(), "%d %d", &mode, &size_mb) == 2;
  if (stored && mode == 1 && size_mb >= 1024 && size_mb <= 102400) {
    table_mb = size_mb;
    index = ChooseAttaDbSaveIdx(db, 1, size_mb);
  } else {
    const int64_t atta_rows = DoAndGetSqlInt(db, "select count(*) from obj_atta");
    const int64_t info_rows = DoAndGetSqlInt(db, "select count(*) from obj_atta_info");
    if (atta_rows < 0 || info_rows < 0) return false;
    const bool single_unfinished = stored && mode == 0 && info_rows > 0;
    if (!single_unfinished && (atta_rows == 0 || info_rows > 0)) {
      table_mb = 10240;
      index = 1;
    }
  }
  g_dbShared.m_iAttaDbTableMB = table_mb;
  g_dbShared.m_iAttaDbIdx = index;
  return true;
}

// Attachments left in the layout not in use are those of a conversion that
// did not finish, most often one a stop of the server cut short: it is
// requested again, so that it goes on without waiting for an administrator.
void ResumeUnfinishedConversion(MYSQL* db) {
  const char* unused = g_dbShared.m_iAttaDbIdx.load() > 0 ? "obj_atta" : "obj_atta_info";
  const int64_t left = DoAndGetSqlInt(db, std::string("select count(*) from ") + unused);
  if (left <= 0) return;
  int32_t idle = kAttaTransferIdle;
  if (!g_dbShared.m_AttaTransfer.state.compare_exchange_strong(idle, kAttaTransferRequested)) return;
  DbServiceLog("Converting attachment library did not finish before (" + std::to_string(left) +
               " attachments in the layout not in use); it goes on");
}

// Whether the public server checks user logins; kept as it is while the
// setting cannot be read.
void LoadAuthFromServer(MYSQL* db) {
  std::string value;
  const int setting = ReadSysCfg(db, "AuthFromDravikServer", &value);
  if (setting < 0) return;
  const int32_t on = setting == 1 && atoi(value.c_str()) == 1 ? 1 : 0;
  g_dbShared.m_iAuthFromDravikServer = on;
  if (on == 1) {
    if (DbHost* host = GetDbHost()) host->StartPublicLink();
  }
}

// Attachment data rows without their metadata row are given one back (once).
void RepairLostAttachments(MYSQL* db) {
  std::string value;
  int64_t stored = -1;
  if (DoAndGetSqlString(db, "select value from sys_cfg where name='AttaRepair'", &value)) {
    stored = atoll(value.c_str());
  }
  int outcome = 2;
  int first = g_dbShared.m_iAttaDbIdx.load();
  int count = first > 0 ? GetAttaDataTableCount(db) : 0;
  if (first > 0 && stored <= 0 && count > first) {
    const MysqlApiTable& api = g_mysqlApi;
    // Without every metadata id no data row can be called lost: the repair
    // ends without an outcome and runs again at the next start.
    std::set<int64_t> known;
    if (ForEachRow(db, "select oid from obj_atta_info", [&](MYSQL_ROW row) {
          if (row[0] != nullptr) known.insert(atoll(row[0]));
        }) < 0) {
      PrintLog(1, "Attachment repair: obj_atta_info could not be read (%s), repair left for the next start",
               SqlError(db));
      return;
    }
    for (int n = first + 1; n <= count; ++n) {
      std::string table = "obj_atta_data_" + std::to_string(n);
      std::vector<int64_t> lost;
      if (api.mysql_query(db, ("select oid from " + table).c_str()) != 0) break;
      MYSQL_RES* res = api.mysql_use_result(db);
      if (res == nullptr) break;
      while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
        if (row[0] != nullptr && known.count(atoll(row[0])) == 0) lost.push_back(atoll(row[0]));
      }
      api.mysql_free_result(res);
      if (lost.empty()) continue;
      PrintLog(1, "Found %d missing attachment records in obj_atta_data_%d, started restoring",
               static_cast<int>(lost.size()), n);
      for (size_t i = 0; i < lost.size(); ++i) {
        std::string oid = std::to_string(lost[i]);
        int64_t length = DoAndGetSqlInt(db, "select dlen from " + table + " where oid=" + oid);
        if (length == -1) {
          PrintLog(1, "MYSQL_QUERY ERROR");
          break;
        }
        if (length < 0) {
          PrintLog(1, "Recovery error, nLen=%d", static_cast<int>(length));
          break;
        }
        std::string now = std::to_string(static_cast<uint32_t>(WallSeconds()));
        std::string len = std::to_string(length);
        RunSql(db, "insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) values(" +
                       oid + ",1," + now + "," + now + "," + len + "," + len + ",1," + std::to_string(n) + ")");
        char name[32];
        snprintf(name, sizeof name, "PIC_R_%09d", static_cast<int>((DbRandom63() & 0x7fffffff) % 1000000000));
        RunSql(db, "insert into favorite_atta(attaid,mtime,name,extname,datalen) values(" + oid + "," + now +
                       ",'" + name + "','jpg'," + len + ")");
        PrintLog(1, "Repairing data_%d %d/%d, name=%s", n, static_cast<int>(i + 1),
                 static_cast<int>(lost.size()), name);
        outcome = 1;
      }
      DbServiceLog("Lost " + std::to_string(lost.size()) + " attachment records have been recovered");
    }
  }
  if (outcome != stored) {
    std::string text = std::to_string(outcome);
    RunSql(db, "insert into sys_cfg(name,value) values('AttaRepair', '" + text +
                   "') ON DUPLICATE KEY UPDATE value='" + text + "'");
  }
}

}  // namespace

bool GetTableColumnType(MYSQL* db, const char* table, const char* column, std::string* type) {
  const MysqlApiTable& api = g_mysqlApi;
  if (type != nullptr) type->clear();
  if (db == nullptr || api.mysql_query(db, (std::string("describe ") + table).c_str()) != 0) return false;
  MYSQL_RES* res = api.mysql_store_result(db);
  if (res == nullptr) return false;
  bool found = false;
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    if (!found && row[0] != nullptr && strcmp(row[0], column) == 0) {
      found = true;
      if (type != nullptr && row[1] != nullptr) *type = row[1];
    }
  }
  api.mysql_free_result(res);
  return found;
}

int IsAttaRcvokIndexed(MYSQL* db) {
  const MysqlApiTable& api = g_mysqlApi;
  if (db == nullptr || api.mysql_query(db, "describe obj_atta") != 0) return 0;
  MYSQL_RES* res = api.mysql_store_result(db);
  if (res == nullptr) return 0;
  int result = 0;
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    if (row[0] != nullptr && strcmp(row[0], "rcvok") == 0 && row[3] != nullptr) {
      if (strcmp(row[3], "PRI") == 0) result = 1;
      else if (strcmp(row[3], "MUL") == 0) result = 2;
    }
  }
  api.mysql_free_result(res);
  return result;
}

int CheckDbSchema(DsDbManager* worker) {
  MYSQL* db = worker->db();
  PrintLog(0x20, "Mysql Init OK");
  std::vector<std::string> names;
  uint64_t reported = 0;
  if (!ListTables(db, &names, &reported)) {
    PrintLog(1, "DsDbManager::CreateDb,mysql_real_connect failed(%s),thread exit", SqlError(db));
    DbServiceLog(std::string("DsDbManager::CreateDb,mysql_real_connect failed(") + SqlError(db) + "),thread exit");
    return -4;
  }
  if (names.size() >= static_cast<size_t>(kMaxTableNames)) RepairFullTableList(db, &names, reported);
  PrintLog(0x20, "Mysql GetTables OK");
  CheckTables(db, names);
  if (LoadAttaStoreMode(db)) ResumeUnfinishedConversion(db);
  LoadAuthFromServer(db);
  RepairLostAttachments(db);
  PrintLog(0x20, "Mysql check all talbe OK");
  if (CheckinAreasLoadFn load = g_loadCheckinAreas.load()) load(worker);
  return 0;
}
