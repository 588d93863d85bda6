// The user and group answers for web clients: group and user lists, the
// answers of setting and deleting them, and user comments.
#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"

namespace {

constexpr size_t kGroupRecLen = 80;
constexpr size_t kUserRecLen = 128;
constexpr size_t kCommentRecLen = 10016;
constexpr size_t kNameLen = 32;

// "GroupID", "ParentID", "GroupName" of one group record. The lists cut a
// name at its first broken sequence; the single answer writes it as it is.
void PutGroup(std::string& out, const uint8_t* rec, bool cut_name) {
  JsonPutInt(out, "GroupID", LoadI32(rec), ",");
  JsonPutInt(out, "ParentID", LoadI32(rec + 4), ",");
  const std::string name = cut_name ? WsFieldName(rec + 8, kNameLen) : WsFieldText(rec + 8, kNameLen);
  JsonPutString(out, "GroupName", name.c_str(), "");
}

}  // namespace

bool WriteGroupList(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  WsPutList(*text, "GroupInfo", body.data(), WsRecordCount(body, *ret, kGroupRecLen), kGroupRecLen,
            [](std::string& out, const uint8_t* rec) { PutGroup(out, rec, true); });
  return true;
}

bool WriteUserList(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (*ret < 1) return true;
  WsPutList(*text, "Users", body.data(), WsRecordCount(body, *ret, kUserRecLen), kUserRecLen,
            [](std::string& out, const uint8_t* rec) {
              const std::string name = WsFieldName(rec + 8, kNameLen);
              JsonPutInt(out, "UserID", LoadI32(rec), ",");
              JsonPutInt(out, "GroupID", LoadI32(rec + 4), ",");
              JsonPutInt(out, "ValidityTime", LoadU32(rec + 104), ",");
              JsonPutString(out, "UserName", name.c_str(), ",");
              // The password digest never leaves the server: only whether one is set.
              JsonPutString(out, "UserPwd", rec[40] != 0 ? "******" : "", ",");
              JsonPutString(out, "UserName", name.c_str(), ",");
              JsonPutString(out, "Tel", WsFieldText(rec + 60, 20).c_str(), ",");
              JsonPutInt(out, "OnlineStatus", rec[82], "");
            });
  return true;
}

bool WriteSetGroupAnswer(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  if (body.size() >= kGroupRecLen) PutGroup(*text, body.data(), false);
  return true;
}

bool WriteSetUserAnswer(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  if (body.size() < kUserRecLen) return true;
  std::string& out = *text;
  const uint8_t* rec = body.data();
  JsonPutInt(out, "UserID", LoadI32(rec), ",");
  JsonPutInt(out, "GroupID", LoadI32(rec + 4), ",");
  JsonPutString(out, "UserName", WsFieldText(rec + 8, kNameLen).c_str(), ",");
  JsonPutString(out, "Tel", WsFieldText(rec + 60, 20).c_str(), ",");
  JsonPutInt(out, "OnlineStatus", rec[82], "");
  return true;
}

bool WriteDeletedIds(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  // The user ids of 136 travel under the same member as the group ids of 134.
  std::string& out = *text;
  out += "\"GroupID\":[";
  for (size_t i = 0; i + 4 <= body.size(); i += 4) {
    if (i > 0) out += ",";
    out += std::to_string(LoadI32(body.data() + i));
  }
  out += "]";
  return true;
}

bool WriteUserComments(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  const size_t n = body.size() / kCommentRecLen;
  if (n == 0) return true;
  WsPutList(*text, "CommentList", body.data(), n, kCommentRecLen, [](std::string& out, const uint8_t* rec) {
    JsonPutInt(out, "UserID", LoadI32(rec), ",");
    JsonPutString(out, "Comment", WsFieldText(rec + 16, kCommentRecLen - 16).c_str(), "");
  });
  return true;
}
