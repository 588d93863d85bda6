// A changed area administrator's record reaches its live session at once:
// the new groups and rights replace the old ones, acting as a user outside
// them ends, and a session its new login limits no longer admit is ended
// as a deleted administrator's is. Acting as a user also ends when the user,
// or a group above it, is moved out of the administrator's groups.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "database/commands/users/area_admin_rec.h"
#include "database/commands/users/area_admin_live.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

// What the change is checked against, copied under the session's slot lock.
struct LiveSession {
  DbEvent where;
  uint32_t peer = 0;
  int64_t machine = 0;
  int64_t acting = 0;  // the user it acts for
};

// The online session of area administrator id, when it has one.
bool FindLiveSession(DbHost* host, int64_t id, LiveSession* out) {
  if (!host->FindOnlineUser(id, &out->where)) return false;
  const ClientLock session = host->LockClient(out->where.fd, out->where.conn_id);
  if (!session) return false;
  const bool same = session->m_Identity.session_id == id && session->m_Identity.user_id != 0;
  out->peer = ntohl(session->m_nPeerAddr);
  out->machine = session->m_nMachineCode;
  out->acting = session->m_Identity.user_id;
  return same;
}

}  // namespace

void ApplyAreaAdminChange(DbCmdContext& ctx, DsCommu& commu, int64_t id) {
  DbHost* host = ctx.host();
  LiveSession live;
  if (!FindLiveSession(host, id, &live)) return;
  std::string sql = std::string("select ") + kAreaAdminColumns + " from area_admin where id=";
  AppendSqlInt(sql, id);
  std::vector<std::string> row;
  const int found = QueryFirstRow(ctx, sql, kAreaColCount, &row);
  std::vector<uint8_t> record(kAreaAdminRecSize, 0);
  // A record that cannot be read is not guessed at: the session ends.
  if (found != 1 || FillAreaAdminRecord(row, live.peer, live.machine, record.data()) != kAreaAdminLoggedIn) {
    PrintLog(1, "DsDbManager::DealCmd,CMD_ADMIN_SET_AREA_ADMIN,session of id=%lld ended",
             static_cast<long long>(id));
    DropOnlineSessions(ctx, commu, {id});
    return;
  }
  const CallerScope scope(AdminScope::Of(id, record));
  const bool keeps_user = live.acting == id || scope.ReachesUser(ctx.worker()->db(), live.acting);
  const ClientLock session = host->LockClient(live.where.fd, live.where.conn_id);
  if (!session) return;
  if (session->m_Identity.session_id == id && session->m_Identity.user_id != 0) {
    session->m_AreaAdminRec = record;
    // A user it began to act for meanwhile was checked against the old groups.
    if (!keeps_user || session->m_Identity.user_id != live.acting) {
      session->m_Identity = session->m_Identity.ActingFor(id);
    }
  }
}

void RecheckActingAreaAdmins(DbCmdContext& ctx, DsCommu& commu, int64_t user) {
  // What each check needs, copied under the session's slot lock.
  struct Acting {
    DbEvent where;
    int64_t login = 0;
    int64_t acting = 0;
    std::vector<uint8_t> record;
  };
  std::vector<Acting> sessions;
  commu.ForEachSession([&](DsConnect& s) {
    const int64_t login = s.m_Identity.session_id;
    if (!IsAreaAdminId(login) || s.m_Identity.user_id == 0 || s.m_Identity.user_id == login) return;
    if (user != 0 && s.m_Identity.user_id != user) return;
    sessions.push_back({{s.m_hSocket, s.m_iConnId}, login, s.m_Identity.user_id, s.m_AreaAdminRec});
  });
  DbHost* host = ctx.host();
  for (const Acting& a : sessions) {
    if (CallerScope(AdminScope::Of(a.login, a.record)).ReachesUser(ctx.worker()->db(), a.acting)) continue;
    const ClientLock session = host->LockClient(a.where.fd, a.where.conn_id);
    if (!session) continue;
    // Still acting for that user; under a record changed meanwhile too: a
    // wrong "no" only makes it ask again, a wrong "yes" would leave it acting.
    if (session->m_Identity.session_id == a.login && session->m_Identity.user_id == a.acting) {
      session->m_Identity = session->m_Identity.ActingFor(a.login);
      PrintLog(1, "DsDbManager::DealCmd,admin=%lld no longer acts for user=%lld, moved out of its groups",
               static_cast<long long>(a.login), static_cast<long long>(a.acting));
    }
  }
}
