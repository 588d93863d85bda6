/*
 * Reads a request's stored objects with one query and then answers look-ups by id from memory.
 * Fetch selects the header columns plus a record column that is null unless the record is small,
 * keeps the whole result set and sorts the rows for Find. The record spans point into that result
 * set, so they end with the next Fetch or with the object itself. A record left out for its size
 * can be read singly through ReadObjectRecord.
 */
#include "database/commands/user_objects/fetch.h"

#include <algorithm>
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

FetchedObjects::~FetchedObjects() {
  if (result_ != nullptr) g_mysqlApi.mysql_free_result(result_);
}

bool FetchedObjects::Fetch(MYSQL* db, int64_t owner, std::span<const int64_t> ids) {
  const MysqlApiTable& api = g_mysqlApi;
  // Old rows go together with the result their spans point into, so a failed fetch leaves nothing
  // for Find to return.
  rows_.clear();
  inline_bytes_ = 0;
  if (result_ != nullptr) api.mysql_free_result(result_);
  result_ = nullptr;
  if (ids.empty()) return true;
  std::string sql = std::string(kObjHeaderColumns) + ",if(datalen between 1 and ";
  AppendSqlInt(sql, kInlineRecordBytes);
  sql += ",data,null) from ";
  sql += kUserObjTable;
  sql += " where userid=";
  AppendSqlInt(sql, owner);
  sql += " and uoid in" + SqlIdList(std::vector<int64_t>(ids.begin(), ids.end()));
  if (db == nullptr || api.mysql_query(db, sql.c_str()) != 0) return false;
  // Stored whole, so every row's bytes stay where they are until the result is freed.
  result_ = api.mysql_store_result(db);
  // A select has a result set even when no row matches, so null here is a failure and not an empty
  // answer.
  if (result_ == nullptr) return false;
  rows_.reserve(ids.size());
  while (MYSQL_ROW row = api.mysql_fetch_row(result_)) {
    const unsigned long* lengths = api.mysql_fetch_lengths(result_);
    FetchedObject o;
    o.header = ObjHeaderFromRow(row);
    // Columns 0 to 8 are the header, 9 is the record: with datalen 65536 it comes inline, with 0
    // or 65537 it is null and record_inline stays false.
    if (row[9] != nullptr && lengths != nullptr) {
      o.record_inline = true;
      // The length must come from the client library, since a binary record may hold zero bytes.
      o.record = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(row[9]), lengths[9]);
      inline_bytes_ += lengths[9];
    }
    rows_.emplace_back(o.header.uoid, std::move(o));
  }
  std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

const FetchedObject* FetchedObjects::Find(int64_t id) const {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                                   [](const auto& row, int64_t wanted) { return row.first < wanted; });
  // The search stops at the first id not below the wanted one: looking for 5 among 3 and 7 lands
  // on 7, hence the equality test.
  return it != rows_.end() && it->first == id ? &it->second : nullptr;
}

bool ReadObjectRecord(MYSQL* db, int64_t owner, int64_t id, std::vector<uint8_t>* record) {
  return ReadBlob(db, std::string("select data from ") + kUserObjTable + WhereOwnerId(owner, id), record);
}
