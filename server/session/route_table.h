// The routing of a session's commands as data: for every command the
// sub-dispatcher that owns it, who may send it, the length it must have, what
// the session does with it and the text a refusal logs. The session's
// dispatch looks a command up here and acts; nothing about access or length
// is decided anywhere else.
#pragma once

#include <cstdint>
#include <string>

#include "server/engine/connection_type.h"


enum class RouteFamily : uint8_t { kObj, kMsg, kCloud, kQunObj, kOwn };

enum class RouteAccess : uint8_t {
  kAnyone,
  kUser,           // the session has a user id (a user or an administrator)
  kLogin,          // any completed login, anonymous map clients included
  kMapPermission,  // a login with a positive map permission
  kShareLayer,     // "UserDsShareLayer": 0 nobody, 1 a user, 2 a login
  kRelay,          // a user, or an anonymous client with map permission
};

enum class RouteLength : uint8_t { kAny, kAtLeast, kExactly, kMoreThan };

enum class RouteAction : uint8_t {
  kPost,             // hand to the database workers
  kPostAfterDelete,  // delete the user's transfer file, then hand over
  kUploadChunk,
  kUploadFinish,
  kDownload,
  kCancel,
  kMapTile,          // 281
  kMapVersions,      // 709
  kMapTileEx,        // 711
  kMapList,          // 715
  kHttpMap,          // 837
  kModelUrl,         // 871
};

// What the refusal text is formatted with.
enum class RefusalArgs : uint8_t { kNone, kLen, kUserIdLen, kZeroLen, kLenUserId };

struct RouteRule {
  uint16_t cmd;
  RouteFamily family;
  RouteAccess access;
  RouteLength length_rule;
  int32_t length;
  RouteAction action;
  bool silent_refusal;     // a refused command gets no answer and the session stays
  const char* refusal;     // logged when the command is refused (closes the session)
  RefusalArgs refusal_args;
  const char* length_refusal;  // when set: the length is checked first and logs this (with the length)
};

// The rule of cmd; null when no session command has that id.
const RouteRule* FindRoute(uint16_t cmd);
// Every rule, for tests.
const RouteRule* RouteRules(size_t* count);

// The session state the rules look at.
struct RouteSessionState {
  int32_t connection_type = kConnNone;
  int64_t user_id = 0;
  int32_t map_permission = 0;
  int32_t share_layer = 0;  // "UserDsShareLayer"
};

enum class RouteVerdict { kDeal, kRefuse, kSilent };

// Applies a rule's access and length tests to a request of length bytes.
// For kRefuse, and for a silent refusal that is logged, *log_line receives the text.
RouteVerdict CheckRoute(const RouteRule& rule, const RouteSessionState& state, int32_t length,
                        std::string* log_line);
