/*
 * Decides from a command row, the session's state and the body length whether a request may go on.
 * CheckCommand tests length and access and turns a failure into a verdict and a log text. It does
 * not look at the row's senders or area; AreaAdminMaySend answers for the area separately.
 */
#include "server/session/command_row.h"

#include <cstdio>

namespace {

using A = SessionAccess;

bool AccessAllowed(SessionAccess access, const CommandSessionState& s) {
  switch (access) {
    case A::kAnyone: return true;
    case A::kUser: return s.user_id != 0;
    case A::kLogin: return s.connection_type != kConnNone;
    case A::kMapPermission: return s.connection_type != kConnNone && s.map_permission > 0;
    // An anonymous login without a user id is refused with share_layer 1 and passes with 2; with 0
    // only administrators pass.
    case A::kShareLayer:
      return s.connection_type == kConnAdmin || (s.share_layer == 1 && s.user_id != 0) ||
             (s.share_layer == 2 && s.connection_type != kConnNone);
    case A::kRelay:
      return s.user_id != 0 || (s.connection_type == kConnAnonymous && s.map_permission > 0);
  }
  return false;
}

std::string FormatRefusal(const char* text, RefusalArgs args, int64_t user_id, int32_t length) {
  if (text == nullptr) return {};
  char line[256];
  // The texts come from the command rows only; the format of each is pinned by its args.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  switch (args) {
    // Returned unformatted, so a percent sign stays as written and the cut at 255 characters does
    // not apply.
    case RefusalArgs::kNone: return text;
    case RefusalArgs::kLen: snprintf(line, sizeof(line), text, length); break;
    case RefusalArgs::kUserIdLen: snprintf(line, sizeof(line), text, static_cast<long long>(user_id), length); break;
    case RefusalArgs::kZeroLen: snprintf(line, sizeof(line), text, 0LL, length); break;
    case RefusalArgs::kLenUserId: snprintf(line, sizeof(line), text, length, static_cast<long long>(user_id)); break;
  }
#pragma GCC diagnostic pop
  return line;
}

}  // namespace

bool LengthAllowed(LengthRule rule, int64_t length) {
  switch (rule.kind) {
    case LengthRule::Kind::kAny: return true;
    // AtLeast(8) accepts 8 bytes, MoreThan(8) starts at 9.
    case LengthRule::Kind::kAtLeast: return length >= rule.bytes;
    case LengthRule::Kind::kExactly: return length == rule.bytes;
    case LengthRule::Kind::kMoreThan: return length > rule.bytes;
  }
  return false;
}

bool AreaAdminMaySend(const CommandRow& row, int64_t rights) {
  // -1 needs its own test, since -1 & 0 is 0 and would shut out rights 0. Otherwise one shared bit
  // is enough: area 6 with rights 4 gives 4.
  return row.area == kAllAreaAdmins || (row.area & rights) != 0;
}

CommandVerdict CheckCommand(const CommandRow& row, const CommandSessionState& state, int32_t length,
                            std::string* log_line) {
  const Refusal& refusal = row.refusal;
  const CommandVerdict refused = refusal.closes ? CommandVerdict::kRefuse : CommandVerdict::kSilent;
  const bool length_ok = LengthAllowed(row.length, length);
  if (refusal.length_text != nullptr && !length_ok) {
    // A short map request is logged and not answered; the session goes on.
    *log_line = FormatRefusal(refusal.length_text, RefusalArgs::kLen, state.user_id, length);
    return refused;
  }
  // A wrong length gets here only when the row has no length_text, and then logs the same text as
  // missing access.
  if (!AccessAllowed(row.access, state) || !length_ok) {
    *log_line = FormatRefusal(refusal.text, refusal.args, state.user_id, length);
    return refused;
  }
  return CommandVerdict::kDeal;
}
