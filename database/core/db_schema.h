// The database schema: every table with its indexes and the upgrades of
// older layouts, in the order the schema check takes them, and the check
// worker 0 runs after it has connected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

class DsDbManager;

enum class UpgradeTest {
  kNone,           // nothing to do when the table is there
  kColumnMissing,  // the statements run when the column is absent
  kColumnTypeHas,  // ... when the column's type text contains type_part
  kAlways,         // ... at every check (they fail without effect when done)
};

struct TableUpgrade {
  UpgradeTest test;
  const char* column;
  const char* type_part;
  std::vector<const char*> statements;
};

struct SchemaTable {
  const char* name;
  const char* create;
  std::vector<const char*> indexes;  // created right after the table
  TableUpgrade upgrade;              // for a table that is already there
  const char* trace_after;           // level-0x20 line after this table, or null
};

// The 45 tables in the order of the check.
const std::vector<SchemaTable>& SchemaTables();

// Root folders of the shared library.
constexpr int64_t kShareLibRootShare = 1000000001;
constexpr int64_t kShareLibRootUsers = 1000000002;
// The system chat group.
constexpr int64_t kSystemQunId = 1990001000;
// Attachment data tables obj_atta_data_1 .. obj_atta_data_410.
constexpr int kMaxAttaDataTables = 410;
// Most names the check reads from "show tables".
constexpr int kMaxTableNames = 510;

// Runs the schema check on worker 0's connection: 0, or -4 when the tables
// cannot be listed.
int CheckDbSchema(DsDbManager* worker);

// "describe table": true when column is there, its type text in type (may be null).
bool GetTableColumnType(MYSQL* db, const char* table, const char* column, std::string* type);
// Key of obj_atta's rcvok: 1 "PRI", 2 "MUL", else 0 (also on failure).
int IsAttaRcvokIndexed(MYSQL* db);
// Highest N such that obj_atta_data_K exists and holds data for every K from
// m_iAttaDbIdx + 1 to N; m_iAttaDbIdx when the next is missing or empty; 0 in
// the single-table store.
int GetAttaDataTableCount(MYSQL* db);
// The data table for new attachments: the first from current on whose data
// stays below limit_mb (created when missing); current when it is 0 or the
// limit is unknown.
int ChooseAttaDbSaveIdx(MYSQL* db, int current, int64_t limit_mb);
// Makes the table ChooseAttaDbSaveIdx picks from m_iAttaDbIdx the current one.
void CalcAttaDbSaveIdx(MYSQL* db);
