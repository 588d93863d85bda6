// The commands the sessions deal themselves, one row each: who may send it,
// which area administrators, the length it must have, how a refusal shows
// and the step that deals it. The commands the database workers deal have
// their rows beside their handlers (database/commands/command_table.cpp). A
// command id stands twice only where clients and administrators mean
// different things by it. The session's frame (DsConnect::DealCommand)
// enforces a row before its step runs.
#include "server/session/command_table.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "server/admin/area_rights.h"
#include "server/session/ds_connect.h"

namespace {

using namespace command_rows;
using A = SessionAccess;
using R = RefusalArgs;

// A map request is refused without an answer and the session goes on; a
// short one is logged.
constexpr Refusal kMapRefusal{false, nullptr, R::kNone, "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=%d"};
constexpr const char* kQunObj = "DsConnect::DealCmd,CMD_QUN_OBJ_LIST err, %lld,%d";
constexpr const char* kCloud = "DsConnect::DealCmd,err,CMD_COMP_CLOUD_DATA_SET_*";
constexpr const char* kRemoteProxy = "DsConnect::DealCmd,err,CMD_ADMIN_REMOTE_PROXY";
constexpr int64_t kNotify = kAreaNotifyUsers | kAreaNotifyAdmins;

// Sorted by id, a client row before an administrator row of the same id
// (checked by a test).
constexpr std::array kRows = {
    Admin(101, "CMD_ADMIN_GET_SRV_CFG", kAllAreaAdmins).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(103, "CMD_ADMIN_SET_MAP_SERVICE", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(105, "CMD_ADMIN_SET_MYSQL", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(107, "CMD_ADMIN_SET_LOGIN_INFO", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(121, "CMD_ADMIN_GET_CONNECTION_ADMINS", kAreaNotifyAdmins).Via(&DsConnect::DealAdminListCmd),
    Admin(123, "CMD_ADMIN_GET_CONNECTION_USERS", kAreaUsers | kAreaDataRead | kAreaNotifyUsers)
        .Via(&DsConnect::DealAdminListCmd),
    Admin(151, "CMD_ADMIN_GET_SRV_LOG", kSystemAdminOnly).Via(&DsConnect::DealAdminLogCmd),
    Admin(153, "CMD_ADMIN_SEND_MAP_STA", kNotify).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(154, "CMD_ADMIN_SEND_OBJ", kNotify).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(155, "CMD_ADMIN_SEND_DATA", kNotify).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(157, "CMD_ADMIN_UPGRADE_DATA", kSystemAdminOnly).Via(&DsConnect::DealAdminUpgradeCmd),
    Admin(159, "CMD_ADMIN_UPGRADE_END", kSystemAdminOnly).Via(&DsConnect::DealAdminUpgradeCmd),
    Admin(161, "CMD_ADMIN_SEND_SIGNAL", kAreaNotifyUsers).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(185, "CMD_ADMIN_SET_SHARE_LAYER", kSystemAdminOnly).Via(&DsConnect::DealShareLayerSet),
    Admin(253, "CMD_ADMIN_GET_GPS_SRV_CFG", kAllAreaAdmins).Via(&DsConnect::DealAdminLinkCmd),
    Admin(255, "CMD_ADMIN_SET_GPS_SRV_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(259, "CMD_ADMIN_GET_GE_ENTERPRISE_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(261, "CMD_ADMIN_SET_GE_ENTERPRISE_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Both(267, "CMD_CANCEL_REQ", kAreaUsers, A::kAnyone, Exactly(12), Closes("CConnection::DealCmd,err,CMD_CANCEL_REQ"))
        .Via(&DsConnect::DealCancel),
    Client(281, "CMD_GET_MAP_DATA", A::kMapPermission, AtLeast(16), kMapRefusal).Via(&DsConnect::DealMapTile),
    Admin(315, "CMD_ADMIN_GET_SRV_STAT", kSystemAdminOnly).Via(&DsConnect::DealAdminNoticeCmd),
    Admin(319, "CMD_ADMIN_GET_AUTH_FROM_SRV", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(323, "CMD_ADMIN_GET_REMOTE_PROXY_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(325, "CMD_ADMIN_SET_REMOTE_PROXY_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminLinkCmd),
    Admin(327, "CMD_ADMIN_REMOTE_PROXY", kSystemAdminOnly, AtLeast(1088), Closes(kRemoteProxy))
        .Via(&DsConnect::DealAdminRelay),
    // The model service names a folder the server reads: the system administrator's alone.
    Admin(355, "CMD_ADMIN_GET_MODEL_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Admin(357, "CMD_ADMIN_SET_MODEL_CFG", kSystemAdminOnly).Via(&DsConnect::DealAdminSettingsCmd),
    Both(569, "CMD_QUN_OBJ_UPLOAD_PART", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::DealQunUploadChunk),
    Both(573, "CMD_QUN_OBJ_DOWNLOAD", kAllAreaAdmins, A::kUser, kAnyLength, Closes(kQunObj, R::kZeroLen))
        .Via(&DsConnect::DealQunDownload),
    Client(709, "CMD_GET_MAP_VERSION", A::kMapPermission, AtLeast(36), kMapRefusal).Via(&DsConnect::DealMapCmd),
    Client(711, "CMD_GET_MAP_DATA_EX", A::kMapPermission, AtLeast(36), kMapRefusal).Via(&DsConnect::DealMapCmd),
    // An administrator's short map request is dropped without a log line.
    CommandRow{711, "CMD_GET_MAP_DATA_EX", Senders::kAdmins, A::kMapPermission, kAllAreaAdmins, AtLeast(36), Drops(),
               &DsConnect::DealMapCmd},
    Client(715, "CMD_GET_MAP_SOURCE_LIST", A::kMapPermission, kAnyLength, Drops()).Via(&DsConnect::DealMapListCmd),
    Admin(715, "CMD_GET_MAP_SOURCE_LIST", kAllAreaAdmins).Via(&DsConnect::DealMapListCmd),
    Both(753, "CMD_COMP_CLOUD_DATA_UPLOAD_PART", kAreaShareLibWrite, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::DealCloudUploadChunk),
    Both(757, "CMD_COMP_CLOUD_DATA_DOWNLOAD", kAreaShareLibRead, A::kUser, kAnyLength, Closes(kCloud))
        .Via(&DsConnect::DealCloudDownload),
    Client(837, "CMD_COMP_GET_HTTP_MAP", A::kRelay, AtLeast(1088), Closes("DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP"))
        .Via(&DsConnect::DealHttpMap),
    Admin(837, "CMD_COMP_GET_HTTP_MAP", kAllAreaAdmins, AtLeast(1088), Closes(kRemoteProxy))
        .Via(&DsConnect::DealAdminRelay),
    Client(871, "CMD_COMP_GET_MODEL_URL", A::kAnyone, kAnyLength, Drops()).Via(&DsConnect::DealModelUrl),
};

// Where the rows of the layers above are found (SetUpperCommandFinder).
std::atomic<UpperCommandFinder> g_upperCommands{nullptr};

}  // namespace

const CommandRow* FindCommand(uint16_t id, Senders door) {
  auto it = std::lower_bound(kRows.begin(), kRows.end(), id,
                             [](const CommandRow& row, uint16_t v) { return row.id < v; });
  for (; it != kRows.end() && it->id == id; ++it) {
    if (SentBy(it->senders, door)) return &*it;
  }
  const UpperCommandFinder upper = g_upperCommands.load(std::memory_order_acquire);
  return upper != nullptr ? upper(id, door) : nullptr;
}

void SetUpperCommandFinder(UpperCommandFinder finder) { g_upperCommands.store(finder, std::memory_order_release); }

std::span<const CommandRow> CommandRows() { return kRows; }
