// Ending a web session's login from the server's side: a web page has no
// packet that tells it (704 has no JSON form), so it is told with an error
// answer and its connection closes with a close frame behind it.
#pragma once

#include <cstdint>

class DsCommu;
class DsConnect;

enum class WsLoginEnd {
  kAccountDeleted,   // its account was deleted (or no longer admits it)
  kPasswordChanged,  // its account's password was changed
};

// Ends the login of a websocket session: its identity and online entry go,
// it is answered {"cmdid":0,"ret":-8,...} with the reason, and once that is
// written its connection closes with 1000; what it sends meanwhile is
// dropped and nothing else is queued for it. A TCP session, or one already
// ending, is left as it is. REQUIRES: slot locked.
void EndWebLogin(DsConnect& session, WsLoginEnd why);
// Ends every web session logged in as user user_id (resumed ones included)
// but the one of except_socket and except_conn_id, which made the change.
// The caller holds no slot lock.
void EndWebLoginsOf(DsCommu& engine, int64_t user_id, WsLoginEnd why, int32_t except_socket, int32_t except_conn_id);
