/*
 * Opens the MySQL client library with dlopen and gathers the addresses of its functions in a
 * table. DllLoadMemMysqlAPIs does this at most once per process: it fills a local table under the
 * mutex, remembers the outcome and copies the table to g_mysqlApi only on success. A path given to
 * SetMysqlLibraryPath therefore counts only before that first load. g_mysqlApi itself is read
 * without the lock, so a load that returned true must come before its first use.
 */
#include "database/core/mysql_api.h"

#include <dlfcn.h>

#include <mutex>

#include "foundation/sys/debug_log.h"

MysqlApiTable g_mysqlApi;

namespace {

std::mutex g_load_mutex;                           // guards the three values below
std::string g_library_path = "libmariadb.so.3";
bool g_load_done = false;
bool g_load_result = false;
void* g_hModMemMysql = nullptr;                    // never closed while the process runs

// A name the library does not have leaves a null entry, which is no failure here. Fn is deduced
// from the table's field, so the cast takes the signature declared there.
template <typename Fn>
void Resolve(void* handle, const char* name, Fn* entry) {
  *entry = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

void SetMysqlLibraryPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  g_library_path = path;
}

// The table is cleared first, so no pointer from an earlier fill survives a failed open. RTLD_NOW
// makes unresolved symbols fail here instead of at a later call. On the second failure below,
// *handle is still an open library and belongs to the caller.
bool LoadMysqlApiFrom(const std::string& path, MysqlApiTable* table, void** handle) {
  *table = MysqlApiTable{};
  *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*handle == nullptr) {
    PrintLog(1, "DllLoadMemMysqlAPIs Error, g_hModMemMysql == NULL");
    return false;
  }
  void* h = *handle;
  Resolve(h, "mysql_init", &table->mysql_init);
  Resolve(h, "mysql_real_connect", &table->mysql_real_connect);
  Resolve(h, "mysql_close", &table->mysql_close);
  Resolve(h, "mysql_ping", &table->mysql_ping);
  Resolve(h, "mysql_error", &table->mysql_error);
  Resolve(h, "mysql_errno", &table->mysql_errno);
  Resolve(h, "mysql_query", &table->mysql_query);
  Resolve(h, "mysql_store_result", &table->mysql_store_result);
  Resolve(h, "mysql_use_result", &table->mysql_use_result);
  Resolve(h, "mysql_num_rows", &table->mysql_num_rows);
  Resolve(h, "mysql_fetch_row", &table->mysql_fetch_row);
  Resolve(h, "mysql_fetch_lengths", &table->mysql_fetch_lengths);
  Resolve(h, "mysql_free_result", &table->mysql_free_result);
  Resolve(h, "mysql_insert_id", &table->mysql_insert_id);
  Resolve(h, "mysql_stmt_init", &table->mysql_stmt_init);
  Resolve(h, "mysql_stmt_prepare", &table->mysql_stmt_prepare);
  Resolve(h, "mysql_stmt_param_count", &table->mysql_stmt_param_count);
  Resolve(h, "mysql_stmt_bind_param", &table->mysql_stmt_bind_param);
  Resolve(h, "mysql_stmt_send_long_data", &table->mysql_stmt_send_long_data);
  Resolve(h, "mysql_stmt_execute", &table->mysql_stmt_execute);
  Resolve(h, "mysql_stmt_store_result", &table->mysql_stmt_store_result);
  Resolve(h, "mysql_stmt_bind_result", &table->mysql_stmt_bind_result);
  Resolve(h, "mysql_stmt_fetch", &table->mysql_stmt_fetch);
  Resolve(h, "mysql_stmt_error", &table->mysql_stmt_error);
  Resolve(h, "mysql_stmt_close", &table->mysql_stmt_close);
  Resolve(h, "mysql_options", &table->mysql_options);
  Resolve(h, "mysql_thread_id", &table->mysql_thread_id);
  Resolve(h, "mysql_real_connect_start", &table->mysql_real_connect_start);
  Resolve(h, "mysql_real_connect_cont", &table->mysql_real_connect_cont);
  Resolve(h, "mysql_get_socket", &table->mysql_get_socket);
  Resolve(h, "mysql_get_timeout_value_ms", &table->mysql_get_timeout_value_ms);
  // Only these four are required. The rest may stay null: without mysql_real_connect_start, for
  // example, the load succeeds and ConnectStoppable connects blocking.
  if (table->mysql_real_connect == nullptr || table->mysql_init == nullptr ||
      table->mysql_close == nullptr || table->mysql_error == nullptr) {
    PrintLog(1, "DllLoadMemMysqlAPIs load function error.");
    return false;
  }
  return true;
}

bool DllLoadMemMysqlAPIs() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_load_done) return g_load_result;
  // Set before the attempt, so a failure is remembered too and not tried again.
  g_load_done = true;
  MysqlApiTable table;
  void* handle = nullptr;
  g_load_result = LoadMysqlApiFrom(g_library_path, &table, &handle);
  // Kept even when a required function was missing; the published pointers stay valid only while
  // the library is open.
  if (handle != nullptr) g_hModMemMysql = handle;
  if (g_load_result) g_mysqlApi = table;
  return g_load_result;
}
