// Every command the database workers deal, one row each: who may send it,
// which area administrators, the length it must have, how a refusal shows,
// the session's step before the hand-over (none: handed over as it came)
// and the handler. The session's frame enforces a row before the command
// reaches the workers (server/session/command_row.h); a handler lives in
// the folder of its kind of data beside this file.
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
#include "database/commands/users/records.h"
#include "database/commands/users/user_cfg.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "server/admin/area_rights.h"
#include "server/session/command_table.h"
#include "server/session/ds_connect.h"

namespace {

using namespace command_rows;
using A = SessionAccess;
using R = RefusalArgs;

// Shared by commands 329, 331, 333 and 339, which ask kAreaDataRead of area administrators and at
// least 8 bytes of body. The text is the same for each, so a refusal that shows it does not tell
// which of the four was sent.
constexpr const char* kGetObj = "DsConnect::DealCmd,err,CMD_GET_OBJ_";
// Covers the five attachment commands 359 to 367, reading, writing and deleting alike, although
// the text names only the reading one. Commands 359 and 361 pass a second text beside it,
// kAttaDataLen; the three list commands take a body of any length and pass this one alone.
constexpr const char* kAttaData = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA";
// Third argument of Closes for 359 and 361, the two attachment data commands, whose body has a
// least length of 48. Its %d takes one int, while kAttaData before it has no conversion and goes
// with R::kNone, so a change to either text must keep its own arguments in step.
constexpr const char* kAttaDataLen = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA,len=%d";
// Serves reading, setting and deleting an attachment share (383, 385, 387). The text has no
// conversions and the three rows name no RefusalArgs, so a conversion added here would need a
// matching value in each of them.
constexpr const char* kAttaShare = "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_SHARE";
// Used by 393, which sets a share, and by 395, which deletes one, so the SET in the text does not
// prove that a share was being set. The lengths differ: 393 takes exactly 24 bytes, 395 at least
// 16.
constexpr const char* kSetUserObjShare = "DsConnect::DealCmd,err,CMD_SET_USER_OBJ_SHARE";
// For 399 and its group form 403, which both ask for more than 8 bytes: a body of just 8 is
// refused, while the listing command 397 accepts it and has a text of its own.
constexpr const char* kSetObjShareData = "DsConnect::DealCmd,err,CMD_SET_OBJ_SHARE_DATA";
// Shown for 31 and for 23 as well, so a refused CMD_GET_SRV_MSG reads like a refused send. Both
// rows take any length, so a short body is not what brings this text out, and the handlers get a
// length that the row has not bounded.
constexpr const char* kSendFndMsg = "DsConnect::DealCmd,err,CMD_SEND_FND_MSG";
// Nine share library commands use it: the six from 743 to 755, and 831, 833 and 835. Listing,
// reading and deleting show it too, in spite of the SET in the text. The paste command 763 has its
// own.
constexpr const char* kCloud = "DsConnect::DealCmd,err,CMD_COMP_CLOUD_DATA_SET_*";
// This text takes two values: %lld needs a 64-bit integer and %d an int, in that order. The seven
// rows that use it pass R::kZeroLen, which must go on supplying that pair; a text with other
// conversions needs another RefusalArgs value. Command 577 uses it too, though its name speaks of
// a member and not of an object.
constexpr const char* kQunObj = "DsConnect::DealCmd,CMD_QUN_OBJ_LIST err, %lld,%d";
// For the two commands it names, 449 and 721, whose rows are for clients. Administrators reach the
// same handlers through 125 and 127, whose rows give no refusal text.
constexpr const char* kUserGroup = "DsConnect::DealCmd,err,CMD_GET_USER_GROUP|CMD_COMP_GET_USER";
// Shared by 469 and 471, which also share the handler DealGetCommentTemplatesCmd. Neither the
// refusal nor the choice of handler tells the two apart, so any difference between their replies
// has to be made inside that handler.
constexpr const char* kTemplate = "DsConnect::DealCmd,err,CMD_GET_COMMENT_TEMPLATE";
// Ten qun commands between 537 and 585 use it, and clients as well as administrators may send
// them. The Admin rows in that range (541, 543, 547, 549) give no text, and the object commands
// use kQunObj instead.
constexpr const char* kQunOpt = "DsConnect::DealCmd,err,CMD_QUN_OPT";
// Nine favorites commands, 777 to 797, show it, for lists, packages, thumbnails and attachments
// alike, so it narrows a refusal down to favorites and no further. The administrators' own
// favorites commands, such as 227 to 239, give no text.
constexpr const char* kFavorite = "DsConnect::DealCmd,err,CMD_COMP_FAVORITE_OPT";
// Used by the five commands 813 to 821, which need A::kUser. The GET_QR_CT and GET_QR_DATA in the
// text belong to 807 and 809, whose rows ask for A::kLogin and use Drops() without a text, so this
// one is not given for them.
constexpr const char* kQr = "DsConnect::DealCmd,err,CMD_COMP_GET_QR_CT/DATA | CMD_COMP_SET_QR_INFO";
// Used with Drops, not Closes, by 621 and 623, which are for administrators and take exactly
// kDevEventQuerySize bytes. Reading and deleting show the same text, though it names only the
// reading.
constexpr const char* kDevEvent = "DsConnect::DealAdminCmd,CMD_GET_USER_DEV_EVENT err";

// Sorted by id, one row an id.
DbCommand kDbCommands[] = {
    {Both(23, "CMD_GET_SRV_MSG", kAreaUsers, A::kUser, kAnyLength, Closes(kSendFndMsg)), DealGetSrvMsgCmd},
    {Both(31, "CMD_SEND_FND_MSG", kAreaUsers, A::kUser, kAnyLength, Closes(kSendFndMsg)), DealSendMsgCmd},
    {Admin(57, "CMD_ADMIN_GET_DEV_BIND", kAllAreaAdmins, Exactly(kDevIdSize)), DealGetDevBindCmd},
    {Admin(72, "CMD_ADMIN_RUN_MAINTENANCE", kAllAreaAdmins), DealRunMaintenanceCmd},
    {Admin(95, "CMD_ADMIN_BIND_DEV", kAreaDataWrite, Exactly(kDevBindRecSize)), DealBindDevCmd},
    {Admin(99, "CMD_ADMIN_GET_USER_INFO", kSystemAdminOnly).Via(&DsConnect::PostUsersRead), DealGetUserInfoCmd},
    {Admin(125, "CMD_ADMIN_GET_USER_GROUP", kAllAreaAdmins).Via(&DsConnect::PostUsersRead), DealGetGroupsCmd},
    {Admin(127, "CMD_ADMIN_GET_USER", kAllAreaAdmins).Via(&DsConnect::PostUsersRead), DealGetUsersCmd},
    {Admin(129, "CMD_ADMIN_SET_USER_GROUP", kAreaUsersWrite, AtLeast(kGroupRecSize)), DealSetGroupCmd},
    {Admin(131, "CMD_ADMIN_SET_USER", kAreaUsersWrite, AtLeast(kUserRecordSize)), DealSetUserCmd},
    {Admin(133, "CMD_ADMIN_DEL_USER_GROUP", kAreaUsersWrite, AtLeast(4)), DealDeleteGroupsCmd},
    {Admin(135, "CMD_ADMIN_DEL_USER", kAreaUsersWrite, AtLeast(4)), DealDeleteUsersCmd},
    {Admin(137, "CMD_ADMIN_GET_USER_LOGIN_LIMIT", kAreaUsers | kAreaDataRead, AtLeast(4)),
     DealGetLoginLimitCmd},
    {Admin(139, "CMD_ADMIN_GET_USER_STA_SET", kAreaDataRead, AtLeast(4)), DealGetUserStaSetCmd},
    {Admin(141, "CMD_ADMIN_SET_USER_STA", kAreaDataWrite, Exactly(kUserStaSetSize)), DealSetUserStaCmd},
    {Admin(143, "CMD_ADMIN_GET_USER_STA_SET2", kAreaDataRead), DealGetUserStaSetCmd},
    {Admin(145, "CMD_ADMIN_GET_USER_STA", kAreaDataRead, Exactly(kLatestHeadSize)), DealGetUserStaCmd},
    {Admin(147, "CMD_ADMIN_GET_USER_HISTORY_STA", kAreaDataRead, Exactly(kHistoryHeadSize)), DealGetUserHistoryStaCmd},
    {Admin(149, "CMD_ADMIN_ACT_AS_USER", kAreaDataRead).Via(&DsConnect::DealActAsUser), DealActAsUserCmd},
    {Admin(165, "CMD_ADMIN_GET_UNREAD_MSG_CNT", kAllAreaAdmins), DealGetUnreadCountsCmd},
    {Admin(167, "CMD_ADMIN_SET_MSG_READ", kAllAreaAdmins), DealSetSenderReadCmd},
    {Admin(171, "CMD_ADMIN_GET_USER_DETAIL", kAreaUsers, AtLeast(4)), DealGetUserDetailCmd},
    {Admin(173, "CMD_ADMIN_SET_USER_DETAIL", kAreaUsersWrite, AtLeast(kUserDetailSize)), DealSetUserDetailCmd},
    {Admin(175, "CMD_ADMIN_TEST_DB_SPEED", kSystemAdminOnly), DealDbSpeedTestCmd},
    {Admin(177, "CMD_ADMIN_GET_DS_LAYER_LIST", kSystemAdminOnly), DealDsLayerListCmd},
    {Admin(179, "CMD_ADMIN_GET_DS_LAYER_DATA", kSystemAdminOnly), DealDsLayerDataCmd},
    {Admin(181, "CMD_ADMIN_SET_DS_LAYER", kSystemAdminOnly), DealSetDsLayerCmd},
    {Admin(183, "CMD_ADMIN_DEL_DS_LAYER", kSystemAdminOnly), DealDelDsLayerCmd},
    {Internal(187, "CMD_ADMIN_AREA_LOGIN"), DealAreaAdminLoginCmd},
    {Admin(189, "CMD_ADMIN_GET_AREA_ADMIN", kSystemAdminOnly), DealGetAreaAdminsCmd},
    {Admin(191, "CMD_ADMIN_SET_AREA_ADMIN", kSystemAdminOnly, Exactly(kAreaAdminRecSize)), DealSetAreaAdminCmd},
    {Admin(193, "CMD_ADMIN_DEL_AREA_ADMIN", kSystemAdminOnly), DealDeleteAreaAdminsCmd},
    {Admin(195, "CMD_ADMIN_GET_SHARE_LIB_DIR", kSystemAdminOnly), DealShareLibDirCmd},
    {Admin(197, "CMD_ADMIN_CHG_AREA_ADMIN_PWD", kAllAreaAdmins, AtLeast(16)), DealAreaAdminPasswordCmd},
    {Admin(205, "CMD_ADMIN_MYSQL_DB_UPGRADE", kSystemAdminOnly).Via(&DsConnect::DealDbUpgrade),
     DealDbUpgradeCmd},
    {Admin(207, "CMD_ADMIN_GET_CHECKIN_POINT", kAreaDataRead), DealGetCheckinPointCmd},
    {Admin(209, "CMD_ADMIN_SET_CHECKIN_POINT", kAreaDataWrite), DealSetCheckinPointCmd},
    {Admin(211, "CMD_ADMIN_DEL_CHECKIN_POINT", kAreaDataWrite), DealDelCheckinPointCmd},
    {Admin(213, "CMD_ADMIN_GET_CHECKIN_RELATE", kAreaDataRead), DealGetCheckinRelateCmd},
    {Admin(215, "CMD_ADMIN_SET_CHECKIN_RELATE", kAreaDataWrite), DealSetCheckinRelateCmd},
    {Admin(217, "CMD_ADMIN_DEL_CHECKIN_RELATE", kAreaDataWrite), DealDelCheckinRelateCmd},
    {Admin(219, "CMD_ADMIN_GET_CHECKIN_EVENT", kAreaDataRead), DealGetCheckinEventCmd},
    {Admin(221, "CMD_ADMIN_DEL_CHECKIN_EVENT", kAreaDataWrite), DealDelCheckinEventCmd},
    {Admin(223, "CMD_ADMIN_GET_ADMIN_CFG", kAllAreaAdmins), DealGetAdminCfgCmd},
    {Admin(225, "CMD_ADMIN_SET_ADMIN_CFG", kAllAreaAdmins), DealSetAdminCfgCmd},
    {Admin(227, "CMD_ADMIN_GET_FAVORITE_LIST", kAreaFavoritesRead), DealFavoriteListCmd},
    {Admin(229, "CMD_ADMIN_GET_FAVORITE_RIGHT", kAreaFavoritesRead), DealFavoriteGetRightsCmd},
    {Admin(231, "CMD_ADMIN_SET_FAVORITE_RIGHT", kAreaFavoritesWrite), DealFavoriteSetRightsCmd},
    {Admin(233, "CMD_ADMIN_DEL_FAVORITE_ITEM", kAreaFavoritesWrite), DealFavoriteDeleteCmd},
    {Admin(235, "CMD_ADMIN_GET_FAVORITE_ITEM", kAreaFavoritesRead), DealFavoriteExportCmd},
    {Admin(237, "CMD_ADMIN_SET_FAVORITE_PKG", kAreaFavoritesWrite), DealFavoriteImportCmd},
    {Admin(239, "CMD_ADMIN_SET_FAVORITE_OWNER", kAreaFavoritesWrite), DealFavoriteSetOwnerCmd},
    {Admin(251, "CMD_ADMIN_GET_DEV_LIST", kAllAreaAdmins), DealGetDevListCmd},
    {Admin(257, "CMD_ADMIN_SET_USER_DEV_BIND", kSystemAdminOnly, Exactly(kDevBindRecSize)), DealSetUserDevBindCmd},
    {Both(263, "CMD_GET_FND_EXT_MSG", kAreaUsers, A::kUser, Exactly(kExtRequestSize),
         Closes("DsConnect::DealCmd,err,CMD_GET_FND_EXT_MSG")), DealGetExtMsgCmd},
    {Admin(271, "CMD_ADMIN_SET_FAVORITE_RIGHT_BATCH", kAreaFavoritesWrite), DealFavoriteBatchRightsCmd},
    {Admin(273, "CMD_ADMIN_GET_FAVORITE_BAK", kAreaFavoritesRead, Exactly(32)), DealFavoriteHistoryCmd},
    {Admin(275, "CMD_ADMIN_RESTORE_FAVORITE_BAK", kAreaFavoritesWrite, Exactly(32)), DealFavoriteRestoreCmd},
    {Admin(277, "CMD_ADMIN_MOVE_FAVORITE_ITEM", kAreaFavoritesWrite, AtLeast(32)), DealFavoriteMoveCmd},
    {Admin(279, "CMD_ADMIN_GET_QR_LIST", kAllAreaAdmins), DealQrListCmd},
    {Admin(281, "CMD_ADMIN_ADD_QR", kAllAreaAdmins), DealQrAddCmd},
    {Admin(283, "CMD_ADMIN_SET_QR", kAllAreaAdmins), DealQrSetCmd},
    {Admin(285, "CMD_ADMIN_DEL_QR", kAllAreaAdmins), DealQrDeleteCmd},
    {Admin(287, "CMD_ADMIN_GET_QR_OPT_LOG", kAllAreaAdmins), DealQrOptLogCmd},
    {Admin(289, "CMD_ADMIN_GET_QR_OPT_DATA", kAllAreaAdmins), DealQrOptDataCmd},
    {Admin(291, "CMD_ADMIN_GET_QR_IN_AREA", kAllAreaAdmins), DealQrInAreaCmd},
    {Admin(293, "CMD_ADMIN_IMPORT_QR", kAllAreaAdmins), DealQrAddCmd},
    {Admin(295, "CMD_ADMIN_GET_USER_ROOT_GROUP", kAreaUsers, AtLeast(8)), DealGetRootGroupsCmd},
    {Admin(297, "CMD_ADMIN_SET_USER_ROOT_GROUP", kAreaUsersWrite), DealSetRootGroupsCmd},
    {Admin(299, "CMD_ADMIN_GET_CHECKIN_AREA", kAreaDataRead), DealGetCheckinAreaCmd},
    {Admin(301, "CMD_ADMIN_GET_CHECKIN_SHOW", kAllAreaAdmins), DealGetCheckinShowCmd},
    {Admin(303, "CMD_ADMIN_SET_CHECKIN_FLAG", kAreaDataWrite), DealSetCheckinFlagCmd},
    {Admin(305, "CMD_ADMIN_RESET_CHECKIN_RELATE", kAreaDataWrite), DealResetCheckinRelateCmd},
    {Admin(307, "CMD_ADMIN_GET_USER_COMMENT", kAllAreaAdmins).Via(&DsConnect::PostUsersRead),
     DealGetCommentsCmd},
    {Admin(309, "CMD_ADMIN_SET_USER_COMMENT", kAreaUsersWrite, AtLeast(kUserCommentHead)), DealSetCommentCmd},
    {Admin(311, "CMD_ADMIN_GET_ATTA_DB_STAT", kSystemAdminOnly), DealGetAttaDbStatCmd},
    {Admin(313, "CMD_ADMIN_SET_ATTA_DB_SETTING", kSystemAdminOnly), DealSetAttaDbSettingCmd},
    {Admin(317, "CMD_ADMIN_CONVERT_ATTA_DB", kSystemAdminOnly), DealConvertAttaDbCmd},
    {Admin(321, "CMD_ADMIN_SET_AUTH_FROM_SRV", kSystemAdminOnly), DealSetAuthFromServerCmd},
    {Both(329, "CMD_GET_OBJ_GROUP_INFO", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
     DealGetObjGroupInfoCmd},
    {Both(331, "CMD_GET_OBJ_GROUP_DATA", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
     DealGetObjGroupDataCmd},
    {Both(333, "CMD_GET_OBJ_DATA", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)), DealGetObjDataCmd},
    {Both(335, "CMD_SET_OBJ_GROUP_DATA", kAreaDataWrite, A::kUser, AtLeast(kFolderRecordSize),
         Closes("DsConnect::DealCmd,err,CMD_SET_OBJ_GROUP_DATA")), DealSetObjGroupDataCmd},
    {Both(337, "CMD_SET_OBJ_DATA", kAreaDataWrite, A::kUser, MoreThan(132),
         Closes("CConnection::DealCmd,err,CMD_SET_OBJ_DATA")), DealSetObjDataCmd},
    {Both(339, "CMD_RECALC_OBJ_GROUP", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
     DealRecalcObjGroupCmd},
    {Both(341, "CMD_GET_OBJ_DATA_HDR_LIST", kAreaDataRead, A::kUser, AtLeast(32),
         Closes("DsConnect::DealCmd,err,CMD_GET_OBJ_DATA_HDR_LIST")), DealGetObjDataHdrListCmd},
    {Both(343, "CMD_DEL_OBJ", kAreaDataWrite, A::kUser, AtLeast(24),
         Closes("DsConnect::DealCmd,err,CMD_DEL_OBJ")), DealDelObjCmd},
    {Both(347, "CMD_GET_SRV_OBJ_LIMIT", kAreaDataRead, A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_GET_SRV_OBJ_LIMIT")), DealGetSrvObjLimitCmd},
    {Admin(353, "CMD_ADMIN_DEL_FAVORITE_BAK", kAreaFavoritesWrite, Exactly(32))
         .Via(&DsConnect::PostFavoHistoryPurge), DealFavoritePurgeCmd},
    {Both(359, "CMD_GET_OBJ_ATTA_DATA", kAreaDataRead, A::kUser, AtLeast(48),
         Closes(kAttaData, R::kNone, kAttaDataLen)), DealGetObjAttaDataCmd},
    {Both(361, "CMD_SET_OBJ_ATTA_DATA", kAreaDataWrite, A::kUser, AtLeast(48),
         Closes(kAttaData, R::kNone, kAttaDataLen)), DealSetObjAttaDataCmd},
    {Both(363, "CMD_GET_OBJ_ATTA_LIST", kAreaDataRead, A::kUser, kAnyLength, Closes(kAttaData)),
     DealGetObjAttaListCmd},
    {Both(365, "CMD_SET_OBJ_ATTA_LIST", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaData)),
     DealSetObjAttaListCmd},
    {Both(367, "CMD_DEL_OBJ_ATTA_LIST", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaData)),
     DealDelObjAttaListCmd},
    {Both(383, "CMD_GET_OBJ_ATTA_SHARE", kAreaDataRead, A::kUser, kAnyLength, Closes(kAttaShare)),
     DealGetObjAttaShareCmd},
    {Both(385, "CMD_SET_OBJ_ATTA_SHARE", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaShare)),
     DealSetObjAttaShareCmd},
    {Both(387, "CMD_DEL_OBJ_ATTA_SHARE", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaShare)),
     DealDelObjAttaShareCmd},
    {Both(391, "CMD_GET_USER_OBJ_SHARE", kAreaDataRead, A::kUser, Exactly(16),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_OBJ_SHARE")), DealGetUserObjShareCmd},
    {Both(393, "CMD_SET_USER_OBJ_SHARE", kAreaDataWrite, A::kUser, Exactly(24), Closes(kSetUserObjShare)),
     DealSetUserObjShareCmd},
    {Both(395, "CMD_DEL_USER_OBJ_SHARE", kAreaDataWrite, A::kUser, AtLeast(16), Closes(kSetUserObjShare)),
     DealDelUserObjShareCmd},
    {Both(397, "CMD_GET_OBJ_SHARE_LIST", kAreaDataRead, A::kUser, AtLeast(8),
         Closes("DsConnect::DealCmd,err,CMD_GET_OBJ_SHARE_LIST")), DealGetObjShareListCmd},
    {Both(399, "CMD_SET_OBJ_SHARE_DATA", kAreaDataWrite, A::kUser, MoreThan(8), Closes(kSetObjShareData)),
     DealSetObjShareDataCmd},
    {Both(403, "CMD_SET_OBJ_SHARE_GROUP", kAreaDataWrite, A::kUser, MoreThan(8), Closes(kSetObjShareData)),
     DealSetObjShareGroupCmd},
    {Both(405, "CMD_GET_USER_OBJ_PATH", kAreaDataRead, A::kUser, Exactly(16),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_OBJ_PATH")), DealGetUserObjPathCmd},
    {Client(449, "CMD_GET_USER_GROUP", A::kUser, kAnyLength, Closes(kUserGroup)), DealGetGroupsCmd},
    {Both(469, "CMD_GET_COMMENT_TEMPLATE", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kTemplate)),
     DealGetCommentTemplatesCmd},
    {Both(471, "CMD_GET_COMMENT_TEMPLATE_DATA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kTemplate)),
     DealGetCommentTemplatesCmd},
    {Admin(473, "CMD_ADMIN_SET_COMMENT_TEMPLATE", kSystemAdminOnly), DealSetCommentTemplateCmd},
    {Admin(475, "CMD_ADMIN_DEL_COMMENT_TEMPLATE", kSystemAdminOnly), DealDeleteCommentTemplatesCmd},
    {Admin(505, "CMD_SEND_USER_DEV_CMD", kSystemAdminOnly, Exactly(kDevCmdRecSize),
         Drops("DsConnect::DealAdminCmd,CMD_SEND_USER_DEV_CMD err")), DealSendUserDevCmd},
    {Both(537, "CMD_GET_USER_QUN", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)), DealGetUserQunCmd},
    {Admin(541, "CMD_SET_USER_QUN", kAreaUsersWrite), DealSetUserQunCmd},
    {Admin(543, "CMD_DEL_USER_QUN", kAreaUsersWrite), DealDelUserQunCmd},
    {Both(545, "CMD_GET_QUN_MEMBER", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealGetQunMemberCmd},
    {Admin(547, "CMD_ADD_QUN_MEMBER", kAreaUsersWrite), DealAddQunMemberCmd},
    {Admin(549, "CMD_DEL_QUN_MEMBER", kAreaUsersWrite), DealDelQunMemberCmd},
    {Both(551, "CMD_SET_QUN_MEMBER", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealSetQunMemberCmd},
    {Both(553, "CMD_GET_QUN_NEW_MSG_CNT", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealGetQunNewMsgCntCmd},
    {Both(555, "CMD_GET_QUN_MSG", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)), DealGetQunMsgCmd},
    {Both(557, "CMD_QUN_NOP", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)), DealQunNopCmd},
    {Both(561, "CMD_SET_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
         .Via(&DsConnect::PostAfterDeletingQunTransfer), DealSetQunObjCmd},
    {Both(563, "CMD_GET_QUN_OBJ_LIST", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
     DealGetQunObjListCmd},
    {Both(565, "CMD_GET_QUN_OBJ_DATA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
     DealGetQunObjDataCmd},
    {Both(567, "CMD_DEL_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
     DealDelQunObjCmd},
    {Both(571, "CMD_QUN_OBJ_UPLOAD_END", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
         .Via(&DsConnect::DealQunUploadFinish), DealSetQunObjCmd},
    {Both(575, "CMD_MOVE_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
     DealMoveQunObjCmd},
    {Both(577, "CMD_SET_QUN_MEMBER_STA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
     DealSetQunMemberStaCmd},
    {Both(579, "CMD_SET_QUN_STA_SHOW", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealSetQunStaShowCmd},
    {Both(581, "CMD_GET_QUN_STA_SHOW", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealGetQunStaShowCmd},
    {Both(583, "CMD_DEL_QUN_STA_SHOW", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
     DealDelQunStaShowCmd},
    {Both(585, "CMD_GET_QUN_STA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)), DealGetQunStaCmd},
    {Admin(621, "CMD_GET_USER_DEV_EVENT", kAreaDataRead, Exactly(kDevEventQuerySize), Drops(kDevEvent)),
     DealGetUserDevEventCmd},
    {Admin(623, "CMD_DEL_USER_DEV_EVENT", kAreaDataWrite, Exactly(kDevEventQuerySize), Drops(kDevEvent)),
     DealDelUserDevEventCmd},
    {Both(645, "CMD_GET_USER_CFG", kSystemAdminOnly, A::kUser, Exactly(kUserCfgHeaderSize),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_CFG,len=%d", R::kLen)), DealGetUserCfgCmd},
    {Both(647, "CMD_SET_USER_CFG", kSystemAdminOnly, A::kUser, AtLeast(kUserCfgHeaderSize),
         Closes("DsConnect::DealCmd,CMD_SET_USER_CFG err, %lld,%d", R::kUserIdLen)), DealSetUserCfgCmd},
    {Internal(701, "CMD_COMP_LOGIN"), DealUserLoginCmd},
    {Client(717, "CMD_COMP_CHG_PWD", A::kUser, AtLeast(16),
         Closes("DsConnect::DealCmd,CMD_COMP_CHG_PWD, pmh->nMsgLen=%d, myid=%lld", R::kLenUserId)),
     DealChangePasswordCmd},
    {Client(721, "CMD_COMP_GET_USER", A::kUser, kAnyLength, Closes(kUserGroup)), DealGetUsersCmd},
    {Both(723, "CMD_COMP_SET_SRV_MSG_READ", kAreaUsers, A::kUser, Exactly(8),
         Closes("DsConnect::DealCmd,err,CMD_COMP_SET_SRV_MSG_READ")), DealSetMsgReadCmd},
    {Client(725, "CMD_COMP_SEND_STA", A::kUser, Exactly(kUserStaRecSize),
            Closes("DsConnect::DealCmd,err,CMD_COMP_SEND_STA")),
     DealSendStaCmd},
    {Client(727, "CMD_COMP_SEND_STA_HISTORY", A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_COMP_SEND_STA_HISTORY")), DealSendStaHistoryCmd},
    {Both(729, "CMD_COMP_GET_HISTORY_FND_MSG", kAreaUsers, A::kUser, Exactly(56),
         Closes("DsConnect::DealCmd,err,CMD_COMP_GET_HISTORY_FND_MSG")), DealGetHistoryMsgCmd},
    {Client(741, "CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM", A::kUser, Exactly(8),
         Closes("DsConnect::DealCmd,err,CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM")), DealSetAutoSyncTimeCmd},
    {Both(743, "CMD_COMP_CLOUD_DATA_SET_DIR", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
         .Via(&DsConnect::PostAfterDeletingCloudTransfer), DealShareLibStoreCmd},
    {Both(745, "CMD_COMP_CLOUD_DATA_SET_OBJ", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
         .Via(&DsConnect::PostAfterDeletingCloudTransfer), DealShareLibStoreCmd},
    {Both(747, "CMD_COMP_CLOUD_DATA_GET_LIST", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud)),
     DealShareLibListCmd},
    {Both(749, "CMD_COMP_CLOUD_DATA_GET_OBJ", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud)),
     DealShareLibReadCmd},
    {Both(751, "CMD_COMP_CLOUD_DATA_DEL", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud)),
     DealShareLibDeleteCmd},
    {Both(755, "CMD_COMP_CLOUD_DATA_UPLOAD_END", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
         .Via(&DsConnect::DealCloudUploadFinish), DealShareLibStoreCmd},
    {Both(759, "CMD_COMP_GET_DS_LAYER", kSystemAdminOnly, A::kShareLayer, kAnyLength, Drops()),
     DealGetDsLayerCmd},
    {Both(761, "CMD_COMP_GET_DS_LAYER_DATA", kSystemAdminOnly, A::kShareLayer, kAnyLength, Drops()),
     DealGetDsLayerDataCmd},
    {Both(763, "CMD_COMP_PASTE_DS_DATA", kAreaShareLibWrite, A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_COMP_PASTE_DS_DATA")), DealShareLibPasteCmd},
    {Both(777, "CMD_COMP_GET_FAVORITE_LIST", kAreaFavoritesRead, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteListCmd},
    {Both(783, "CMD_COMP_DEL_FAVORITE_ITEM", kAreaFavoritesWrite, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteDeleteCmd},
    {Both(785, "CMD_COMP_GET_FAVORITE_ITEM", kAreaFavoritesRead, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteExportCmd},
    {Both(787, "CMD_COMP_SET_FAVORITE_PKG", kAreaFavoritesWrite, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteImportCmd},
    {Both(789, "CMD_COMP_GET_FAVORITE_SIGN_THUMB", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteThumbGetCmd},
    {Both(791, "CMD_COMP_SET_FAVORITE_SIGN_THUMB", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteThumbSetCmd},
    {Both(793, "CMD_COMP_GET_FAVORITE_ATTA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteAttaGetCmd},
    {Both(795, "CMD_COMP_SET_FAVORITE_ATTA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteAttaSetCmd},
    {Both(797, "CMD_COMP_GET_FAVORITE_ATTA2", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
     DealFavoriteAttaGetCmd},
    {Client(805, "CMD_COMP_GET_QR_STA", A::kLogin, kAnyLength, Drops()), DealQrStatusCmd},
    {Client(807, "CMD_COMP_GET_QR_CT", A::kLogin, kAnyLength, Drops()), DealQrTemplateCmd},
    {Client(809, "CMD_COMP_GET_QR_DATA", A::kLogin, kAnyLength, Drops()), DealQrDataCmd},
    {Client(811, "CMD_COMP_GET_QR_DIR", A::kLogin, kAnyLength, Drops()), DealQrAttachmentCmd},
    {Client(813, "CMD_COMP_SET_QR_INFO", A::kUser, kAnyLength, Closes(kQr)), DealQrStepCmd},
    {Client(815, "CMD_COMP_SET_QR_DATA", A::kUser, kAnyLength, Closes(kQr)), DealQrAttachCmd},
    {Client(817, "CMD_COMP_SET_QR_STA", A::kUser, kAnyLength, Closes(kQr)), DealQrSetBackCmd},
    {Client(819, "CMD_COMP_TEST_QR_RIGHT", A::kUser, kAnyLength, Closes(kQr)), DealQrRightCmd},
    {Client(821, "CMD_COMP_GET_QR_OPT_LIST", A::kUser, kAnyLength, Closes(kQr)), DealQrOperableCmd},
// The shared library's search, ancestors and rights changes: of area administrators, none.
    {Both(831, "CMD_COMP_CLOUD_DATA_SEARCH", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud)),
     DealShareLibSearchCmd},
    {Both(833, "CMD_COMP_CLOUD_DATA_GET_PARENT", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud)),
     DealShareLibAncestorsCmd},
    {Both(835, "CMD_COMP_CLOUD_DATA_GET_CHILD_DIR", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud))
         .Via(&DsConnect::PostAfterDeletingCloudTransfer), DealShareLibRightsCmd},
    {Internal(863, "CMD_COMP_GET_MODEL_NODE_DATA"), DealGetModelNodeDataCmd},
    {Internal(865, "CMD_COMP_SET_MODEL_NODE"), DealSetModelNodeCmd},
    {Internal(867, "CMD_COMP_GET_MODEL_NODE_LIST"), DealGetModelNodeListCmd},
    {Internal(869, "CMD_COMP_DEL_MODEL_NODE"), DealDelModelNodeCmd},
};

}  // namespace

// A view of the whole table in ascending order of id. The table lives as long as the program, so
// the span does not dangle. Callers cannot write through it, but they see the table itself and not
// a copy: after SetDbCommandHandler has changed a row, a span taken earlier shows the new handler.
std::span<const DbCommand> DbCommands() { return kDbCommands; }

namespace {
// The one search that the lookups and the setter below share. It returns a pointer that can be
// written through, because SetDbCommandHandler changes the row in place; FindDbCommand and
// FindDbCommandRow hand it on as const. It is nullptr for an id without a row.
DbCommand* FindEntry(uint16_t id) {
  // One past the last row: both the limit of the search and its answer when every id in the table
  // is lower than the one asked for, such as 870 after the last row, 869.
  DbCommand* end = std::end(kDbCommands);
  // A binary search for the first row whose id is not lower than the wanted one. It relies on the
  // rows standing in ascending order: a new row put in the wrong place can make itself or its
  // neighbours impossible to find, though the table still compiles.
  DbCommand* it = std::lower_bound(std::begin(kDbCommands), end, id,
                                   [](const DbCommand& c, uint16_t v) { return c.id < v; });
  // The search stops at the next higher id when the wanted one is missing: 24 lands on the row of
  // 31, and the comparison turns that into nullptr. The test against end has to come first, since
  // that position holds no row to read. Were an id entered twice, the first of the two rows would
  // be the one found.
  return it != end && it->id == id ? it : nullptr;
}
}  // namespace

// Looks up by id alone and does not ask who is sending; FindDbCommandRow is the lookup that checks
// the sender. The result is the complete entry with its handler, or nullptr for an unknown id, so
// callers test it before use.
const DbCommand* FindDbCommand(uint16_t id) { return FindEntry(id); }

// Swaps the handler of one command and returns the one it replaces, so that a caller can put it
// back with a second call. Just the row of this id changes: DealQrAddCmd stands in the rows of
// both 281 and 293, and replacing it for 281 leaves 293 as it was. No lock is taken here, so the
// swap belongs at a time when no other thread is using the row.
DbCmdHandler SetDbCommandHandler(uint16_t id, DbCmdHandler handler) {
  DbCommand* entry = FindEntry(id);
  // An unknown id adds no row and changes nothing. The nullptr cannot be mistaken for a replaced
  // handler as long as the rows have one, as they do at the start.
  if (entry == nullptr) return nullptr;
  // Read before the next line overwrites it. The table keeps no other copy, so a caller who means
  // to restore the row must hold on to the result.
  DbCmdHandler previous = entry->handler;
  // Who may send the command, its length, its refusal and its step before the hand-over stay as
  // the row gives them, so a new handler must accept the same lengths as the old one.
  entry->handler = handler;
  return previous;
}

// The lookup that InstallDbCommands gives to the sessions. Here nullptr has two meanings, no such
// command (719, for one) and a command not open to this door, and the caller cannot tell which.
const CommandRow* FindDbCommandRow(uint16_t id, Senders door) {
  const DbCommand* command = FindEntry(id);
  // The null test guards the read of senders and must stay in front. The entry is returned as its
  // CommandRow part, which carries what a session enforces; the handler is reached through
  // FindDbCommand instead.
  return command != nullptr && SentBy(command->senders, door) ? command : nullptr;
}

// Connects the table to the session layer, which gets a function to ask and so need not name the
// table. It has to run before the first session looks up a database command, as nothing else here
// registers the lookup. A second call hands over the same function again.
void InstallDbCommands() { SetUpperCommandFinder(FindDbCommandRow); }
