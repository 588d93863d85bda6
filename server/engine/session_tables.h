// Records of the engine's shared session tables (DSortArray records keyed by
// their leading int64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/engine/protocol_ids.h"

class DPolygon;

// SessionMap: one entry per logged-in user id. A session is reached through
// DsCommu::LockClient(socket, conn_id), never by a stored pointer, so an entry
// left behind by a closed session cannot lead to freed memory.
struct SessionMapItem {
  int64_t user_id;  // the session id given at login (an area administrator's id)
  int32_t socket;
  int32_t conn_id;
};
static_assert(sizeof(SessionMapItem) == 16);

// A session as the session tables name it.
struct SessionRef {
  int32_t socket = 0;
  int32_t conn_id = 0;
  bool operator==(const SessionRef&) const = default;
};

// Token table: the websocket login tokens, dropped by the manager thread
// token_lifetime_ms after they were issued. A resume takes the identity and
// the group chain from here, so that it has the rights the login had.
struct WsSession {
  int64_t token;
  int64_t user_id;
  char user_name[32];        // at most 31 characters, NUL-filled
  int32_t connection_type;
  int32_t created;           // seconds since 1970
  uint64_t created_ms;       // monotonic ms of the engine's clock, for the expiry
  int32_t group_ids[kGroupChainSize];     // the session's group chain at the login; zeros for an administrator
};
static_assert(sizeof(WsSession) == 104);

// CheckinAreaTable: the polygon check-in sites of the database workers. The
// record owns its polygon; DsCommu::ClearCheckinAreas frees them.
struct CheckinArea {
  int64_t site_id;
  uint8_t flag;
  uint8_t reserved[7];
  DPolygon* polygon;
};
static_assert(sizeof(CheckinArea) == 24);

// User-list items (128-byte records of the database workers) as the engine
// marks them: int32 user id at 0, the online flag at 82.
inline constexpr size_t kUserRecSize = 128;
inline constexpr size_t kUserRecOnlineOffset = 82;
