// The split attachment store's data tables obj_atta_data_N.
#include "database/core/db_schema.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"


// Starts at the index new attachments go to and walks on until a table has no bytes or cannot be
// read. Later tables can hold data because a settings change puts the index back to 1 before
// choosing again. With index 3, bytes in 4 and none in 5, the result is 4.
int GetAttaDataTableCount(MYSQL* db) {
  int first = g_dbShared.m_iAttaDbIdx.load();
  if (first <= 0) return 0;
  int count = first;
  for (int n = first + 1; n <= kMaxAttaDataTables; ++n) {
    if (DoAndGetSqlInt(db, "select sum(dlen) from " + SqlTableName("obj_atta_data_", n, 1, kMaxAttaDataTables)) <= 0) {
      break;
    }
    count = n;
  }
  return count;
}

int ChooseAttaDbSaveIdx(MYSQL* db, int current, int64_t limit_mb) {
  if (current == 0) return 0;
  if (limit_mb == 0) {
    DbServiceLog("CalcAttaDbSaveIdx unknown error, idx=" + std::to_string(current));
    return current;
  }
  int chosen = current;
  for (int k = 0; k <= 409; ++k) {
    int n = current + k;
    if (n > kMaxAttaDataTables) {
      chosen = n;  // every table up to the last is full
      break;
    }
    std::string table = SqlTableName("obj_atta_data_", n, 1, kMaxAttaDataTables);
    int64_t sum = DoAndGetSqlInt(db, "select sum(dlen) from " + table);
    // A negative sum is taken as a table that does not exist yet. Creating it ends an open
    // transaction in MySQL, so the choice must come before one, as in ToSplitStore.
    if (sum < 0) {
      RunSql(db, "create table " + table + " (oid bigint primary key, dlen int not null, data longblob not null)");
      RunSql(db, "create index idx_obj_atta_data_dlen on " + table + " (dlen)");
      chosen = n;
      break;
    }
    // The attachment about to be stored is not counted, so it can carry a table past the limit.
    if (sum < limit_mb * 1048576) {
      chosen = n;
      break;
    }
  }
  if (chosen > kMaxAttaDataTables) {
    PrintLog(1, "CalcAttaDbSaveIdx, Error, g_dsCommu.m_iAttaDbIdx = %d", chosen);
    // The last table goes on taking attachments beyond its limit.
    chosen = kMaxAttaDataTables;
    DbServiceLog("Too many tables, please adjust the default size of the tables in the attachment library");
  }
  return chosen;
}

void CalcAttaDbSaveIdx(MYSQL* db) {
  const int current = g_dbShared.m_iAttaDbIdx.load();
  if (current == 0) return;
  g_dbShared.m_iAttaDbIdx = ChooseAttaDbSaveIdx(db, current, g_dbShared.m_iAttaDbTableMB.load());
}
