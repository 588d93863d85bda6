// Objects of a user's own tree read by id for a whole request at once: one
// statement for the headers and the small records of every id, so that a
// list of a hundred objects costs one round trip rather than two each.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "database/commands/user_objects/user_obj.h"
#include "database/core/mysql_api.h"

// Records up to this size come with their headers; larger ones are read
// one at a time as they are answered, so a request never holds more than a
// few megabytes of them.
inline constexpr int32_t kInlineRecordBytes = 65536;

// The header columns of the objects table, in the order ObjHeaderFromRow reads them.
inline constexpr const char* kObjHeaderColumns = "select uoid,uoparentid,type,mtime,name,datalen,cryptflag,md5,delflag";
UserObjHeader ObjHeaderFromRow(MYSQL_ROW row);

// One stored object row: its header as stored, and its record when it came
// inline (datalen from 1 to kInlineRecordBytes).
struct FetchedObject {
  UserObjHeader header;
  bool record_inline = false;
  std::vector<uint8_t> record;
};

// The rows of owner's objects among ids (repeats allowed), by id; ids
// without a row are absent. False when the query failed.
bool FetchObjectRows(MYSQL* db, int64_t owner, std::span<const int64_t> ids,
                     std::unordered_map<int64_t, FetchedObject>* rows);
// The stored record of one object (empty when it has no row); false when
// the query failed.
bool ReadObjectRecord(MYSQL* db, int64_t owner, int64_t id, std::vector<uint8_t>* record);
