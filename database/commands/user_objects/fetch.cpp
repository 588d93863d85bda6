#include "database/commands/user_objects/fetch.h"

#include <string>

#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/text/text_number.h"

UserObjHeader ObjHeaderFromRow(MYSQL_ROW row) {
  UserObjHeader h;
  h.uoid = ParseInt64Text(RowText(row, 0));
  h.uoparentid = ParseInt64Text(RowText(row, 1));
  h.type = static_cast<uint8_t>(ParseIntText(RowText(row, 2)));
  h.mtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 3)));
  h.name = RowText(row, 4);
  h.datalen = ParseIntText(RowText(row, 5));
  h.cryptflag = static_cast<uint8_t>(ParseIntText(RowText(row, 6)));
  h.md5 = static_cast<uint32_t>(ParseInt64Text(RowText(row, 7)));
  h.delflag = static_cast<uint8_t>(ParseIntText(RowText(row, 8)));
  return h;
}

bool FetchObjectRows(MYSQL* db, int64_t owner, std::span<const int64_t> ids,
                     std::unordered_map<int64_t, FetchedObject>* rows) {
  rows->clear();
  if (ids.empty()) return true;
  std::string sql = std::string(kObjHeaderColumns) + ",if(datalen between 1 and ";
  AppendSqlInt(sql, kInlineRecordBytes);
  sql += ",data,null) from ";
  sql += kUserObjTable;
  sql += " where userid=";
  AppendSqlInt(sql, owner);
  sql += " and uoid in" + SqlIdList(std::vector<int64_t>(ids.begin(), ids.end()));
  return ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
           FetchedObject o;
           o.header = ObjHeaderFromRow(row);
           if (row[9] != nullptr && lengths != nullptr) {
             o.record_inline = true;
             o.record.assign(row[9], row[9] + lengths[9]);
           }
           const int64_t id = o.header.uoid;
           (*rows)[id] = std::move(o);
         }) >= 0;
}

bool ReadObjectRecord(MYSQL* db, int64_t owner, int64_t id, std::vector<uint8_t>* record) {
  return ReadBlob(db, std::string("select data from ") + kUserObjTable + WhereOwnerId(owner, id), record);
}
