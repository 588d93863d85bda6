// A user's change of its own password (717): the new password text replaces
// the stored one of the session's user.
#include <algorithm>
#include <string>

#include "database/commands/users/login.h"
#include "database/core/db_manager.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"
#include "server/session/ds_connect.h"
#include "server/web/ws_login_end.h"
#include "server/web/ws_token.h"

namespace {
constexpr uint16_t kCmdChangePasswordAnswer = 718;
constexpr size_t kPasswordTextSize = 16;
}  // namespace

void DealChangePasswordCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user_id = ctx.request().user_id;
  // Only a logged-in user changes a password, and only its own.
  if (ctx.session() == nullptr || user_id <= 0) return;
  // A shorter body still holds a zero-terminated text.
  const std::string password =
      body.empty() ? std::string() : FieldText(body.data(), std::min(body.size(), kPasswordTextSize));
  // An empty password would let anybody in under this name: refused as a
  // failed change is, unanswered.
  if (password.empty()) return;
  ctx.Release();

  std::string sql = "update user set passwd=";
  AppendSqlText(sql, password);
  sql += " where id=";
  AppendSqlInt(sql, user_id);
  if (!RunSql(ctx.worker()->db(), sql)) {
    // The statement holds the new password: the log names the user only.
    PrintLog(0x20, "DsDbManager::DealCmd,err,update user password id=%lld,%s", static_cast<long long>(user_id),
             SqlError(ctx.worker()->db()));
    return;
  }
  LoginServiceLog(ctx, "User[%lld] change password", static_cast<long long>(user_id));
  // The web logins made with the old password end, tokens first; the
  // session that proved the old one to make the change stays.
  if (DsCommu* engine = ctx.host()->Engine()) {
    RevokeWsTokensOf(*engine, user_id);
    EndWebLoginsOf(*engine, user_id, WsLoginEnd::kPasswordChanged, ctx.request().fd, ctx.request().conn_id);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdChangePasswordAnswer, 0);
}
