// Objects of a user's own tree read by id for a whole request at once: one
// statement for the headers and the small records of every id, so that a
// list of a hundred objects costs one round trip rather than two each.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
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
// inline (datalen from 1 to kInlineRecordBytes). The record's bytes stay in
// the result they came in, so they are copied once, into the answer.
struct FetchedObject {
  UserObjHeader header;
  bool record_inline = false;
  std::span<const uint8_t> record;
};

// The rows of owner's objects among a request's ids, held as the client
// library returned them until this object ends. One thread's, like the
// connection it reads.
class FetchedObjects {
 public:
  FetchedObjects() = default;
  ~FetchedObjects();
  FetchedObjects(const FetchedObjects&) = delete;
  FetchedObjects& operator=(const FetchedObjects&) = delete;

  // Reads the rows of owner's objects among ids (repeats allowed); false
  // when the query failed.
  bool Fetch(MYSQL* db, int64_t owner, std::span<const int64_t> ids);
  // The row of id; null when it has none.
  const FetchedObject* Find(int64_t id) const;
  // The bytes of the records that came inline, all together.
  size_t InlineBytes() const { return inline_bytes_; }

 private:
  MYSQL_RES* result_ = nullptr;
  std::vector<std::pair<int64_t, FetchedObject>> rows_;  // sorted by id
  size_t inline_bytes_ = 0;
};

// The stored record of one object (empty when it has no row); false when
// the query failed.
bool ReadObjectRecord(MYSQL* db, int64_t owner, int64_t id, std::vector<uint8_t>* record);
