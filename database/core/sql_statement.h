// A statement prepared once and run many times with new values: each run is
// one round trip, where a statement built and prepared anew for every row
// would cost a prepare and a run. Values travel as bound parameters, so no
// text or blob is ever part of the statement's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/core/mysql_api.h"

class PreparedSql {
 public:
  // Prepares sql on db; ok() tells whether it worked (failures are logged).
  PreparedSql(MYSQL* db, const std::string& sql);
  ~PreparedSql();
  PreparedSql(const PreparedSql&) = delete;
  PreparedSql& operator=(const PreparedSql&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  // The values of the next run, in the order of the statement's "?" marks.
  // Text and blob bytes are not copied: they must last until Run.
  PreparedSql& Int(int64_t value);
  PreparedSql& Text(std::string_view value);
  PreparedSql& Blob(const void* data, size_t length);

  // Runs with the values given since the last run, then forgets them. False
  // when the statement is not prepared, the number of values is not the
  // number of marks, a blob passes the one-piece limit, or the run failed.
  bool Run();

 private:
  struct Param {
    int kind;  // MYSQL_TYPE_LONGLONG, _STRING or _BLOB
    int64_t number;
    const void* bytes;
    unsigned long length;
  };
  MYSQL_STMT* stmt_ = nullptr;
  unsigned long marks_ = 0;
  std::vector<Param> params_;
};
