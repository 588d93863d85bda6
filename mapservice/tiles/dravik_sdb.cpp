/*
 * Reads tiles and their version times from SQLite store files that are opened read-only with a
 * key. A tile's place and type give a file path, the path gives a pooled connection, and that
 * connection runs prepared queries by tile key. The pool has a fixed number of slots and replaces
 * the least recently used store, so a Ddb pointer belongs to its slot and may die at the next
 * open. Each tile read ends its statement before returning. The store key and the history answers
 * are shared by the whole process; everything else belongs to one DravikSdb.
 */
#include "mapservice/tiles/dravik_sdb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/sys/debug_log.h"
#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/file_util.h"
#include "foundation/text/text_number.h"
#include "mapservice/tiles/map_type_dir.h"
#include "mapservice/tiles/sdb_codec_vfs.h"

namespace {

// The built-in store key (15 lower-case letters and digits).
constexpr const char* kDefaultSdbStoreKey = "dk7tq2mw9xr4vbn";
std::mutex g_storeKeyLock;  // guards g_storeKey
std::string g_storeKey = kDefaultSdbStoreKey;

// History answers of map types 200..999: 0 unknown, 1 history, 2 not.
constexpr int32_t kHistoryCacheFirst = 200;
constexpr int32_t kHistoryCacheLast = 999;
// Indexed by map type minus 200, so type 250 uses entry 50. An answer stays until the process
// ends, even if the root path or the type's file changes.
std::atomic<uint8_t> g_historyCache[kHistoryCacheLast - kHistoryCacheFirst + 1];

std::string Format(const char* format, auto... args) {
  char text[160];
  snprintf(text, sizeof text, format, args...);
  return text;
}

// A file that exists and holds at least one byte.
bool IsNonEmptyFile(const std::string& path) {
  if (!PathFits(path.c_str(), 1023)) return false;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

// A DravikSdb copies the key when it is constructed, so a change here reaches only objects made
// afterwards.
void SetSdbStoreKey(std::string_view key) {
  std::lock_guard<std::mutex> guard(g_storeKeyLock);
  g_storeKey.assign(key.empty() ? std::string_view(kDefaultSdbStoreKey) : key);
}

std::string SdbStoreKey() {
  std::lock_guard<std::mutex> guard(g_storeKeyLock);
  return g_storeKey;
}

// A kept statement is still owned by m_prepared, so finalizing it here would leave a dead pointer
// for the next query with the same text. Clearing m_stmt makes a second call harmless.
void Ddb::EndStatement() {
  if (m_stmt != nullptr) {
    if (m_stmtKept) {
      sqlite3_reset(m_stmt);
    } else {
      sqlite3_finalize(m_stmt);
    }
  }
  m_stmt = nullptr;
  m_stmtKept = false;
}

int Ddb::Query(const std::string& sql) {
  EndStatement();
  if (m_db == nullptr) return -1;
  // The length includes the terminating zero, which spares SQLite a copy of the text. Empty SQL
  // prepares without error but yields no statement, hence the null check.
  if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()) + 1, &m_stmt, nullptr) != SQLITE_OK ||
      m_stmt == nullptr) {
    return -1;
  }
  return Next();
}

// Looks the statement up by its exact text, and each new text stays prepared until Close. Values
// therefore belong in params: written into the text, they would add a statement for every tile.
int Ddb::QueryPrepared(const std::string& sql, std::initializer_list<int64_t> params) {
  EndStatement();
  if (m_db == nullptr) return -1;
  sqlite3_stmt* stmt = nullptr;
  for (const auto& [text, kept] : m_prepared) {
    if (text == sql) {
      stmt = kept;
      break;
    }
  }
  if (stmt == nullptr) {
    if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK ||
        stmt == nullptr) {
      return -1;
    }
    m_prepared.emplace_back(sql, stmt);
  }
  // Made current before binding, so that after a failed bind EndStatement still finds it and
  // resets it.
  m_stmt = stmt;
  m_stmtKept = true;
  // SQLite numbers parameters from 1. A reset keeps the old bindings, so a call must pass every
  // parameter or a value from the previous tile stays in force.
  int at = 1;
  for (const int64_t value : params) {
    if (sqlite3_bind_int64(stmt, at++, value) != SQLITE_OK) return -1;
  }
  return Next();
}

// Do not call this again after it has returned 1: SQLite would start the statement over from its
// first row.
int Ddb::Next() {
  if (m_stmt == nullptr) return -1;
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return 0;
  return rc == SQLITE_DONE ? 1 : -1;
}

// Statements go first, because sqlite3_close refuses to close a connection that still has
// unfinalized ones.
void Ddb::Close() {
  EndStatement();
  for (const auto& [text, kept] : m_prepared) sqlite3_finalize(kept);
  m_prepared.clear();
  if (m_db == nullptr) return;
  if (!m_noCommit) sqlite3_exec(m_db, "commit transaction", nullptr, nullptr, nullptr);
  sqlite3_close(m_db);
  m_db = nullptr;
}

// The text belongs to the connection and a later SQLite call on it may overwrite it, so use or
// copy it at once.
const char* Ddb::ErrorText() const { return m_db != nullptr ? sqlite3_errmsg(m_db) : ""; }

DravikSdb::DravikSdb() : m_storeKey(SdbStoreKey()), m_slots(new SdbSlot[kSdbSlotCount]) {}

DravikSdb::~DravikSdb() { CloseAll(); }

void DravikSdb::SetRootPath(std::string_view root) {
  m_rootPath.assign(root.substr(0, 255));
  std::replace(m_rootPath.begin(), m_rootPath.end(), '\\', '/');
}

// Destroys the pooled connections, so every Ddb pointer handed out before is dead afterwards.
void DravikSdb::CloseAll() {
  for (int i = 0; i < kSdbSlotCount; ++i) {
    m_slots[i].handle.reset();
    m_slots[i].path.clear();
    m_slots[i].last_use = 0;
  }
}

// Four types are fixed as history maps, and types outside 200..999 are not. For the rest, the
// type's text file decides once: type 250 reads 250.txt in its folder and looks for the tag with
// the value 1. A file that cannot be read is remembered as "not history" too.
bool DravikSdb::IsHistoryMap(int32_t map_type) {
  if (map_type == 9 || map_type == 23 || map_type == 60 || map_type == 67) return true;
  if (map_type < kHistoryCacheFirst || map_type > kHistoryCacheLast) return false;
  std::atomic<uint8_t>& cached = g_historyCache[map_type - kHistoryCacheFirst];
  if (cached.load() != 0) return cached.load() == 1;
  const std::string path = m_rootPath + Format("/%03d", MapTypeToDir(map_type)) + Format("/%d.txt", map_type);
  char* text = nullptr;
  bool history = false;
  if (FileReadAll(path.c_str(), &text) >= 0) {
    // The buffer ends in zero bytes, so the text is terminated.
    const char* tag = strstr(text, "<HistoryMap>");
    history = tag != nullptr && ParseIntText(tag + strlen("<HistoryMap>")) == 1;
  }
  DmFree(text);
  cached.store(history ? 1 : 2);
  return history;
}

Ddb* DravikSdb::GetDownloadDdb(const std::string& path) {
  SdbSlot* chosen = nullptr;
  // The search cannot stop at a free slot, since the path may be open in a later one. Meanwhile it
  // picks a slot to fill, a free one before any used one: with last uses 7 and 3 and then a free
  // slot, the choice moves from the first to the second to the free one.
  for (int i = 0; i < kSdbSlotCount; ++i) {
    SdbSlot& slot = m_slots[i];
    if (slot.handle != nullptr && slot.path == path) {
      slot.last_use = ++m_useCounter;
      return slot.handle.get();
    }
    if (slot.handle == nullptr) {
      if (chosen == nullptr || chosen->handle != nullptr) chosen = &slot;
    } else if (chosen == nullptr || (chosen->handle != nullptr && slot.last_use < chosen->last_use)) {
      chosen = &slot;
    }
  }
  // SQLite would open an empty file as a valid database without tables, so it is turned away here.
  // A store already open is returned above without looking at the file.
  if (!IsNonEmptyFile(path)) return nullptr;

  auto handle = std::make_unique<Ddb>();
  handle->m_noCommit = true;  // opened read-only: nothing to commit
  // The key call takes no connection, so it has to come before the open.
  SdbSetKey(m_storeKey);
  const int rc = SdbOpenReadOnly(path.c_str(), &handle->m_db);
  ++m_openCount;
  // On failure the local handle closes whatever SQLite left open. The chosen slot is untouched, so
  // its old store stays usable.
  if (rc != SQLITE_OK) {
    PrintLog(1, "DravikSdb::GetDownloadDdb: open db [%s] failed,%s", path.c_str(), handle->ErrorText());
    return nullptr;
  }
  // SQLite allocates a whole value before handing it over: a store that
  // declares a huge tile is refused at the step instead.
  sqlite3_limit(handle->m_db, SQLITE_LIMIT_LENGTH, kMaxTileSize);
  // This closes the store the slot held before.
  chosen->handle = std::move(handle);
  chosen->path = path;
  chosen->last_use = ++m_useCounter;
  return chosen->handle.get();
}

Ddb* DravikSdb::GetTileDb(int32_t x, int32_t y, int32_t zoom, int32_t map_type) {
  const std::string path = SdbTilePath(m_rootPath, x, y, zoom, map_type);
  if (path.empty()) return nullptr;
  return GetDownloadDdb(path);
}

// For a history map the first query finds the version time and the second fetches the row with
// exactly that time; other maps need only the second.
int DravikSdb::GetMapFromDownload(int32_t x, int32_t y, int32_t zoom, int32_t map_type, int32_t* version,
                                  uint32_t* time, uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  Ddb* db = GetTileDb(x, y, zoom, map_type);
  if (db == nullptr) return -2;
  const DdbReadScope read(db);
  const int64_t key = TileKey(x, y, zoom, map_type);
  const bool history = IsHistoryMap(map_type);
  // The wanted version and time are read before the same variables are cleared for output. A "not
  // found" returned before that clearing leaves the caller's values as they were.
  const int32_t selector = version != nullptr ? *version : 0;
  const uint32_t time_in = time != nullptr ? *time : 0;

  int64_t version_time = -1;
  if (history) {
    // With versions 100, 200 and 300, time 0 finds 300 and time 250 finds 200; with selector 1,
    // time 250 finds nothing. max() returns a row even then, holding NULL that reads as 0, so the
    // miss shows as version_time 0 and not as rc 1.
    const char* probe = time_in == 0    ? "select max(vertm) from map where id=?"
                        : selector == 1 ? "select max(vertm) from map where id=? and vertm=?"
                                        : "select max(vertm) from map where id=? and vertm<=?";
    const int rc = time_in == 0 ? db->QueryPrepared(probe, {key})
                                : db->QueryPrepared(probe, {key, static_cast<int64_t>(time_in)});
    if (rc < 0 && strstr(db->ErrorText(), "vertm") != nullptr) return -2;  // a store without versions
    if (rc == 0) {
      version_time = sqlite3_column_int64(db->m_stmt, 0);
      if (version_time == 0) return -2;
    }
  }
  if (version != nullptr) *version = 0;
  if (time != nullptr) *time = 0;

  // Columns 0 to 2 are fixed. data, when wanted, is column 3, which puts vertm at 4 with data and
  // at 3 without; the reads below depend on this order.
  std::string select = "select ver,lasttm,datalen";
  if (data != nullptr) select += ",data";
  if (history) select += ",vertm";
  select += " from map where id = ?";
  if (history) select += " and vertm=?";
  const int rc = history ? db->QueryPrepared(select, {key, version_time}) : db->QueryPrepared(select, {key});
  if (rc == 1) return -2;
  if (rc < 0) {
    PrintLog(1, "DravikSdb::GetMapFromDownload: [%s] err,%s",
             SdbTilePath(m_rootPath, x, y, zoom, map_type).c_str(), db->ErrorText());
    return -1;
  }
  sqlite3_stmt* row = db->m_stmt;
  if (version != nullptr) *version = sqlite3_column_int(row, 0);
  if (time != nullptr) {
    *time = static_cast<uint32_t>(history ? sqlite3_column_int64(row, data != nullptr ? 4 : 3)
                                          : sqlite3_column_int64(row, 1));
  }
  if (data == nullptr) {
    const int64_t stored = sqlite3_column_int64(row, 2);
    // A length from the file that no tile can have is an error, never a size.
    return stored >= 0 && stored <= kMaxTileSize ? static_cast<int>(stored) : -1;
  }
  // The blob is fetched before its size, the order SQLite advises, since asking for the blob may
  // convert the value.
  const void* blob = sqlite3_column_blob(row, 3);
  const int64_t length = sqlite3_column_bytes(row, 3);
  if (length <= 0 || blob == nullptr) return 0;
  if (length > kMaxTileSize) return -1;
  // The blob's memory belongs to the statement, which the read scope resets on return, so the
  // caller needs a copy.
  uint8_t* copy = static_cast<uint8_t*>(DmMalloc(static_cast<uint64_t>(length) + 16));
  if (copy == nullptr) return -1;
  memcpy(copy, blob, static_cast<size_t>(length));
  *data = copy;
  return static_cast<int>(length);
}

// handle must be the store that holds this tile, as GetTileDb returns it; the path is not checked
// here.
int DravikSdb::GetMapVersions(Ddb* handle, int32_t x, int32_t y, int32_t zoom, int32_t map_type,
                              int32_t** list) {
  *list = nullptr;
  if (handle == nullptr) return -1;
  const DdbReadScope read(handle);
  const int64_t key = TileKey(x, y, zoom, map_type);
  int rc = handle->QueryPrepared("select vertm from map where id=? and vertm>1 order by vertm", {key});
  std::vector<int32_t> times;
  times.reserve(64);
  for (; rc == 0; rc = handle->Next()) {
    // Too many versions is an error and not a shortened list.
    if (times.size() >= static_cast<size_t>(kMaxTileVersions)) return -1;
    times.push_back(sqlite3_column_int(handle->m_stmt, 0));
  }
  // The loop ends with 1 after the last row or -1 on an error; a list cut off by an error is
  // thrown away.
  if (rc < 0) return -1;
  if (times.empty()) return 0;
  auto* out = static_cast<int32_t*>(DmMallocCopy(times.size() * sizeof(int32_t), times.data(), 0));
  if (out == nullptr) return -1;
  *list = out;
  return static_cast<int>(times.size());
}
