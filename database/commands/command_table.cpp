// The table of every command id the database workers deal, sorted by id.
// A command's handler lives in the folder of its kind of data beside this file.
#include <algorithm>

#include "database/core/db_dispatch.h"
#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/model_nodes.h"
#include "database/commands/checkin/checkin.h"
#include "database/commands/checkin/positions.h"
#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/history.h"
#include "database/commands/favorites/pkg.h"
#include "database/commands/gps/gps.h"
#include "database/commands/messages/comment_templates.h"
#include "database/commands/messages/messages.h"
#include "database/commands/messages/qun.h"
#include "database/commands/qrcode/qrcode.h"
#include "database/commands/service/maintenance.h"
#include "database/commands/service/service_admin.h"
#include "database/commands/share_lib/share_layer.h"
#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/commands/user_objects/friend.h"
#include "database/commands/user_objects/obj_share.h"
#include "database/commands/user_objects/user_obj.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_cfg.h"
#include "database/commands/users/users.h"

namespace {

DbCommand kDbCommands[] = {
    {23, "CMD_GET_SRV_MSG", DealGetSrvMsgCmd},
    {31, "CMD_SEND_FND_MSG", DealSendMsgCmd},
    {57, "CMD_ADMIN_GET_DEV_BIND", DealGetDevBindCmd},
    {72, "CMD_ADMIN_RUN_MAINTENANCE", DealRunMaintenanceCmd},
    {95, "CMD_ADMIN_BIND_DEV", DealBindDevCmd},
    {99, "CMD_ADMIN_GET_USER_INFO", DealGetUserInfoCmd},
    {125, "CMD_ADMIN_GET_USER_GROUP", DealGetGroupsCmd},
    {127, "CMD_ADMIN_GET_USER", DealGetUsersCmd},
    {129, "CMD_ADMIN_SET_USER_GROUP", DealSetGroupCmd},
    {131, "CMD_ADMIN_SET_USER", DealSetUserCmd},
    {133, "CMD_ADMIN_DEL_USER_GROUP", DealDeleteGroupsCmd},
    {135, "CMD_ADMIN_DEL_USER", DealDeleteUsersCmd},
    {137, "CMD_ADMIN_GET_USER_LOGIN_LIMIT", DealGetLoginLimitCmd},
    {139, "CMD_ADMIN_GET_USER_STA_SET", DealGetUserStaSetCmd},
    {141, "CMD_ADMIN_SET_USER_STA", DealSetUserStaCmd},
    {143, "CMD_ADMIN_GET_USER_STA_SET2", DealGetUserStaSetCmd},
    {145, "CMD_ADMIN_GET_USER_STA", DealGetUserStaCmd},
    {147, "CMD_ADMIN_GET_USER_HISTORY_STA", DealGetUserHistoryStaCmd},
    {149, "CMD_ADMIN_ACT_AS_USER", DealActAsUserCmd},
    {165, "CMD_ADMIN_GET_UNREAD_MSG_CNT", DealGetUnreadCountsCmd},
    {167, "CMD_ADMIN_SET_MSG_READ", DealSetSenderReadCmd},
    {171, "CMD_ADMIN_GET_USER_DETAIL", DealGetUserDetailCmd},
    {173, "CMD_ADMIN_SET_USER_DETAIL", DealSetUserDetailCmd},
    {175, "CMD_ADMIN_TEST_DB_SPEED", DealDbSpeedTestCmd},
    {177, "CMD_ADMIN_GET_DS_LAYER_LIST", DealDsLayerListCmd},
    {179, "CMD_ADMIN_GET_DS_LAYER_DATA", DealDsLayerDataCmd},
    {181, "CMD_ADMIN_SET_DS_LAYER", DealSetDsLayerCmd},
    {183, "CMD_ADMIN_DEL_DS_LAYER", DealDelDsLayerCmd},
    {187, "CMD_ADMIN_AREA_LOGIN", DealAreaAdminLoginCmd},
    {189, "CMD_ADMIN_GET_AREA_ADMIN", DealGetAreaAdminsCmd},
    {191, "CMD_ADMIN_SET_AREA_ADMIN", DealSetAreaAdminCmd},
    {193, "CMD_ADMIN_DEL_AREA_ADMIN", DealDeleteAreaAdminsCmd},
    {195, "CMD_ADMIN_GET_SHARE_LIB_DIR", DealShareLibDirCmd},
    {197, "CMD_ADMIN_CHG_AREA_ADMIN_PWD", DealAreaAdminPasswordCmd},
    {205, "CMD_ADMIN_MYSQL_DB_UPGRADE", DealDbUpgradeCmd},
    {207, "CMD_ADMIN_GET_CHECKIN_POINT", DealGetCheckinPointCmd},
    {209, "CMD_ADMIN_SET_CHECKIN_POINT", DealSetCheckinPointCmd},
    {211, "CMD_ADMIN_DEL_CHECKIN_POINT", DealDelCheckinPointCmd},
    {213, "CMD_ADMIN_GET_CHECKIN_RELATE", DealGetCheckinRelateCmd},
    {215, "CMD_ADMIN_SET_CHECKIN_RELATE", DealSetCheckinRelateCmd},
    {217, "CMD_ADMIN_DEL_CHECKIN_RELATE", DealDelCheckinRelateCmd},
    {219, "CMD_ADMIN_GET_CHECKIN_EVENT", DealGetCheckinEventCmd},
    {221, "CMD_ADMIN_DEL_CHECKIN_EVENT", DealDelCheckinEventCmd},
    {223, "CMD_ADMIN_GET_ADMIN_CFG", DealGetAdminCfgCmd},
    {225, "CMD_ADMIN_SET_ADMIN_CFG", DealSetAdminCfgCmd},
    {227, "CMD_ADMIN_GET_FAVORITE_LIST", DealFavoriteListCmd},
    {229, "CMD_ADMIN_GET_FAVORITE_RIGHT", DealFavoriteGetRightsCmd},
    {231, "CMD_ADMIN_SET_FAVORITE_RIGHT", DealFavoriteSetRightsCmd},
    {233, "CMD_ADMIN_DEL_FAVORITE_ITEM", DealFavoriteDeleteCmd},
    {235, "CMD_ADMIN_GET_FAVORITE_ITEM", DealFavoriteExportCmd},
    {237, "CMD_ADMIN_SET_FAVORITE_PKG", DealFavoriteImportCmd},
    {239, "CMD_ADMIN_SET_FAVORITE_OWNER", DealFavoriteSetOwnerCmd},
    {251, "CMD_ADMIN_GET_DEV_LIST", DealGetDevListCmd},
    {257, "CMD_ADMIN_SET_USER_DEV_BIND", DealSetUserDevBindCmd},
    {263, "CMD_GET_FND_EXT_MSG", DealGetExtMsgCmd},
    {271, "CMD_ADMIN_SET_FAVORITE_RIGHT_BATCH", DealFavoriteBatchRightsCmd},
    {273, "CMD_ADMIN_GET_FAVORITE_BAK", DealFavoriteHistoryCmd},
    {275, "CMD_ADMIN_RESTORE_FAVORITE_BAK", DealFavoriteRestoreCmd},
    {277, "CMD_ADMIN_MOVE_FAVORITE_ITEM", DealFavoriteMoveCmd},
    {279, "CMD_ADMIN_GET_QR_LIST", DealQrListCmd},
    {281, "CMD_ADMIN_ADD_QR", DealQrAddCmd},
    {283, "CMD_ADMIN_SET_QR", DealQrSetCmd},
    {285, "CMD_ADMIN_DEL_QR", DealQrDeleteCmd},
    {287, "CMD_ADMIN_GET_QR_OPT_LOG", DealQrOptLogCmd},
    {289, "CMD_ADMIN_GET_QR_OPT_DATA", DealQrOptDataCmd},
    {291, "CMD_ADMIN_GET_QR_IN_AREA", DealQrInAreaCmd},
    {293, "CMD_ADMIN_IMPORT_QR", DealQrAddCmd},
    {295, "CMD_ADMIN_GET_USER_ROOT_GROUP", DealGetRootGroupsCmd},
    {297, "CMD_ADMIN_SET_USER_ROOT_GROUP", DealSetRootGroupsCmd},
    {299, "CMD_ADMIN_GET_CHECKIN_AREA", DealGetCheckinAreaCmd},
    {301, "CMD_ADMIN_GET_CHECKIN_SHOW", DealGetCheckinShowCmd},
    {303, "CMD_ADMIN_SET_CHECKIN_FLAG", DealSetCheckinFlagCmd},
    {305, "CMD_ADMIN_RESET_CHECKIN_RELATE", DealResetCheckinRelateCmd},
    {307, "CMD_ADMIN_GET_USER_COMMENT", DealGetCommentsCmd},
    {309, "CMD_ADMIN_SET_USER_COMMENT", DealSetCommentCmd},
    {311, "CMD_ADMIN_GET_ATTA_DB_STAT", DealGetAttaDbStatCmd},
    {313, "CMD_ADMIN_SET_ATTA_DB_SETTING", DealSetAttaDbSettingCmd},
    {317, "CMD_ADMIN_CONVERT_ATTA_DB", DealConvertAttaDbCmd},
    {321, "CMD_ADMIN_SET_AUTH_FROM_SRV", DealSetAuthFromServerCmd},
    {329, "CMD_GET_OBJ_GROUP_INFO", DealGetObjGroupInfoCmd},
    {331, "CMD_GET_OBJ_GROUP_DATA", DealGetObjGroupDataCmd},
    {333, "CMD_GET_OBJ_DATA", DealGetObjDataCmd},
    {335, "CMD_SET_OBJ_GROUP_DATA", DealSetObjGroupDataCmd},
    {337, "CMD_SET_OBJ_DATA", DealSetObjDataCmd},
    {339, "CMD_RECALC_OBJ_GROUP", DealRecalcObjGroupCmd},
    {341, "CMD_GET_OBJ_DATA_HDR_LIST", DealGetObjDataHdrListCmd},
    {343, "CMD_DEL_OBJ", DealDelObjCmd},
    {347, "CMD_GET_SRV_OBJ_LIMIT", DealGetSrvObjLimitCmd},
    {353, "CMD_ADMIN_DEL_FAVORITE_BAK", DealFavoritePurgeCmd},
    {359, "CMD_GET_OBJ_ATTA_DATA", DealGetObjAttaDataCmd},
    {361, "CMD_SET_OBJ_ATTA_DATA", DealSetObjAttaDataCmd},
    {363, "CMD_GET_OBJ_ATTA_LIST", DealGetObjAttaListCmd},
    {365, "CMD_SET_OBJ_ATTA_LIST", DealSetObjAttaListCmd},
    {367, "CMD_DEL_OBJ_ATTA_LIST", DealDelObjAttaListCmd},
    {383, "CMD_GET_OBJ_ATTA_SHARE", DealGetObjAttaShareCmd},
    {385, "CMD_SET_OBJ_ATTA_SHARE", DealSetObjAttaShareCmd},
    {387, "CMD_DEL_OBJ_ATTA_SHARE", DealDelObjAttaShareCmd},
    {391, "CMD_GET_USER_OBJ_SHARE", DealGetUserObjShareCmd},
    {393, "CMD_SET_USER_OBJ_SHARE", DealSetUserObjShareCmd},
    {395, "CMD_DEL_USER_OBJ_SHARE", DealDelUserObjShareCmd},
    {397, "CMD_GET_OBJ_SHARE_LIST", DealGetObjShareListCmd},
    {399, "CMD_SET_OBJ_SHARE_DATA", DealSetObjShareDataCmd},
    {403, "CMD_SET_OBJ_SHARE_GROUP", DealSetObjShareGroupCmd},
    {405, "CMD_GET_USER_OBJ_PATH", DealGetUserObjPathCmd},
    {449, "CMD_GET_USER_GROUP", DealGetGroupsCmd},
    {469, "CMD_GET_COMMENT_TEMPLATE", DealGetCommentTemplatesCmd},
    {471, "CMD_GET_COMMENT_TEMPLATE_DATA", DealGetCommentTemplatesCmd},
    {473, "CMD_ADMIN_SET_COMMENT_TEMPLATE", DealSetCommentTemplateCmd},
    {475, "CMD_ADMIN_DEL_COMMENT_TEMPLATE", DealDeleteCommentTemplatesCmd},
    {505, "CMD_SEND_USER_DEV_CMD", DealSendUserDevCmd},
    {537, "CMD_GET_USER_QUN", DealGetUserQunCmd},
    {541, "CMD_SET_USER_QUN", DealSetUserQunCmd},
    {543, "CMD_DEL_USER_QUN", DealDelUserQunCmd},
    {545, "CMD_GET_QUN_MEMBER", DealGetQunMemberCmd},
    {547, "CMD_ADD_QUN_MEMBER", DealAddQunMemberCmd},
    {549, "CMD_DEL_QUN_MEMBER", DealDelQunMemberCmd},
    {551, "CMD_SET_QUN_MEMBER", DealSetQunMemberCmd},
    {553, "CMD_GET_QUN_NEW_MSG_CNT", DealGetQunNewMsgCntCmd},
    {555, "CMD_GET_QUN_MSG", DealGetQunMsgCmd},
    {557, "CMD_QUN_NOP", DealQunNopCmd},
    {561, "CMD_SET_QUN_OBJ", DealSetQunObjCmd},
    {563, "CMD_GET_QUN_OBJ_LIST", DealGetQunObjListCmd},
    {565, "CMD_GET_QUN_OBJ_DATA", DealGetQunObjDataCmd},
    {567, "CMD_DEL_QUN_OBJ", DealDelQunObjCmd},
    {571, "CMD_QUN_OBJ_UPLOAD_END", DealSetQunObjCmd},
    {575, "CMD_MOVE_QUN_OBJ", DealMoveQunObjCmd},
    {577, "CMD_SET_QUN_MEMBER_STA", DealSetQunMemberStaCmd},
    {579, "CMD_SET_QUN_STA_SHOW", DealSetQunStaShowCmd},
    {581, "CMD_GET_QUN_STA_SHOW", DealGetQunStaShowCmd},
    {583, "CMD_DEL_QUN_STA_SHOW", DealDelQunStaShowCmd},
    {585, "CMD_GET_QUN_STA", DealGetQunStaCmd},
    {621, "CMD_GET_USER_DEV_EVENT", DealGetUserDevEventCmd},
    {623, "CMD_DEL_USER_DEV_EVENT", DealDelUserDevEventCmd},
    {645, "CMD_GET_USER_CFG", DealGetUserCfgCmd},
    {647, "CMD_SET_USER_CFG", DealSetUserCfgCmd},
    {701, "CMD_COMP_LOGIN", DealUserLoginCmd},
    {717, "CMD_COMP_CHG_PWD", DealChangePasswordCmd},
    {721, "CMD_COMP_GET_USER", DealGetUsersCmd},
    {723, "CMD_COMP_SET_SRV_MSG_READ", DealSetMsgReadCmd},
    {725, "CMD_COMP_SEND_STA", DealSendStaCmd},
    {727, "CMD_COMP_SEND_STA_HISTORY", DealSendStaHistoryCmd},
    {729, "CMD_COMP_GET_HISTORY_FND_MSG", DealGetHistoryMsgCmd},
    {741, "CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM", DealSetAutoSyncTimeCmd},
    {743, "CMD_COMP_CLOUD_DATA_SET_DIR", DealShareLibStoreCmd},
    {745, "CMD_COMP_CLOUD_DATA_SET_OBJ", DealShareLibStoreCmd},
    {747, "CMD_COMP_CLOUD_DATA_GET_LIST", DealShareLibListCmd},
    {749, "CMD_COMP_CLOUD_DATA_GET_OBJ", DealShareLibReadCmd},
    {751, "CMD_COMP_CLOUD_DATA_DEL", DealShareLibDeleteCmd},
    {755, "CMD_COMP_CLOUD_DATA_UPLOAD_END", DealShareLibStoreCmd},
    {759, "CMD_COMP_GET_DS_LAYER", DealGetDsLayerCmd},
    {761, "CMD_COMP_GET_DS_LAYER_DATA", DealGetDsLayerDataCmd},
    {763, "CMD_COMP_PASTE_DS_DATA", DealShareLibPasteCmd},
    {777, "CMD_COMP_GET_FAVORITE_LIST", DealFavoriteListCmd},
    {783, "CMD_COMP_DEL_FAVORITE_ITEM", DealFavoriteDeleteCmd},
    {785, "CMD_COMP_GET_FAVORITE_ITEM", DealFavoriteExportCmd},
    {787, "CMD_COMP_SET_FAVORITE_PKG", DealFavoriteImportCmd},
    {789, "CMD_COMP_GET_FAVORITE_SIGN_THUMB", DealFavoriteThumbGetCmd},
    {791, "CMD_COMP_SET_FAVORITE_SIGN_THUMB", DealFavoriteThumbSetCmd},
    {793, "CMD_COMP_GET_FAVORITE_ATTA", DealFavoriteAttaGetCmd},
    {795, "CMD_COMP_SET_FAVORITE_ATTA", DealFavoriteAttaSetCmd},
    {797, "CMD_COMP_GET_FAVORITE_ATTA2", DealFavoriteAttaGetCmd},
    {805, "CMD_COMP_GET_QR_STA", DealQrStatusCmd},
    {807, "CMD_COMP_GET_QR_CT", DealQrTemplateCmd},
    {809, "CMD_COMP_GET_QR_DATA", DealQrDataCmd},
    {811, "CMD_COMP_GET_QR_DIR", DealQrAttachmentCmd},
    {813, "CMD_COMP_SET_QR_INFO", DealQrStepCmd},
    {815, "CMD_COMP_SET_QR_DATA", DealQrAttachCmd},
    {817, "CMD_COMP_SET_QR_STA", DealQrSetBackCmd},
    {819, "CMD_COMP_TEST_QR_RIGHT", DealQrRightCmd},
    {821, "CMD_COMP_GET_QR_OPT_LIST", DealQrOperableCmd},
    {831, "CMD_COMP_CLOUD_DATA_SEARCH", DealShareLibSearchCmd},
    {833, "CMD_COMP_CLOUD_DATA_GET_PARENT", DealShareLibAncestorsCmd},
    {835, "CMD_COMP_CLOUD_DATA_GET_CHILD_DIR", DealShareLibRightsCmd},
    {863, "CMD_COMP_GET_MODEL_NODE_DATA", DealGetModelNodeDataCmd},
    {865, "CMD_COMP_SET_MODEL_NODE", DealSetModelNodeCmd},
    {867, "CMD_COMP_GET_MODEL_NODE_LIST", DealGetModelNodeListCmd},
    {869, "CMD_COMP_DEL_MODEL_NODE", DealDelModelNodeCmd},
};

}  // namespace

std::span<const DbCommand> DbCommands() { return kDbCommands; }

namespace {
DbCommand* FindEntry(uint16_t id) {
  DbCommand* end = std::end(kDbCommands);
  DbCommand* it = std::lower_bound(std::begin(kDbCommands), end, id,
                                   [](const DbCommand& c, uint16_t v) { return c.id < v; });
  return it != end && it->id == id ? it : nullptr;
}
}  // namespace

const DbCommand* FindDbCommand(uint16_t id) { return FindEntry(id); }

DbCmdHandler SetDbCommandHandler(uint16_t id, DbCmdHandler handler) {
  DbCommand* entry = FindEntry(id);
  if (entry == nullptr) return nullptr;
  DbCmdHandler previous = entry->handler;
  entry->handler = handler;
  return previous;
}
