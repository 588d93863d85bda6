/*
 * Reads one link of the group tree per call, from a group to its parent or from a user to their
 * group.
 */
#include "database/core/group_tree.h"

#include <string>

#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/text/text_number.h"

int32_t ParentGroupOf(MYSQL* db, int32_t group) {
  std::string sql = "select parentid from ugroup where id=";
  AppendSqlInt(sql, group);
  return static_cast<int32_t>(DoAndGetSqlInt(db, sql));
}

int32_t UserGroupOf(MYSQL* db, int64_t user) {
  std::string sql = "select groupid from user where id=";
  AppendSqlInt(sql, user);
  int32_t group = kNoSuchUser;
  // No row leaves kNoSuchUser standing, while a failed query gives kUserGroupUnread, so callers
  // can tell the two apart.
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { group = ParseIntText(RowText(row, 0)); }) < 0) {
    return kUserGroupUnread;
  }
  return group;
}
