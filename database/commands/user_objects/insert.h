// The new objects of one object write, stored together in one statement, so
// that a request of a hundred new objects costs two round trips rather than
// three each. What is stored and answered is what one insert after another
// would store and answer.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "database/commands/user_objects/user_obj.h"
#include "database/core/mysql_api.h"

// "insert into <objects table>(columns) values", for ObjectRowValues rows.
std::string ObjectInsertHead();
// "(owner,id,parent,0,type,mtime,'name',md5,size,cryptflag,?)": one row of
// the objects table with its record as the parameter.
std::string ObjectRowValues(int64_t owner, const UserObjHeader& h, size_t record_size);

class NewObjectBatch {
 public:
  // Ids of stored objects go to ids, in the order of the records.
  NewObjectBatch(MYSQL* db, int64_t owner, std::vector<int64_t>* ids) : db_(db), owner_(owner), ids_(ids) {}

  // Queues a new object (id 0) of owner's own tree, its slot in ids held
  // until it is stored: 1 queued, 0 not for a batch (an existing object or
  // a large record: Flush, then write it alone), -1 refused (its folder has
  // no folder row; Flush still stores what came before).
  int Add(UserObjHeader& h, std::span<const uint8_t> record);
  // Stores what is queued, in order; the records before a failed one stay
  // stored. False when one failed.
  bool Flush();

 private:
  struct Pending {
    UserObjHeader header;
    std::span<const uint8_t> record;
    size_t slot;
  };
  MYSQL* db_;
  int64_t owner_;
  std::vector<int64_t>* ids_;
  std::vector<Pending> pending_;
  size_t bytes_ = 0;
  // Folders seen to have a folder row since the last Flush: new objects
  // change no folder rows, a write of an existing object may.
  std::set<int64_t> folders_;
};
