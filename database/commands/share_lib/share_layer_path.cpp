// The path a shared layer keeps of its library object: "/" and the names of
// the object's ancestors from the root down, each followed by "/", then the
// object's own name. Recomputed whenever the object is renamed or moved.
#include <set>
#include <string>

#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"

namespace {

// The name of row id: 1, 0 without a row, -1 when the query failed (logged).
int NameOf(MYSQL* db, int64_t id, std::string* name) {
  std::string sql = "select name from share_lib where id=";
  AppendSqlInt(sql, id);
  bool found = false;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        *name = RowText(row, 0);
        found = true;
      }) < 0) {
    PrintLog(1, "DoAndGetSqlString,err=%s", SqlError(db));
    return -1;
  }
  return found ? 1 : 0;
}

}  // namespace

void ResetDsLayerPath(MYSQL* db, int64_t id) {
  std::string sql = "select 1 from share_layer where id=";
  AppendSqlInt(sql, id);
  if (DoAndGetSqlInt(db, sql) != 1) return;
  std::string path;
  int64_t at = id;
  // Up to the root at any depth; a chain that comes back on itself keeps
  // the path built so far.
  std::set<int64_t> seen{id};
  for (;;) {
    sql = "select pid from share_lib where id=";
    AppendSqlInt(sql, at);
    const int64_t pid = DoAndGetSqlInt(db, sql);
    if (pid < 1) break;
    if (!seen.insert(pid).second) {
      PrintLog(1, "ResetDsLayerPath: error, loop, id=%lld", static_cast<long long>(id));
      break;
    }
    std::string name;
    if (NameOf(db, pid, &name) != 1) return;
    path = name + "/" + path;
    at = pid;
  }
  std::string own;
  if (NameOf(db, id, &own) != 1) return;
  path = "/" + path + own;
  sql = "update share_layer set spath=";
  AppendSqlText(sql, path);
  sql += " where id=";
  AppendSqlInt(sql, id);
  RunSql(db, sql);
}
