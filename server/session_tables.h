// Records of the engine's shared session tables (DSortArray records keyed by
// their leading int64).
#pragma once

#include <cstdint>

// SessionMap: one entry per logged-in user id. A session is reached through
// DsCommu::LockClient(socket, conn_id), never by a stored pointer, so an entry
// left behind by a closed session cannot lead to freed memory.
struct SessionMapItem {
  int64_t user_id;  // the session id given at login (an area administrator's id)
  int32_t socket;
  int32_t conn_id;
};
static_assert(sizeof(SessionMapItem) == 16);

// Token table: the websocket login tokens, dropped by the manager thread
// token_lifetime_ms after they were issued.
struct WsSession {
  int64_t token;
  int64_t user_id;
  char user_name[32];        // at most 31 characters, NUL-filled
  int32_t connection_type;
  int32_t created;           // seconds since 1970
  uint64_t created_ms;       // monotonic ms of the engine's clock, for the expiry
};
static_assert(sizeof(WsSession) == 64);
