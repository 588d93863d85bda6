// What the user and area-administrator logins share: reading a row, the
// one-session-per-id rule of SessionMap, and the service log.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "database/commands/users/login.h"
#include "database/core/db_manager.h"
#include "database/core/mysql_api.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/engine/session_tables.h"
#include "server/web/ws_login_end.h"

namespace {
constexpr uint16_t kCmdReplacedSession = 704;
}

int QueryFirstRow(DbCmdContext& ctx, const std::string& sql, size_t columns,
                  std::vector<std::string>* row) {
  row->clear();
  MYSQL* db = ctx.worker()->db();
  const MysqlApiTable& api = g_mysqlApi;
  MYSQL_RES* res = nullptr;
  if (db == nullptr || api.mysql_query(db, sql.c_str()) != 0 ||
      (res = api.mysql_store_result(db)) == nullptr) {
    // The statement, and the server's error quoting it, carry the name as the client sent it.
    const std::string shown = LogSafeText(sql), error = LogSafeText(SqlError(db));
    PrintLog(0x20, "DsDbManager::DealCmd,err,strSql=[%s],%s", shown.c_str(), error.c_str());
    LoginServiceLog(ctx, "DsDbManager::DealCmd fail,error: strSql=[%s],%s", shown.c_str(), error.c_str());
    return -1;
  }
  MYSQL_ROW fetched = api.mysql_fetch_row(res);
  if (fetched != nullptr) {
    for (size_t i = 0; i < columns; ++i) row->emplace_back(fetched[i] != nullptr ? fetched[i] : "");
  }
  api.mysql_free_result(res);
  return fetched != nullptr ? 1 : 0;
}

std::string FieldText(const uint8_t* field, size_t size) {
  const void* end = memchr(field, 0, size);
  const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - field) : size;
  return std::string(reinterpret_cast<const char*>(field), length);
}

bool ClaimOnlineSession(DsCommu& commu, DsConnect* session, int64_t id, bool replace, DbEvent* older) {
  SessionRef replaced;
  const bool held = commu.ClaimSessionEntry(id, {session->m_hSocket, session->m_iConnId}, replace, &replaced);
  *older = {replaced.socket, replaced.conn_id};
  return held;
}

namespace {

// Ends the identity the session is logged in as and tells it with 704;
// account_ended marks an end by the account's deletion. REQUIRES: slot locked.
void EndSessionIdentity(DbHost* host, DsConnect& session, bool account_ended) {
  // What it was sent before still weighs with the account's sessions.
  if (session.m_Identity.session_id != 0) session.m_nReplacedAccount = session.m_Identity.session_id;
  session.m_Identity = {};
  session.m_bAccountEnded = account_ended;
  memset(session.m_szUserName, 0, sizeof(session.m_szUserName));
  host->SendCmd(&session, 1, kCmdReplacedSession, 0, {});
  // A web page has no 704: it is told in words, then its connection closes.
  if (account_ended) EndWebLogin(session, WsLoginEnd::kAccountDeleted);
}

}  // namespace

void TellReplacedSession(DbCmdContext& ctx, const DbEvent& older, int64_t id, bool account_ended) {
  if (older.fd == 0) return;
  DbHost* host = ctx.host();
  const ClientLock session = host->LockClient(older.fd, older.conn_id);
  // It may have logged out or in as someone else since its entry was taken.
  if (session && session->m_Identity.session_id == id) EndSessionIdentity(host, *session, account_ended);
}

void DropOnlineSessions(DbCmdContext& ctx, DsCommu& commu, std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  commu.DropSessionEntries(ids);
  auto ended = [&](int64_t id) { return id != 0 && std::binary_search(ids.begin(), ids.end(), id); };
  // Every session logged in as one of the accounts ends: the one that held
  // its entry, and those that never did (a web login beside a packet one, a
  // web login resumed with its token). An administrator acting for one acts
  // for itself again. One pass, whatever the number of accounts.
  DbHost* host = ctx.host();
  commu.ForEachSession([&](DsConnect& s) {
    const bool admin = (s.ConnectionType & kConnAdmin) != 0;
    if (ended(s.m_Identity.session_id) || (!admin && ended(s.m_Identity.user_id))) {
      EndSessionIdentity(host, s, true);
    } else if (admin && ended(s.m_Identity.user_id)) {
      s.m_Identity = s.m_Identity.ActingFor(s.AdminLoginId());
    }
  });
}

void LoginServiceLog(DbCmdContext& ctx, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  ctx.host()->WriteServiceLog(line);
}
