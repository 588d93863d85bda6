// One command a session may send, as a row: its id and name, who may send
// it, which area administrators, the length its body must have, how a
// refusal shows, and the session's step that deals it. The session's frame
// (DsConnect::DealCommand) enforces the row before the step runs; no step
// checks again what its row says.
#pragma once

#include <cstdint>
#include <string>

#include "server/engine/connection_type.h"

class DsConnect;
struct SkbNode;

// The sessions a command is taken from. kNobody: only a session's own step
// hands it to the database workers (the logins).
enum class Senders : uint8_t { kNobody = 0, kClients = 1, kAdmins = 2, kAll = 3 };

inline constexpr bool SentBy(Senders senders, Senders door) {
  return (static_cast<uint8_t>(senders) & static_cast<uint8_t>(door)) != 0;
}

// Which sessions of those may send it.
enum class SessionAccess : uint8_t {
  kAnyone,
  kUser,           // the session has a user id (a user or an administrator)
  kLogin,          // any completed login, anonymous map clients included
  kMapPermission,  // a login with a positive map permission
  kShareLayer,     // "UserDsShareLayer": 0 nobody, 1 a user, 2 a login; administrators always
  kRelay,          // a user, or an anonymous client with map permission
};

// An area administrator may send a command when its rights word holds one
// of the row's rights bits (AreaRight); kAllAreaAdmins opens it to every
// area administrator, kSystemAdminOnly to none.
inline constexpr int64_t kSystemAdminOnly = 0;
inline constexpr int64_t kAllAreaAdmins = -1;

struct LengthRule {
  enum class Kind : uint8_t { kAny, kAtLeast, kExactly, kMoreThan };
  Kind kind = Kind::kAny;
  int32_t bytes = 0;
};
inline constexpr LengthRule kAnyLength{};
inline constexpr LengthRule AtLeast(int32_t bytes) { return {LengthRule::Kind::kAtLeast, bytes}; }
inline constexpr LengthRule Exactly(int32_t bytes) { return {LengthRule::Kind::kExactly, bytes}; }
inline constexpr LengthRule MoreThan(int32_t bytes) { return {LengthRule::Kind::kMoreThan, bytes}; }

// What a refusal's log text is formatted with.
enum class RefusalArgs : uint8_t { kNone, kLen, kUserIdLen, kZeroLen, kLenUserId };

struct Refusal {
  bool closes = false;          // logged and the session closed; else dropped and the session goes on
  const char* text = nullptr;   // logged when refused; null logs nothing
  RefusalArgs args = RefusalArgs::kNone;
  const char* length_text = nullptr;  // when set: the length is checked first and a wrong one logs this
};
// Logs text and closes the session.
inline constexpr Refusal Closes(const char* text, RefusalArgs args = RefusalArgs::kNone,
                                const char* length_text = nullptr) {
  return {true, text, args, length_text};
}
// Drops the request; the session goes on.
inline constexpr Refusal Drops(const char* text = nullptr) { return {false, text, RefusalArgs::kNone, nullptr}; }

// A session's step for a command: 0 when dealt, or the negative result that
// ends the session's dealing (kDealClose, kDealPause, -1 closes). The slot
// is locked.
using SessionStep = int (DsConnect::*)(SkbNode& packet);

struct CommandRow {
  uint16_t id;
  const char* name;
  Senders senders;
  SessionAccess access;
  int64_t area;  // rights bits, kAllAreaAdmins or kSystemAdminOnly
  LengthRule length;
  Refusal refusal;
  SessionStep step;  // null: handed to the database workers (DsConnect::PostToDbManager)

  // The same row, dealt by step.
  constexpr CommandRow Via(SessionStep by) const {
    CommandRow row = *this;
    row.step = by;
    return row;
  }
};

// The shapes of rows, for the tables.
namespace command_rows {
// A command of client sessions alone.
constexpr CommandRow Client(uint16_t id, const char* name, SessionAccess access, LengthRule length,
                            Refusal refusal) {
  return {id, name, Senders::kClients, access, kSystemAdminOnly, length, refusal, nullptr};
}
// A command clients and administrators both send, to the same end.
constexpr CommandRow Both(uint16_t id, const char* name, int64_t area, SessionAccess access, LengthRule length,
                          Refusal refusal) {
  return {id, name, Senders::kAll, access, area, length, refusal, nullptr};
}
// A command of administrator sessions alone; a refused one is dropped.
constexpr CommandRow Admin(uint16_t id, const char* name, int64_t area, LengthRule length = kAnyLength,
                           Refusal refusal = Drops()) {
  return {id, name, Senders::kAdmins, SessionAccess::kUser, area, length, refusal, nullptr};
}
// A request no session sends: a session's own step hands it to the database
// workers (the logins), or nothing does.
constexpr CommandRow Internal(uint16_t id, const char* name) {
  return {id, name, Senders::kNobody, SessionAccess::kAnyone, kSystemAdminOnly, kAnyLength, Drops(), nullptr};
}
}  // namespace command_rows

// The session state a row is checked against.
struct CommandSessionState {
  int32_t connection_type = kConnNone;
  int64_t user_id = 0;
  int32_t map_permission = 0;
  int32_t share_layer = 0;  // "UserDsShareLayer"
};

enum class CommandVerdict { kDeal, kRefuse, kSilent };

// Applies a row's access and length to a request of length bytes: kRefuse
// closes the session, kSilent drops the request. When refused, *log_line
// receives the text to log (empty: none).
CommandVerdict CheckCommand(const CommandRow& row, const CommandSessionState& state, int32_t length,
                            std::string* log_line);
// Whether an area administrator with the rights word rights may send row's command.
bool AreaAdminMaySend(const CommandRow& row, int64_t rights);
// Whether length bytes meet rule.
bool LengthAllowed(LengthRule rule, int64_t length);
