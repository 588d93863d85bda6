// The tile store: reads map tiles from the enciphered SQLite stores under the
// map-data folder, keeping up to 128 store files open. One object lives in
// the map worker, whose thread alone calls it (no lock).
#pragma once

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// Tiles and version lists larger than these are refused before anything is
// allocated for them (SQLite itself is held to the same tile bound).
inline constexpr int32_t kMaxTileSize = 32 << 20;
inline constexpr int32_t kMaxTileVersions = 1 << 20;
inline constexpr int kSdbSlotCount = 128;

// The store key: the text whose MD5 digest is the page key. Built in, and
// replaceable through the setting "SdbStoreKey"; an empty text restores the
// built-in one. Never logged.
void SetSdbStoreKey(std::string_view key);
std::string SdbStoreKey();

// One open store file.
class Ddb {
 public:
  Ddb() = default;
  ~Ddb() { Close(); }
  Ddb(const Ddb&) = delete;
  Ddb& operator=(const Ddb&) = delete;

  // Finalizes the previous statement, prepares and steps sql: 0 a row is
  // ready, 1 no row, -1 error.
  int Query(const std::string& sql);
  // The same for a statement this connection keeps prepared for sql, its
  // parameters bound in order: tile reads parse their SQL once, not per tile.
  // The next query resets it, which ends its read.
  int QueryPrepared(const std::string& sql, std::initializer_list<int64_t> params);
  // Steps the current statement again; same results as Query.
  int Next();
  // Ends the current statement, and with it the read that holds the store's
  // shared lock: a kept statement is reset, any other finalized.
  void EndStatement();
  // Finalizes the statements, commits unless m_noCommit, closes the connection.
  void Close();
  const char* ErrorText() const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;  // the current statement (one of m_prepared, or its own)
  bool m_noCommit = false;

 private:
  bool m_stmtKept = false;  // m_stmt is one of m_prepared
  std::vector<std::pair<std::string, sqlite3_stmt*>> m_prepared;  // a few shapes of tile reads
};

// Ends a connection's current statement when it goes out of scope: a tile
// read copies out what it needs and never holds the store's shared lock
// past its request, whichever way it returns.
class DdbReadScope {
 public:
  explicit DdbReadScope(Ddb* db) : db_(db) {}
  ~DdbReadScope() {
    if (db_ != nullptr) db_->EndStatement();
  }
  DdbReadScope(const DdbReadScope&) = delete;
  DdbReadScope& operator=(const DdbReadScope&) = delete;

 private:
  Ddb* db_;
};

struct SdbSlot {
  std::unique_ptr<Ddb> handle;  // none: the slot is free
  std::string path;
  uint64_t last_use = 0;  // use counter: larger is more recent
};

class DravikSdb {
 public:
  DravikSdb();
  ~DravikSdb();

  void SetRootPath(std::string_view root);
  void SetStoreKey(std::string_view key) { m_storeKey = key; }
  void SetReadOnly(bool read_only) { m_readOnly = read_only; }
  const std::string& RootPath() const { return m_rootPath; }

  // The tile's length with its bytes in a new DmMalloc buffer of length + 16
  // bytes in *data (none for an empty tile), -2 not found, -1 error. With a
  // null data the stored length is returned and nothing is copied.
  // version: in the selector (1 exact time, else newest not later), out the
  // tile's version; time: in the wanted version time (0 newest), out the
  // tile's time. Both may be null.
  int GetMapFromDownload(int32_t x, int32_t y, int32_t zoom, int32_t map_type, int32_t* version,
                         uint32_t* time, uint8_t** data);
  // The number of version times (above 1, ascending) of one tile in handle's
  // store, in a new DmMalloc array in *list; 0 (no array) for none, -1 on error.
  int GetMapVersions(Ddb* handle, int32_t x, int32_t y, int32_t zoom, int32_t map_type, int32_t** list);
  // The open store holding the tile, or null.
  Ddb* GetTileDb(int32_t x, int32_t y, int32_t zoom, int32_t map_type);
  // The pooled handle of a store file, opened when needed; null when the file
  // is missing, empty, or cannot be opened and keyed.
  Ddb* GetDownloadDdb(const std::string& path);
  bool IsHistoryMap(int32_t map_type);
  void CloseAll();

  // For tests: how many files were opened since construction.
  int64_t OpenCount() const { return m_openCount; }

 private:
  std::string m_rootPath;
  std::string m_storeKey;
  bool m_readOnly = true;
  std::unique_ptr<SdbSlot[]> m_slots;
  uint64_t m_useCounter = 0;
  int64_t m_openCount = 0;
};
