// Random unused ids and duplicate-free id lists.
#include <algorithm>
#include <cstdint>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"

namespace {
constexpr int kNewIdTries = 10;
constexpr int32_t kUniqueIdListMax = 5000;
}  // namespace

int64_t DsDbManager::NewUniqueId(MYSQL* db, const char* table, int64_t minimum, const char* column) {
  for (int i = 0; i < kNewIdTries; ++i) {
    // Unsigned addition: a value near the top wraps instead of overflowing.
    int64_t value = static_cast<int64_t>(static_cast<uint64_t>(DbRandom63()) + static_cast<uint64_t>(minimum));
    if (value == INT64_MIN) continue;
    if (value < 0) value = -value;
    if (value < minimum) continue;
    std::string sql = std::string("select 1 from ") + table + " where " + column + "=" + std::to_string(value);
    int64_t taken = ::DoAndGetSqlInt(db, sql);
    // A failed query must not hand out an id that may be taken.
    if (taken < 0) return 0;
    if (taken != 1) return value;
  }
  return 0;
}

void DsDbManager::AddUniqueId(int64_t id, int64_t* list, int32_t* count) {
  if (*count >= kUniqueIdListMax || *count < 0) return;
  if (std::find(list, list + *count, id) != list + *count) return;
  list[(*count)++] = id;
}
