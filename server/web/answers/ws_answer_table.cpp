// The JSON forms of packet answers. The writers of the login and of the
// adapter's own answers live here; the others are in ws_answer_forms.h.
#include "server/web/answers/ws_answer_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/codec/json_fragments.h"
#include "platform/threads/clock.h"
#include "server/engine/connection_type.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_token.h"

// The value alone: 10006, 10008, and the answers whose members say nothing more.
bool WriteValueOnly(DsConnect&, std::span<const uint8_t>, int32_t*, std::string*) { return true; }

namespace {

// 702 to a web user and 10004 to a web administrator: a token when accepted.
bool WriteLoginAnswer(DsConnect& s, std::span<const uint8_t>, int32_t* ret, std::string* text) {
  if (*ret != 1) return true;
  char token_text[17];
  const int64_t token = MakeWsToken(token_text);
  WsSession record{};
  record.token = token;
  record.user_id = s.m_Identity.user_id;
  memcpy(record.user_name, s.m_szUserName, sizeof(record.user_name) - 1);
  record.connection_type = s.ConnectionType;
  record.created = static_cast<int32_t>(WallSeconds());
  record.created_ms = s.NowMs();
  // A user's rights follow its groups; an administrator's token carries none.
  static_assert(sizeof(record.group_ids) == sizeof(s.m_GroupIds));
  if (s.ConnectionType == kConnUser) memcpy(record.group_ids, s.m_GroupIds, sizeof(record.group_ids));
  // A token already in the table (one in 2^62) still goes out; it resumes nothing.
  s.m_pCommu->m_TokenTable.Add(&record, true);
  memcpy(s.m_szToken, token_text, sizeof(s.m_szToken));
  s.m_nToken = token;
  s.m_nLastJsonResult = 0xffff;
  text->append("\"token\":\"").append(token_text).append("\"");
  return true;
}

// 10401: the converted points the adapter built, when there are any.
bool WriteConvertedPoints(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (*ret > 0 && !body.empty()) {
    const auto* chars = reinterpret_cast<const char*>(body.data());
    text->assign(chars, strnlen(chars, body.size()));
  }
  return true;
}

// 10403: who the session is, whatever the token test gave.
bool WriteSessionUser(DsConnect& s, std::span<const uint8_t>, int32_t*, std::string* text) {
  JsonPutInt(*text, "UserID", s.m_Identity.user_id, ",");
  const std::string name(s.m_szUserName, strnlen(s.m_szUserName, sizeof(s.m_szUserName)));
  JsonPutString(*text, "UserName", name.c_str(), "");
  return true;
}

constexpr auto kForms = std::to_array<WsAnswerForm>({
    {24, 10020, WriteSrvMsgAnswer},         // CMD_GET_SRV_MSG_REPLY
    {102, 10192, WriteServiceConfig},        // CMD_ADMIN_GET_SRV_CFG_REPLY
    {122, 10012, WriteAdminConnections},     // CMD_ADMIN_GET_CONNECTION_ADMINS_REPLY
    {124, 10014, WriteUserConnections},      // CMD_ADMIN_GET_CONNECTION_USERS_REPLY
    {126, 10016, WriteGroupList},            // CMD_ADMIN_GET_USER_GROUP_REPLY
    {128, 10018, WriteUserList},             // CMD_ADMIN_GET_USER_REPLY
    {130, 10182, WriteSetGroupAnswer},       // CMD_ADMIN_SET_USER_GROUP_REPLY
    {132, 10184, WriteSetUserAnswer},        // CMD_ADMIN_SET_USER_REPLY
    {134, 10186, WriteDeletedIds},           // CMD_ADMIN_DEL_USER_GROUP_REPLY
    {136, 10188, WriteDeletedIds},           // CMD_ADMIN_DEL_USER_REPLY
    {138, 10194, WriteLoginLimits},          // CMD_ADMIN_GET_USER_LOGIN_LIMIT_REPLY
    {140, 10023, WriteStaSets},              // CMD_ADMIN_GET_USER_STA_SET_REPLY
    {148, 10027, WriteStaHistory},           // CMD_ADMIN_GET_USER_HISTORY_STA_REPLY
    {228, 10051, WriteFavoriteList},         // CMD_ADMIN_GET_FAVORITE_LIST_REPLY
    {230, 10053, WriteFavoriteRights},       // CMD_ADMIN_GET_FAVORITE_RIGHT_REPLY
    {232, 10055, WriteResultOne},            // CMD_ADMIN_SET_FAVORITE_RIGHT_REPLY
    {234, 10057, WriteResultOne},            // CMD_ADMIN_DEL_FAVORITE_ITEM_REPLY
    {236, 10059, WriteFavoriteFolder},       // CMD_ADMIN_GET_FAVORITE_ITEM_REPLY
    {238, 10061, WriteFavoriteIds},          // CMD_ADMIN_SET_FAVORITE_PKG_REPLY
    {264, 10031, WriteFndExtMsgAnswer},     // CMD_GET_FND_EXT_MSG_REPLY
    {272, 10065, WriteResultOne},            // CMD_ADMIN_SET_FAVORITE_RIGHT_BATCH_REPLY
    {280, 10212, WriteQrCodes},              // CMD_ADMIN_GET_QR_LIST_REPLY
    {282, 10214, WriteValueOnly},            // CMD_ADMIN_ADD_QR_REPLY, also the tile answer: all go as this
    {284, 10216, WriteValueOnly},            // CMD_ADMIN_SET_QR_REPLY
    {286, 10218, WriteValueOnly},            // CMD_ADMIN_DEL_QR_REPLY
    {288, 10220, WriteQrOperations},         // CMD_ADMIN_GET_QR_OPT_LOG_REPLY
    {290, 10222, WriteQrOperationData},      // CMD_ADMIN_GET_QR_OPT_DATA_REPLY
    {292, 10224, WriteQrCodesInArea},        // CMD_ADMIN_GET_QR_IN_AREA_REPLY
    {308, 10206, WriteUserComments},         // CMD_ADMIN_GET_USER_COMMENT_REPLY
    {310, 10190, WriteValueOnly},            // CMD_ADMIN_SET_USER_COMMENT_REPLY
    {450, 10104, WriteGroupList},            // CMD_GET_USER_GROUP_REPLY
    {470, 10202, WriteCommentTemplates},     // CMD_GET_COMMENT_TEMPLATE_REPLY
    {472, 10204, WriteCommentTemplates},     // CMD_GET_COMMENT_TEMPLATE_DATA_REPLY
    {kCmdCompLoginReply, WS_USER_LOGIN_REPLY, WriteLoginAnswer},
    {722, 10102, WriteUserList},             // CMD_COMP_GET_USER_REPLY
    {725, 10025, WritePosition},             // CMD_COMP_SEND_STA
    {730, 10034, WriteHistoryFndMsgAnswer}, // CMD_COMP_GET_HISTORY_FND_MSG_REPLY
    {732, 10019, WriteOnlineState},          // CMD_COMP_USER_ONLINE_STA
    {744, 10073, WriteCloudObjId},           // CMD_COMP_CLOUD_DATA_SET_DIR_REPLY
    {746, 10075, WriteCloudObjId},           // CMD_COMP_CLOUD_DATA_SET_OBJ_REPLY
    {748, 10071, WriteCloudFolderList},      // CMD_COMP_CLOUD_DATA_GET_LIST_REPLY
    {750, 10077, WriteCloudObjects},         // CMD_COMP_CLOUD_DATA_GET_OBJ_REPLY
    {752, 10079, WriteValueOnly},            // CMD_COMP_CLOUD_DATA_DEL_REPLY
    {764, 10085, WriteValueOnly},            // CMD_COMP_PASTE_DS_DATA_REPLY
    {778, 10151, WriteFavoriteDigests},      // CMD_COMP_GET_FAVORITE_LIST_REPLY
    {784, 10157, WriteResultOne},            // CMD_COMP_DEL_FAVORITE_ITEM_REPLY
    {786, 10159, WriteFavoriteItems},        // CMD_COMP_GET_FAVORITE_ITEM_REPLY
    {788, 10161, WriteFavoriteIds},          // CMD_COMP_SET_FAVORITE_PKG_REPLY
    {806, 10302, WriteQrState},              // CMD_COMP_GET_QR_STA_REPLY
    {808, 10304, WriteCommentTemplates},     // CMD_COMP_GET_QR_CT_REPLY
    {810, 10306, WriteQrDataRecord},         // CMD_COMP_GET_QR_DATA_REPLY
    {812, 10308, WriteQrDataRecord},         // CMD_COMP_GET_QR_DIR_REPLY
    {814, 10310, WriteValueOnly},            // CMD_COMP_SET_QR_INFO_REPLY
    {816, 10312, WriteValueOnly},            // CMD_COMP_SET_QR_DATA_REPLY
    {818, 10314, WriteValueOnly},            // CMD_COMP_SET_QR_STA_REPLY
    {820, 10316, WriteValueOnly},            // CMD_COMP_TEST_QR_RIGHT_REPLY
    {822, 10318, WriteQrOperatedCodes},      // CMD_COMP_GET_QR_OPT_LIST_REPLY
    {832, 10081, WriteCloudSearch},          // CMD_COMP_CLOUD_DATA_SEARCH_REPLY
    {834, 10083, WriteCloudParents},         // CMD_COMP_CLOUD_DATA_GET_PARENT_REPLY
    {WS_ADMIN_LOGIN_REPLY, WS_ADMIN_LOGIN_REPLY, WriteLoginAnswer},
    {WS_TOKEN_LOGIN_REPLY, WS_TOKEN_LOGIN_REPLY, WriteValueOnly},
    {WS_CHECK_TOKEN_REPLY, WS_CHECK_TOKEN_REPLY, WriteValueOnly},
    {WS_CONVERT_COORD_REPLY, WS_CONVERT_COORD_REPLY, WriteConvertedPoints},
    {WS_CHECK_TOKEN2_REPLY, WS_CHECK_TOKEN2_REPLY, WriteSessionUser},
});

static_assert(std::is_sorted(kForms.begin(), kForms.end(),
                             [](const WsAnswerForm& a, const WsAnswerForm& b) { return a.cmd < b.cmd; }));

}  // namespace

const WsAnswerForm* FindWsAnswerForm(int cmd) {
  auto it = std::lower_bound(kForms.begin(), kForms.end(), cmd,
                             [](const WsAnswerForm& f, int c) { return f.cmd < c; });
  return it != kForms.end() && it->cmd == cmd ? &*it : nullptr;
}

std::span<const WsAnswerForm> WsAnswerForms() { return kForms; }
