// Random unused ids and duplicate-free id lists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"

namespace {
constexpr int kNewIdTries = 10;
constexpr int32_t kUniqueIdListMax = 5000;
// Ids one lookup checks at most.
constexpr size_t kIdsPerLookup = 1000;

// A random id of at least minimum, or 0 when this draw gives none.
int64_t DrawId(int64_t minimum) {
  // Unsigned addition: a value near the top wraps instead of overflowing.
  int64_t value = static_cast<int64_t>(static_cast<uint64_t>(DbRandom63()) + static_cast<uint64_t>(minimum));
  if (value == INT64_MIN) return 0;
  if (value < 0) value = -value;
  return value < minimum ? 0 : value;
}
}  // namespace

int64_t DsDbManager::NewUniqueId(MYSQL* db, const char* table, int64_t minimum, const char* column) {
  for (int i = 0; i < kNewIdTries; ++i) {
    const int64_t value = DrawId(minimum);
    if (value == 0) continue;
    std::string sql = std::string("select 1 from ") + table + " where " + column + "=" + std::to_string(value);
    int64_t taken = ::DoAndGetSqlInt(db, sql);
    // A failed query must not hand out an id that may be taken.
    if (taken < 0) return 0;
    if (taken != 1) return value;
  }
  return 0;
}

bool DsDbManager::NewUniqueIds(MYSQL* db, const char* table, int64_t minimum, size_t count,
                               std::vector<int64_t>* out, const char* column) {
  out->clear();
  std::unordered_set<int64_t> kept;
  for (int round = 0; round < kNewIdTries && out->size() < count; ++round) {
    // One lookup per thousand ids instead of one per id.
    std::vector<int64_t> drawn;
    for (size_t tries = 0; out->size() + drawn.size() < count && tries < 2 * count; ++tries) {
      const int64_t value = DrawId(minimum);
      if (value != 0 && kept.insert(value).second) drawn.push_back(value);
    }
    for (size_t first = 0; first < drawn.size(); first += kIdsPerLookup) {
      const std::vector<int64_t> part(drawn.begin() + static_cast<ptrdiff_t>(first),
                                      drawn.begin() + static_cast<ptrdiff_t>(std::min(drawn.size(), first + kIdsPerLookup)));
      std::unordered_set<int64_t> taken;
      const std::string sql = std::string("select ") + column + " from " + table + " where " + column + " in" +
                              SqlIdList(part);
      // A failed query must not hand out ids that may be taken.
      if (ForEachRow(db, sql, [&](MYSQL_ROW row) { taken.insert(strtoll(RowText(row, 0), nullptr, 10)); }) < 0) {
        return false;
      }
      for (const int64_t id : part) {
        if (taken.count(id) == 0) out->push_back(id);
      }
    }
  }
  return out->size() == count;
}

void DsDbManager::AddUniqueId(int64_t id, int64_t* list, int32_t* count) {
  if (*count >= kUniqueIdListMax || *count < 0) return;
  if (std::find(list, list + *count, id) != list + *count) return;
  list[(*count)++] = id;
}
