/*
 * Ends web logins in a fixed order (identity dropped, reason sent, close code set, end requested
 * from the web server), for one session or for each one that matches a user id.
 */
#include "server/web/ws_login_end.h"

#include "server/engine/connection_type.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_server.h"

void EndWebLogin(DsConnect& s, WsLoginEnd why) {
  // A nonzero close code marks a session already ending, so a second call sends no second error.
  if (!s.IsWebsocket() || s.m_nWsEndCode != 0) return;
  s.DropLoginIdentity();
  s.m_bAccountEnded = true;  // nobody's now: it hears of no one
  SendWsError(s, kWsErrLoginEnded, 0,
              why == WsLoginEnd::kAccountDeleted ? "the login has ended: its account was deleted"
                                                 : "the login has ended: its password was changed");
  s.m_nWsEndCode = kWsCloseNormal;
  s.m_pCommu->web().RequestEnd(s.m_hSocket, s.m_iConnId);
}

void EndWebLoginsOf(DsCommu& engine, int64_t user_id, WsLoginEnd why, int32_t except_socket, int32_t except_conn_id) {
  engine.ForEachSession([&](DsConnect& s) {
    const bool as_user = s.m_Identity.user_id == user_id || s.m_Identity.session_id == user_id;
    if (s.ConnectionType != kConnUser || !as_user) return;
    // Both must match: a session with the same socket number but another connection id is still
    // ended.
    if (s.m_hSocket == except_socket && s.m_iConnId == except_conn_id) return;
    EndWebLogin(s, why);
  });
}
