/*
 * Decides from one constant table whether a session's command is dealt with, refused or dropped
 * silently. The caller finds the rule with FindRoute and hands it to CheckRoute with the session's
 * state and the request length. CheckRoute runs the length and access tests in the order the rule
 * calls for and has FormatRefusal build the log text. The small row builders above the table fill
 * in the columns a group of commands shares. The table is fixed at compile time, and carrying out
 * a rule's action is left to the caller.
 */
#include "server/session/route_table.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

namespace {

using F = RouteFamily;
using A = RouteAccess;
using L = RouteLength;
using X = RouteAction;
using R = RefusalArgs;

// Texts shared by several rows. The conversions in a text must fit the arguments it is formatted
// with: kQunObj's %lld and %d go with kZeroLen, and kAttaDataLen and kMapLen take a single %d
// because CheckRoute formats a length_refusal with kLen.
constexpr const char* kGetObj = "DsConnect::DealCmd,err,CMD_GET_OBJ_";
constexpr const char* kAttaData = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA";
constexpr const char* kAttaDataLen = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA,len=%d";
constexpr const char* kAttaShare = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_SHARE";
constexpr const char* kSetUserObjShare = "DsConnect::DealCmd,err,CMD_SET_USER_OBJ_SHARE";
constexpr const char* kSetObjShareData = "DsConnect::DealCmd,err,CMD_SET_OBJ_SHARE_DATA";
constexpr const char* kSendFndMsg = "DsConnect::DealCmd,err,CMD_SEND_FND_MSG";
constexpr const char* kCloud = "DsConnect::DealCmd,err,CMD_COMP_CLOUD_DATA_SET_*";
constexpr const char* kQunObj = "DsConnect::DealCmd,CMD_QUN_OBJ_LIST err, %lld,%d";
constexpr const char* kUserGroup = "DsConnect::DealCmd,err,CMD_GET_USER_GROUP|CMD_COMP_GET_USER";
constexpr const char* kTemplate = "DsConnect::DealCmd,err,CMD_GET_COMMENT_TEMPLATE";
constexpr const char* kQunOpt = "DsConnect::DealCmd,err,CMD_QUN_OPT";
constexpr const char* kFavorite = "DsConnect::DealCmd,err,CMD_COMP_FAVORITE_OPT";
constexpr const char* kQr = "DsConnect::DealCmd,err,CMD_COMP_GET_QR_CT/DATA | CMD_COMP_SET_QR_INFO";
constexpr const char* kMapLen = "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=%d";

// Passing len_text moves the length test ahead of the access test. Command 359 with 40 bytes
// therefore logs "len=40" even when the session has no user; without len_text the access text
// would come first.
constexpr RouteRule Obj(uint16_t cmd, L rule, int32_t len, const char* text, R args = R::kNone,
                        const char* len_text = nullptr) {
  return {cmd, F::kObj, A::kUser, rule, len, X::kPost, false, text, args, len_text};
}
constexpr RouteRule Msg(uint16_t cmd, L rule, int32_t len, const char* text) {
  return {cmd, F::kMsg, A::kUser, rule, len, X::kPost, false, text, R::kNone, nullptr};
}
// Every length passes, so only a session without a user id is refused.
constexpr RouteRule Cloud(uint16_t cmd, X action) {
  return {cmd, F::kCloud, A::kUser, L::kAny, 0, action, false, kCloud, R::kNone, nullptr};
}
// These rows accept every length and fail only when the user id is 0, so the 0 that kZeroLen
// prints is the session's actual id.
constexpr RouteRule Qun(uint16_t cmd, X action) {
  return {cmd, F::kQunObj, A::kUser, L::kAny, 0, action, false, kQunObj, R::kZeroLen, nullptr};
}
// The text comes before the length rule here, unlike in Obj and Msg, so that rows without a length
// test can stop after it.
constexpr RouteRule Own(uint16_t cmd, const char* text, L rule = L::kAny, int32_t len = 0,
                        R args = R::kNone) {
  return {cmd, F::kOwn, A::kUser, rule, len, X::kPost, false, text, args, nullptr};
}
// An access refusal has no text and leaves no log line. A row with a length rule gets kMapLen as
// its length_refusal, so its length is tested first and logged: 281 with 10 bytes logs "len=10"
// whatever the session's permission. A new row with a length rule would log that same map text.
constexpr RouteRule OwnSilent(uint16_t cmd, A access, X action, L rule = L::kAny,
                              int32_t len = 0) {
  return {cmd, F::kOwn, access, rule, len, action, true, nullptr, R::kNone,
          rule == L::kAny ? nullptr : kMapLen};
}

// Sorted by command id (checked by a test).
constexpr std::array kRules = {
    Msg(23, L::kAny, 0, kSendFndMsg),
    Msg(31, L::kAny, 0, kSendFndMsg),
    Msg(263, L::kExactly, 32, "DsConnect::DealCmd,err,CMD_GET_FND_EXT_MSG"),
    RouteRule{267, F::kMsg, A::kAnyone, L::kExactly, 12, X::kCancel, false,
              "CConnection::DealCmd,err,CMD_CANCEL_REQ", R::kNone, nullptr},
    OwnSilent(281, A::kMapPermission, X::kMapTile, L::kAtLeast, 16),
    Obj(329, L::kAtLeast, 8, kGetObj),
    Obj(331, L::kAtLeast, 8, kGetObj),
    Obj(333, L::kAtLeast, 8, kGetObj),
    Obj(335, L::kAtLeast, 152, "DsConnect::DealCmd,err,CMD_SET_OBJ_GROUP_DATA"),
    Obj(337, L::kMoreThan, 132, "CConnection::DealCmd,err,CMD_SET_OBJ_DATA"),
    Obj(339, L::kAtLeast, 8, kGetObj),
    Obj(341, L::kAtLeast, 32, "DsConnect::DealCmd,err,CMD_GET_OBJ_DATA_HDR_LIST"),
    Obj(343, L::kAtLeast, 24, "DsConnect::DealCmd,err,CMD_DEL_OBJ"),
    Obj(347, L::kAny, 0, "DsConnect::DealCmd,err,CMD_GET_SRV_OBJ_LIMIT"),
    Obj(359, L::kAtLeast, 48, kAttaData, R::kNone, kAttaDataLen),
    Obj(361, L::kAtLeast, 48, kAttaData, R::kNone, kAttaDataLen),
    Obj(363, L::kAny, 0, kAttaData),
    Obj(365, L::kAny, 0, kAttaData),
    Obj(367, L::kAny, 0, kAttaData),
    Obj(383, L::kAny, 0, kAttaShare),
    Obj(385, L::kAny, 0, kAttaShare),
    Obj(387, L::kAny, 0, kAttaShare),
    Obj(391, L::kExactly, 16, "DsConnect::DealCmd,err,CMD_GET_USER_OBJ_SHARE"),
    Obj(393, L::kExactly, 24, kSetUserObjShare),
    Obj(395, L::kAtLeast, 16, kSetUserObjShare),
    Obj(397, L::kAtLeast, 8, "DsConnect::DealCmd,err,CMD_GET_OBJ_SHARE_LIST"),
    Obj(399, L::kMoreThan, 8, kSetObjShareData),
    Obj(403, L::kMoreThan, 8, kSetObjShareData),
    Obj(405, L::kExactly, 16, "DsConnect::DealCmd,err,CMD_GET_USER_OBJ_PATH"),
    Own(449, kUserGroup),
    Own(469, kTemplate),
    Own(471, kTemplate),
    Own(537, kQunOpt),
    Own(545, kQunOpt),
    Own(551, kQunOpt),
    Own(553, kQunOpt),
    Own(555, kQunOpt),
    Own(557, kQunOpt),
    Qun(561, X::kPostAfterDelete),
    Qun(563, X::kPost),
    Qun(565, X::kPost),
    Qun(567, X::kPost),
    Qun(569, X::kUploadChunk),
    Qun(571, X::kUploadFinish),
    Qun(573, X::kDownload),
    Qun(575, X::kPost),
    Qun(577, X::kPost),
    Own(579, kQunOpt),
    Own(581, kQunOpt),
    Own(583, kQunOpt),
    Own(585, kQunOpt),
    Obj(645, L::kExactly, 32, "DsConnect::DealCmd,err,CMD_GET_USER_CFG,len=%d", R::kLen),
    Obj(647, L::kAtLeast, 32, "DsConnect::DealCmd,CMD_SET_USER_CFG err, %lld,%d", R::kUserIdLen),
    OwnSilent(709, A::kMapPermission, X::kMapVersions, L::kAtLeast, 36),
    OwnSilent(711, A::kMapPermission, X::kMapTileEx, L::kAtLeast, 36),
    OwnSilent(715, A::kMapPermission, X::kMapList),
    Own(717, "DsConnect::DealCmd,CMD_COMP_CHG_PWD, pmh->nMsgLen=%d, myid=%lld", L::kAtLeast, 16,
        R::kLenUserId),
    Own(721, kUserGroup),
    Msg(723, L::kExactly, 8, "DsConnect::DealCmd,err,CMD_COMP_SET_SRV_MSG_READ"),
    Own(725, "DsConnect::DealCmd,err,CMD_COMP_SEND_STA", L::kExactly, 40),
    Own(727, "DsConnect::DealCmd,err,CMD_COMP_SEND_STA_HISTORY"),
    Msg(729, L::kExactly, 56, "DsConnect::DealCmd,err,CMD_COMP_GET_HISTORY_FND_MSG"),
    Own(741, "DsConnect::DealCmd,err,CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM", L::kExactly, 8),
    Cloud(743, X::kPostAfterDelete),
    Cloud(745, X::kPostAfterDelete),
    Cloud(747, X::kPost),
    Cloud(749, X::kPost),
    Cloud(751, X::kPost),
    Cloud(753, X::kUploadChunk),
    Cloud(755, X::kUploadFinish),
    Cloud(757, X::kDownload),
    OwnSilent(759, A::kShareLayer, X::kPost),
    OwnSilent(761, A::kShareLayer, X::kPost),
    Own(763, "DsConnect::DealCmd,err,CMD_COMP_PASTE_DS_DATA"),
    Own(777, kFavorite),
    Own(783, kFavorite),
    Own(785, kFavorite),
    Own(787, kFavorite),
    Own(789, kFavorite),
    Own(791, kFavorite),
    Own(793, kFavorite),
    Own(795, kFavorite),
    Own(797, kFavorite),
    OwnSilent(805, A::kLogin, X::kPost),
    OwnSilent(807, A::kLogin, X::kPost),
    OwnSilent(809, A::kLogin, X::kPost),
    OwnSilent(811, A::kLogin, X::kPost),
    Own(813, kQr),
    Own(815, kQr),
    Own(817, kQr),
    Own(819, kQr),
    Own(821, kQr),
    Cloud(831, X::kPost),
    Cloud(833, X::kPost),
    Cloud(835, X::kPostAfterDelete),
    RouteRule{837, F::kOwn, A::kRelay, L::kAtLeast, 1088, X::kHttpMap, false,
              "DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP", R::kNone, nullptr},
    RouteRule{871, F::kOwn, A::kAnyone, L::kAny, 0, X::kModelUrl, false, nullptr, R::kNone,
              nullptr},
};

bool AccessAllowed(RouteAccess access, const RouteSessionState& s) {
  switch (access) {
    case A::kAnyone: return true;
    case A::kUser: return s.user_id != 0;
    case A::kLogin: return s.connection_type != kConnNone;
    // The test is for a positive value because AnonymousMapPermission also returns -1 and -2 for
    // refused clients.
    case A::kMapPermission: return s.connection_type != kConnNone && s.map_permission > 0;
    case A::kShareLayer:
      // A share layer other than 1 or 2 admits nobody. Layer 2 looks at the login alone, so an
      // anonymous client without a user id passes.
      return (s.share_layer == 1 && s.user_id != 0) ||
             (s.share_layer == 2 && s.connection_type != kConnNone);
    case A::kRelay:
      // A user passes whatever the map permission is; only the anonymous client needs a positive
      // one.
      return s.user_id != 0 || (s.connection_type == kConnAnonymous && s.map_permission > 0);
  }
  // Reached only by a value outside the enumeration, which is refused.
  return false;
}

bool LengthAllowed(const RouteRule& rule, int32_t length) {
  switch (rule.length_rule) {
    case L::kAny: return true;
    case L::kAtLeast: return length >= rule.length;
    case L::kExactly: return length == rule.length;
    // The bound itself fails here: 399 needs at least 9 bytes, while 397 with kAtLeast accepts 8.
    case L::kMoreThan: return length > rule.length;
  }
  return false;
}

std::string FormatRefusal(const char* text, RefusalArgs args, int64_t user_id, int32_t length) {
  // Rows such as 871 carry no text; their result is an empty string.
  if (text == nullptr) return {};
  char line[256];
  // The texts come from the table above only; the format of each is pinned by its args.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  switch (args) {
    // Returned as it stands, without passing through snprintf or the 256-byte buffer.
    case R::kNone: return text;
    case R::kLen: snprintf(line, sizeof(line), text, length); break;
    // The cast makes the argument match %lld on platforms where int64_t is long.
    case R::kUserIdLen: snprintf(line, sizeof(line), text, static_cast<long long>(user_id), length); break;
    case R::kZeroLen: snprintf(line, sizeof(line), text, 0LL, length); break;
    // The length goes first, as in the text of 717: 10 bytes from user 5 give "nMsgLen=10,
    // myid=5".
    case R::kLenUserId: snprintf(line, sizeof(line), text, length, static_cast<long long>(user_id)); break;
  }
#pragma GCC diagnostic pop
  return line;
}

}  // namespace

const RouteRule* FindRoute(uint16_t cmd) {
  // The binary search relies on ascending ids; a row out of order could make commands unfindable.
  auto it = std::lower_bound(kRules.begin(), kRules.end(), cmd,
                             [](const RouteRule& rule, uint16_t c) { return rule.cmd < c; });
  // lower_bound stops at the first id not below cmd, so 400 lands on 403 and must be compared
  // again. The end test comes first because an id above 871 has no row to read. The pointer refers
  // to the static table and stays valid.
  return it != kRules.end() && it->cmd == cmd ? &*it : nullptr;
}

const RouteRule* RouteRules(size_t* count) {
  *count = kRules.size();
  return kRules.data();
}

// Leaves *log_line untouched when the command is dealt with or silently refused for access, so the
// caller should pass in an empty string.
RouteVerdict CheckRoute(const RouteRule& rule, const RouteSessionState& state, int32_t length,
                        std::string* log_line) {
  // Only rules with a length_refusal are measured before the access test; the others wait for the
  // last test.
  if (rule.length_refusal != nullptr && !LengthAllowed(rule, length)) {
    *log_line = FormatRefusal(rule.length_refusal, RefusalArgs::kLen, state.user_id, length);
    // A short map request is logged and not answered; the session goes on.
    return rule.silent_refusal ? RouteVerdict::kSilent : RouteVerdict::kRefuse;
  }
  if (!AccessAllowed(rule.access, state)) {
    if (rule.silent_refusal) return RouteVerdict::kSilent;
    *log_line = FormatRefusal(rule.refusal, rule.refusal_args, state.user_id, length);
    return RouteVerdict::kRefuse;
  }
  // No silent rule is refused here: silent rows either accept every length or had theirs tested at
  // the top.
  if (!LengthAllowed(rule, length)) {
    *log_line = FormatRefusal(rule.refusal, rule.refusal_args, state.user_id, length);
    return RouteVerdict::kRefuse;
  }
  return RouteVerdict::kDeal;
}
