// Every command a session may send, one row each: who may send it, which
// area administrators, the length it must have, how a refusal shows and the
// step that deals it (none: it goes to the database workers). A command id
// stands twice only where clients and administrators mean different things
// by it. The session's frame (DsConnect::DealCommand) enforces a row before
// its step runs.
#include "server/session/command_table.h"

#include <algorithm>
#include <array>

#include "server/admin/area_rights.h"
#include "server/session/ds_connect.h"

namespace {

using namespace command_rows;
using A = SessionAccess;
using R = RefusalArgs;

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
constexpr const char* kRemoteProxy = "DsConnect::DealCmd,err,CMD_ADMIN_REMOTE_PROXY";
// A map request is refused without an answer and the session goes on; a
// short one is logged.
constexpr Refusal kMapRefusal{false, nullptr, R::kNone, "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=%d"};

// Sorted by id, a client row before an administrator row of the same id
// (checked by a test).
constexpr std::array kRows = {
    Both(23, "CMD_GET_SRV_MSG", kAreaUsers, A::kUser, kAnyLength, Closes(kSendFndMsg)),
    Both(31, "CMD_SEND_FND_MSG", kAreaUsers, A::kUser, kAnyLength, Closes(kSendFndMsg)),
    Admin(57, "CMD_ADMIN_GET_DEV_BIND", kAllAreaAdmins, Exactly(8)),
    Admin(72, "CMD_ADMIN_RUN_MAINTENANCE", kAllAreaAdmins),
    Admin(95, "CMD_ADMIN_BIND_DEV", kAreaDataWrite, Exactly(112)),
    Admin(99, "CMD_ADMIN_GET_USER_INFO", kSystemAdminOnly).Via(&DsConnect::PostUsersRead),
    Admin(101, "CMD_ADMIN_GET_SRV_CFG", kAllAreaAdmins).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(103, "CMD_ADMIN_SET_MAP_SERVICE", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(105, "CMD_ADMIN_SET_MYSQL", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(107, "CMD_ADMIN_SET_LOGIN_INFO", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(121, "CMD_ADMIN_GET_CONNECTION_ADMINS", kAreaNotifyAdmins).Via(&DsConnect::DealAdminListCmd),
    Admin(123, "CMD_ADMIN_GET_CONNECTION_USERS", kAreaUsers | kAreaDataRead | kAreaNotifyUsers)
        .Via(&DsConnect::DealAdminListCmd),
    Admin(125, "CMD_ADMIN_GET_USER_GROUP", kAllAreaAdmins).Via(&DsConnect::PostUsersRead),
    Admin(127, "CMD_ADMIN_GET_USER", kAllAreaAdmins).Via(&DsConnect::PostUsersRead),
    Admin(129, "CMD_ADMIN_SET_USER_GROUP", kAreaUsersWrite, AtLeast(80)),
    Admin(131, "CMD_ADMIN_SET_USER", kAreaUsersWrite, AtLeast(128)),
    Admin(133, "CMD_ADMIN_DEL_USER_GROUP", kAreaUsersWrite, AtLeast(4)),
    Admin(135, "CMD_ADMIN_DEL_USER", kAreaUsersWrite, AtLeast(4)),
    Admin(137, "CMD_ADMIN_GET_USER_LOGIN_LIMIT", kAreaUsers | kAreaDataRead, AtLeast(4)),
    Admin(139, "CMD_ADMIN_GET_USER_STA_SET", kAreaDataRead, AtLeast(4)),
    Admin(141, "CMD_ADMIN_SET_USER_STA", kAreaDataWrite, Exactly(84)),
    Admin(143, "CMD_ADMIN_GET_USER_STA_SET2", kAreaDataRead),
    Admin(145, "CMD_ADMIN_GET_USER_STA", kAreaDataRead, Exactly(16)),
    Admin(147, "CMD_ADMIN_GET_USER_HISTORY_STA", kAreaDataRead, Exactly(32)),
    Admin(149, "CMD_ADMIN_ACT_AS_USER", kAreaDataRead).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(151, "CMD_ADMIN_GET_SRV_LOG", kSystemAdminOnly).Via(&DsConnect::DealAdminLogCmd),
    Admin(153, "CMD_ADMIN_SEND_MAP_STA", kAreaNotifyUsers | kAreaNotifyAdmins)
        .Via(&DsConnect::DealAdminNoticeCmd),
    Admin(154, "CMD_ADMIN_SEND_OBJ", kAreaNotifyUsers | kAreaNotifyAdmins).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(155, "CMD_ADMIN_SEND_DATA", kAreaNotifyUsers | kAreaNotifyAdmins).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(157, "CMD_ADMIN_UPGRADE_DATA", kSystemAdminOnly).Via(&DsConnect::DealAdminUpgradeCmd),
    Admin(159, "CMD_ADMIN_UPGRADE_END", kSystemAdminOnly).Via(&DsConnect::DealAdminUpgradeCmd),
    Admin(161, "CMD_ADMIN_SEND_SIGNAL", kAreaNotifyUsers).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(165, "CMD_ADMIN_GET_UNREAD_MSG_CNT", kAllAreaAdmins),
    Admin(167, "CMD_ADMIN_SET_MSG_READ", kAllAreaAdmins),
    Admin(171, "CMD_ADMIN_GET_USER_DETAIL", kAreaUsers),
    Admin(173, "CMD_ADMIN_SET_USER_DETAIL", kAreaUsersWrite),
    Admin(175, "CMD_ADMIN_TEST_DB_SPEED", kSystemAdminOnly),
    Admin(177, "CMD_ADMIN_GET_DS_LAYER_LIST", kSystemAdminOnly),
    Admin(179, "CMD_ADMIN_GET_DS_LAYER_DATA", kSystemAdminOnly),
    Admin(181, "CMD_ADMIN_SET_DS_LAYER", kSystemAdminOnly),
    Admin(183, "CMD_ADMIN_DEL_DS_LAYER", kSystemAdminOnly),
    Admin(185, "CMD_ADMIN_SET_SHARE_LAYER", kSystemAdminOnly).Via(&DsConnect::DealShareLayerSet),
    Admin(189, "CMD_ADMIN_GET_AREA_ADMIN", kSystemAdminOnly),
    Admin(191, "CMD_ADMIN_SET_AREA_ADMIN", kSystemAdminOnly),
    Admin(193, "CMD_ADMIN_DEL_AREA_ADMIN", kSystemAdminOnly),
    Admin(195, "CMD_ADMIN_GET_SHARE_LIB_DIR", kSystemAdminOnly),
    Admin(197, "CMD_ADMIN_CHG_AREA_ADMIN_PWD", kAllAreaAdmins),
    Admin(205, "CMD_ADMIN_MYSQL_DB_UPGRADE", kSystemAdminOnly).Via(&DsConnect::DealDbUpgrade),
    Admin(207, "CMD_ADMIN_GET_CHECKIN_POINT", kAreaDataRead),
    Admin(209, "CMD_ADMIN_SET_CHECKIN_POINT", kAreaDataWrite),
    Admin(211, "CMD_ADMIN_DEL_CHECKIN_POINT", kAreaDataWrite),
    Admin(213, "CMD_ADMIN_GET_CHECKIN_RELATE", kAreaDataRead),
    Admin(215, "CMD_ADMIN_SET_CHECKIN_RELATE", kAreaDataWrite),
    Admin(217, "CMD_ADMIN_DEL_CHECKIN_RELATE", kAreaDataWrite),
    Admin(219, "CMD_ADMIN_GET_CHECKIN_EVENT", kAreaDataRead),
    Admin(221, "CMD_ADMIN_DEL_CHECKIN_EVENT", kAreaDataWrite),
    Admin(223, "CMD_ADMIN_GET_ADMIN_CFG", kAllAreaAdmins),
    Admin(225, "CMD_ADMIN_SET_ADMIN_CFG", kAllAreaAdmins),
    Admin(227, "CMD_ADMIN_GET_FAVORITE_LIST", kAreaFavoritesRead),
    Admin(229, "CMD_ADMIN_GET_FAVORITE_RIGHT", kAreaFavoritesRead),
    Admin(231, "CMD_ADMIN_SET_FAVORITE_RIGHT", kAreaFavoritesWrite),
    Admin(233, "CMD_ADMIN_DEL_FAVORITE_ITEM", kAreaFavoritesWrite),
    Admin(235, "CMD_ADMIN_GET_FAVORITE_ITEM", kAreaFavoritesRead),
    Admin(237, "CMD_ADMIN_SET_FAVORITE_PKG", kAreaFavoritesWrite),
    Admin(239, "CMD_ADMIN_SET_FAVORITE_OWNER", kAreaFavoritesWrite),
    Admin(251, "CMD_ADMIN_GET_DEV_LIST", kAllAreaAdmins),
    Admin(253, "CMD_ADMIN_GET_GPS_SRV_CFG", kAllAreaAdmins).Via(&DsConnect::DealAdminLinkCmd),
    Admin(255, "CMD_ADMIN_SET_GPS_SRV_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(257, "CMD_ADMIN_SET_USER_DEV_BIND", kSystemAdminOnly, Exactly(112)),
    Admin(259, "CMD_ADMIN_GET_GE_ENTERPRISE_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(261, "CMD_ADMIN_SET_GE_ENTERPRISE_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Both(263, "CMD_GET_FND_EXT_MSG", kAreaUsers, A::kUser, Exactly(32),
         Closes("DsConnect::DealCmd,err,CMD_GET_FND_EXT_MSG")),
    Both(267, "CMD_CANCEL_REQ", kAreaUsers, A::kAnyone, Exactly(12),
         Closes("CConnection::DealCmd,err,CMD_CANCEL_REQ"))
        .Via(&DsConnect::DealCancel),
    Admin(271, "CMD_ADMIN_SET_FAVORITE_RIGHT_BATCH", kAreaFavoritesWrite),
    Admin(273, "CMD_ADMIN_GET_FAVORITE_BAK", kAreaFavoritesRead, Exactly(32)),
    Admin(275, "CMD_ADMIN_RESTORE_FAVORITE_BAK", kAreaFavoritesWrite, Exactly(32)),
    Admin(277, "CMD_ADMIN_MOVE_FAVORITE_ITEM", kAreaFavoritesWrite, AtLeast(32)),
    Admin(279, "CMD_ADMIN_GET_QR_LIST", kAllAreaAdmins),
    Client(281, "CMD_GET_MAP_DATA", A::kMapPermission, AtLeast(16), kMapRefusal).Via(&DsConnect::DealMapTile),
    Admin(281, "CMD_ADMIN_ADD_QR", kAllAreaAdmins),
    Admin(283, "CMD_ADMIN_SET_QR", kAllAreaAdmins),
    Admin(285, "CMD_ADMIN_DEL_QR", kAllAreaAdmins),
    Admin(287, "CMD_ADMIN_GET_QR_OPT_LOG", kAllAreaAdmins),
    Admin(289, "CMD_ADMIN_GET_QR_OPT_DATA", kAllAreaAdmins),
    Admin(291, "CMD_ADMIN_GET_QR_IN_AREA", kAllAreaAdmins),
    Admin(293, "CMD_ADMIN_IMPORT_QR", kAllAreaAdmins),
    Admin(295, "CMD_ADMIN_GET_USER_ROOT_GROUP", kAreaUsers),
    Admin(297, "CMD_ADMIN_SET_USER_ROOT_GROUP", kAreaUsersWrite),
    Admin(299, "CMD_ADMIN_GET_CHECKIN_AREA", kAreaDataRead),
    Admin(301, "CMD_ADMIN_GET_CHECKIN_SHOW", kAllAreaAdmins),
    Admin(303, "CMD_ADMIN_SET_CHECKIN_FLAG", kAreaDataWrite),
    Admin(305, "CMD_ADMIN_RESET_CHECKIN_RELATE", kAreaDataWrite),
    Admin(307, "CMD_ADMIN_GET_USER_COMMENT", kAllAreaAdmins).Via(&DsConnect::PostUsersRead),
    Admin(309, "CMD_ADMIN_SET_USER_COMMENT", kAreaUsersWrite),
    Admin(311, "CMD_ADMIN_GET_ATTA_DB_STAT", kSystemAdminOnly),
    Admin(313, "CMD_ADMIN_SET_ATTA_DB_SETTING", kSystemAdminOnly),
    Admin(315, "CMD_ADMIN_GET_SRV_STAT", kSystemAdminOnly).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(317, "CMD_ADMIN_CONVERT_ATTA_DB", kSystemAdminOnly),
    Admin(319, "CMD_ADMIN_GET_AUTH_FROM_SRV", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(321, "CMD_ADMIN_SET_AUTH_FROM_SRV", kSystemAdminOnly),
    Admin(323, "CMD_ADMIN_GET_REMOTE_PROXY_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(325, "CMD_ADMIN_SET_REMOTE_PROXY_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(327, "CMD_ADMIN_REMOTE_PROXY", kSystemAdminOnly, AtLeast(1088), Closes(kRemoteProxy))
        .Via(&DsConnect::DealAdminRelay),
    Both(329, "CMD_GET_OBJ_GROUP_INFO", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
    Both(331, "CMD_GET_OBJ_GROUP_DATA", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
    Both(333, "CMD_GET_OBJ_DATA", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
    Both(335, "CMD_SET_OBJ_GROUP_DATA", kAreaDataWrite, A::kUser, AtLeast(152),
         Closes("DsConnect::DealCmd,err,CMD_SET_OBJ_GROUP_DATA")),
    Both(337, "CMD_SET_OBJ_DATA", kAreaDataWrite, A::kUser, MoreThan(132),
         Closes("CConnection::DealCmd,err,CMD_SET_OBJ_DATA")),
    Both(339, "CMD_RECALC_OBJ_GROUP", kAreaDataRead, A::kUser, AtLeast(8), Closes(kGetObj)),
    Both(341, "CMD_GET_OBJ_DATA_HDR_LIST", kAreaDataRead, A::kUser, AtLeast(32),
         Closes("DsConnect::DealCmd,err,CMD_GET_OBJ_DATA_HDR_LIST")),
    Both(343, "CMD_DEL_OBJ", kAreaDataWrite, A::kUser, AtLeast(24),
         Closes("DsConnect::DealCmd,err,CMD_DEL_OBJ")),
    Both(347, "CMD_GET_SRV_OBJ_LIMIT", kAreaDataRead, A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_GET_SRV_OBJ_LIMIT")),
    Admin(353, "CMD_ADMIN_DEL_FAVORITE_BAK", kAreaFavoritesWrite, Exactly(32))
        .Via(&DsConnect::PostFavoHistoryPurge),
    // The model service names a folder the server reads: the system administrator's alone.
    Admin(355, "CMD_ADMIN_GET_MODEL_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(357, "CMD_ADMIN_SET_MODEL_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Both(359, "CMD_GET_OBJ_ATTA_DATA", kAreaDataRead, A::kUser, AtLeast(48),
         Closes(kAttaData, R::kNone, kAttaDataLen)),
    Both(361, "CMD_SET_OBJ_ATTA_DATA", kAreaDataWrite, A::kUser, AtLeast(48),
         Closes(kAttaData, R::kNone, kAttaDataLen)),
    Both(363, "CMD_GET_OBJ_ATTA_LIST", kAreaDataRead, A::kUser, kAnyLength, Closes(kAttaData)),
    Both(365, "CMD_SET_OBJ_ATTA_LIST", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaData)),
    Both(367, "CMD_DEL_OBJ_ATTA_LIST", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaData)),
    Both(383, "CMD_GET_OBJ_ATTA_SHARE", kAreaDataRead, A::kUser, kAnyLength, Closes(kAttaShare)),
    Both(385, "CMD_SET_OBJ_ATTA_SHARE", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaShare)),
    Both(387, "CMD_DEL_OBJ_ATTA_SHARE", kAreaDataWrite, A::kUser, kAnyLength, Closes(kAttaShare)),
    Both(391, "CMD_GET_USER_OBJ_SHARE", kAreaDataRead, A::kUser, Exactly(16),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_OBJ_SHARE")),
    Both(393, "CMD_SET_USER_OBJ_SHARE", kAreaDataWrite, A::kUser, Exactly(24), Closes(kSetUserObjShare)),
    Both(395, "CMD_DEL_USER_OBJ_SHARE", kAreaDataWrite, A::kUser, AtLeast(16), Closes(kSetUserObjShare)),
    Both(397, "CMD_GET_OBJ_SHARE_LIST", kAreaDataRead, A::kUser, AtLeast(8),
         Closes("DsConnect::DealCmd,err,CMD_GET_OBJ_SHARE_LIST")),
    Both(399, "CMD_SET_OBJ_SHARE_DATA", kAreaDataWrite, A::kUser, MoreThan(8), Closes(kSetObjShareData)),
    Both(403, "CMD_SET_OBJ_SHARE_GROUP", kAreaDataWrite, A::kUser, MoreThan(8), Closes(kSetObjShareData)),
    Both(405, "CMD_GET_USER_OBJ_PATH", kAreaDataRead, A::kUser, Exactly(16),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_OBJ_PATH")),
    Client(449, "CMD_GET_USER_GROUP", A::kUser, kAnyLength, Closes(kUserGroup)),
    Both(469, "CMD_GET_COMMENT_TEMPLATE", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kTemplate)),
    Both(471, "CMD_GET_COMMENT_TEMPLATE_DATA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kTemplate)),
    Admin(473, "CMD_ADMIN_SET_COMMENT_TEMPLATE", kSystemAdminOnly),
    Admin(475, "CMD_ADMIN_DEL_COMMENT_TEMPLATE", kSystemAdminOnly),
    Admin(505, "CMD_SEND_USER_DEV_CMD", kSystemAdminOnly, Exactly(296),
         Drops("DsConnect::DealAdminCmd,CMD_SEND_USER_DEV_CMD err")),
    Both(537, "CMD_GET_USER_QUN", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Admin(541, "CMD_SET_USER_QUN", kAreaUsersWrite),
    Admin(543, "CMD_DEL_USER_QUN", kAreaUsersWrite),
    Both(545, "CMD_GET_QUN_MEMBER", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Admin(547, "CMD_ADD_QUN_MEMBER", kAreaUsersWrite),
    Admin(549, "CMD_DEL_QUN_MEMBER", kAreaUsersWrite),
    Both(551, "CMD_SET_QUN_MEMBER", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(553, "CMD_GET_QUN_NEW_MSG_CNT", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(555, "CMD_GET_QUN_MSG", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(557, "CMD_QUN_NOP", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(561, "CMD_SET_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::PostAfterDeletingQunTransfer),
    Both(563, "CMD_GET_QUN_OBJ_LIST", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
    Both(565, "CMD_GET_QUN_OBJ_DATA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
    Both(567, "CMD_DEL_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
    Both(569, "CMD_QUN_OBJ_UPLOAD_PART", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::DealQunUploadChunk),
    Both(571, "CMD_QUN_OBJ_UPLOAD_END", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::DealQunUploadFinish),
    Both(573, "CMD_QUN_OBJ_DOWNLOAD", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::DealQunDownload),
    Both(575, "CMD_MOVE_QUN_OBJ", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
    Both(577, "CMD_SET_QUN_MEMBER_STA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen)),
    Both(579, "CMD_SET_QUN_STA_SHOW", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(581, "CMD_GET_QUN_STA_SHOW", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(583, "CMD_DEL_QUN_STA_SHOW", kAreaUsersWrite, A::kUser, kAnyLength, Closes(kQunOpt)),
    Both(585, "CMD_GET_QUN_STA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunOpt)),
    Admin(621, "CMD_GET_USER_DEV_EVENT", kAreaDataRead, Exactly(40),
         Drops("DsConnect::DealAdminCmd,CMD_GET_USER_DEV_EVENT err")),
    Admin(623, "CMD_DEL_USER_DEV_EVENT", kAreaDataWrite, Exactly(40),
         Drops("DsConnect::DealAdminCmd,CMD_GET_USER_DEV_EVENT err")),
    Both(645, "CMD_GET_USER_CFG", kSystemAdminOnly, A::kUser, Exactly(32),
         Closes("DsConnect::DealCmd,err,CMD_GET_USER_CFG,len=%d", R::kLen)),
    Both(647, "CMD_SET_USER_CFG", kSystemAdminOnly, A::kUser, AtLeast(32),
         Closes("DsConnect::DealCmd,CMD_SET_USER_CFG err, %lld,%d", R::kUserIdLen)),
    Client(709, "CMD_GET_MAP_VERSION", A::kMapPermission, AtLeast(36), kMapRefusal).Via(&DsConnect::DealMapCmd),
    Client(711, "CMD_GET_MAP_DATA_EX", A::kMapPermission, AtLeast(36), kMapRefusal).Via(&DsConnect::DealMapCmd),
    CommandRow{711, "CMD_GET_MAP_DATA_EX", Senders::kAdmins, A::kMapPermission, kAllAreaAdmins, AtLeast(36), Drops(),
     &DsConnect::DealMapCmd},
    Client(715, "CMD_GET_MAP_SOURCE_LIST", A::kMapPermission, kAnyLength, Drops())
        .Via(&DsConnect::DealMapListCmd),
    Admin(715, "CMD_GET_MAP_SOURCE_LIST", kAllAreaAdmins).Via(&DsConnect::DealMapListCmd),
    Client(717, "CMD_COMP_CHG_PWD", A::kUser, AtLeast(16),
         Closes("DsConnect::DealCmd,CMD_COMP_CHG_PWD, pmh->nMsgLen=%d, myid=%lld", R::kLenUserId)),
    Client(721, "CMD_COMP_GET_USER", A::kUser, kAnyLength, Closes(kUserGroup)),
    Both(723, "CMD_COMP_SET_SRV_MSG_READ", kAreaUsers, A::kUser, Exactly(8),
         Closes("DsConnect::DealCmd,err,CMD_COMP_SET_SRV_MSG_READ")),
    Client(725, "CMD_COMP_SEND_STA", A::kUser, Exactly(40), Closes("DsConnect::DealCmd,err,CMD_COMP_SEND_STA")),
    Client(727, "CMD_COMP_SEND_STA_HISTORY", A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_COMP_SEND_STA_HISTORY")),
    Both(729, "CMD_COMP_GET_HISTORY_FND_MSG", kAreaUsers, A::kUser, Exactly(56),
         Closes("DsConnect::DealCmd,err,CMD_COMP_GET_HISTORY_FND_MSG")),
    Client(741, "CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM", A::kUser, Exactly(8),
         Closes("DsConnect::DealCmd,err,CMD_COMP_SET_USER_AUTO_SYNC_LAST_TM")),
    Both(743, "CMD_COMP_CLOUD_DATA_SET_DIR", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::PostAfterDeletingCloudTransfer),
    Both(745, "CMD_COMP_CLOUD_DATA_SET_OBJ", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::PostAfterDeletingCloudTransfer),
    Both(747, "CMD_COMP_CLOUD_DATA_GET_LIST", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud)),
    Both(749, "CMD_COMP_CLOUD_DATA_GET_OBJ", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud)),
    Both(751, "CMD_COMP_CLOUD_DATA_DEL", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud)),
    Both(753, "CMD_COMP_CLOUD_DATA_UPLOAD_PART", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::DealCloudUploadChunk),
    Both(755, "CMD_COMP_CLOUD_DATA_UPLOAD_END", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::DealCloudUploadFinish),
    Both(757, "CMD_COMP_CLOUD_DATA_DOWNLOAD", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::DealCloudDownload),
    Both(759, "CMD_COMP_GET_DS_LAYER", kSystemAdminOnly, A::kShareLayer, kAnyLength, Drops()),
    Both(761, "CMD_COMP_GET_DS_LAYER_DATA", kSystemAdminOnly, A::kShareLayer, kAnyLength, Drops()),
    Both(763, "CMD_COMP_PASTE_DS_DATA", kAreaShareLibWrite, A::kUser, kAnyLength,
         Closes("DsConnect::DealCmd,err,CMD_COMP_PASTE_DS_DATA")),
    Both(777, "CMD_COMP_GET_FAVORITE_LIST", kAreaFavoritesRead, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(783, "CMD_COMP_DEL_FAVORITE_ITEM", kAreaFavoritesWrite, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(785, "CMD_COMP_GET_FAVORITE_ITEM", kAreaFavoritesRead, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(787, "CMD_COMP_SET_FAVORITE_PKG", kAreaFavoritesWrite, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(789, "CMD_COMP_GET_FAVORITE_SIGN_THUMB", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(791, "CMD_COMP_SET_FAVORITE_SIGN_THUMB", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(793, "CMD_COMP_GET_FAVORITE_ATTA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(795, "CMD_COMP_SET_FAVORITE_ATTA", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
    Both(797, "CMD_COMP_GET_FAVORITE_ATTA2", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kFavorite)),
    Client(805, "CMD_COMP_GET_QR_STA", A::kLogin, kAnyLength, Drops()),
    Client(807, "CMD_COMP_GET_QR_CT", A::kLogin, kAnyLength, Drops()),
    Client(809, "CMD_COMP_GET_QR_DATA", A::kLogin, kAnyLength, Drops()),
    Client(811, "CMD_COMP_GET_QR_DIR", A::kLogin, kAnyLength, Drops()),
    Client(813, "CMD_COMP_SET_QR_INFO", A::kUser, kAnyLength, Closes(kQr)),
    Client(815, "CMD_COMP_SET_QR_DATA", A::kUser, kAnyLength, Closes(kQr)),
    Client(817, "CMD_COMP_SET_QR_STA", A::kUser, kAnyLength, Closes(kQr)),
    Client(819, "CMD_COMP_TEST_QR_RIGHT", A::kUser, kAnyLength, Closes(kQr)),
    Client(821, "CMD_COMP_GET_QR_OPT_LIST", A::kUser, kAnyLength, Closes(kQr)),
    // The shared library's search, ancestors and rights changes: of area administrators, none.
    Both(831, "CMD_COMP_CLOUD_DATA_SEARCH", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud)),
    Both(833, "CMD_COMP_CLOUD_DATA_GET_PARENT", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud)),
    Both(835, "CMD_COMP_CLOUD_DATA_GET_CHILD_DIR", kSystemAdminOnly, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::PostAfterDeletingCloudTransfer),
    Client(837, "CMD_COMP_GET_HTTP_MAP", A::kRelay, AtLeast(1088),
         Closes("DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP"))
        .Via(&DsConnect::DealHttpMap),
    Admin(837, "CMD_COMP_GET_HTTP_MAP", kAllAreaAdmins, AtLeast(1088), Closes(kRemoteProxy))
        .Via(&DsConnect::DealAdminRelay),
    Client(871, "CMD_COMP_GET_MODEL_URL", A::kAnyone, kAnyLength, Drops()).Via(&DsConnect::DealModelUrl),
};

}  // namespace

const CommandRow* FindCommand(uint16_t id, Senders door) {
  auto it = std::lower_bound(kRows.begin(), kRows.end(), id,
                             [](const CommandRow& row, uint16_t v) { return row.id < v; });
  for (; it != kRows.end() && it->id == id; ++it) {
    if (SentBy(it->senders, door)) return &*it;
  }
  return nullptr;
}

std::span<const CommandRow> CommandRows() { return kRows; }
