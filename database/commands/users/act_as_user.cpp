// An area administrator acting as another user (149): the id the commands
// act for may become only a user inside its groups, or its own again. The
// system administrator's 149 never comes here (the session applies it).
#include <vector>

#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "server/session/ds_connect.h"

void DealActAsUserCmd(DbCmdContext& ctx) {
  DsConnect* session = ctx.session();
  if (session == nullptr) return;
  const std::vector<uint8_t>& body = ctx.request().body;
  // The scope is the login identity's, whoever the session acts for now.
  const int64_t login = ctx.scope().login().id();
  const std::vector<uint8_t> rec = session->m_AreaAdminRec;
  const int64_t target = body.size() == 4 ? int64_t{LoadI32(body.data())} : login;
  ctx.Release();
  bool allowed = ctx.scope().MayActFor(ctx.worker()->db(), target);
  if (!ctx.TakeBack()) return;
  session = ctx.session();
  // Logged out or replaced meanwhile: nothing to act for.
  if (session->m_Identity.user_id == 0 || session->AdminLoginId() != login) return;
  // Its groups changed meanwhile: the check above no longer holds.
  if (session->m_AreaAdminRec != rec) allowed = target == login;
  if (!allowed) {
    PrintLog(1, "DsDbManager::DealCmd,149 refused,admin=%lld,user=%lld", static_cast<long long>(login),
             static_cast<long long>(target));
  }
  // Refused, it acts as itself again rather than for whom it acted before.
  session->m_Identity = session->m_Identity.ActingFor(allowed ? target : login);
}
