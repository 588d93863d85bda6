// Administrator commands that the database workers answer but the session
// looks at first.
#include "server/admin/admin_rights.h"
#include "server/admin/area_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

int DsConnect::PostUsersRead(SkbNode& packet) {
  // An area administrator that may not see the users gets an empty answer
  // first; the workers answer after it.
  if (AdminLoginId() != kSystemAdminId && !HasAreaRight(AreaAdminRights(m_AreaAdminRec), kAreaUsers)) {
    SendCmd(1, packet.Cmd() + 1, 0, 0, nullptr);
  }
  // Not answered when the database workers cannot take it.
  PostToDbManager(packet);
  return 0;
}

int DsConnect::PostFavoHistoryPurge(SkbNode& packet) {
  if (m_pCommu->m_Settings.Read(
          [](const SettingsValues& v) { return v.config.deny_console_del_favo_history != 0; })) {
    return 0;
  }
  PostToDbManager(packet);
  return 0;
}
