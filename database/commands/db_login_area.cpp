// An area administrator's login (187): the account is read from
// `area_admin`, the proof checked against its stored password, its allowed
// machines and addresses applied, and on success its rights record
// (AreaAdminRec) goes onto the session.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "database/commands/db_login.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/log_text.h"
#include "server/engine/connection_type.h"
#include "server/engine/dconnection.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

constexpr uint16_t kCmdAreaAdminAnswer = 188;
constexpr int kLoggedIn = 405;
constexpr int kPlaceRefused = -1;  // machine or address not allowed
constexpr int kRefused = -3;

// AreaAdminRec layout.
constexpr size_t kNameOffset = 4, kPasswdOffset = 36, kLimitsOffset = 56, kLimitCountOffset = 216,
                 kGroupsOffset = 220, kGroupCountOffset = 620, kCloudOffset = 624, kCloudCountOffset = 1424,
                 kFavoOffset = 1428, kFavoCountOffset = 2228, kRightsOffset = 2232;
constexpr size_t kMaxListEntries = 100;
constexpr size_t kMaxLimits = 10;
constexpr size_t kLimitSize = 16;

enum Column { kId, kName, kPasswd, kLoginLimit, kGroups, kCloud, kFavo, kRights, kColumns };

// Decodes a stored list into the record; its entry count, or -1 when it
// holds more than max entries.
int DecodeList(const std::string& text, size_t entry_size, size_t max, uint8_t* record, size_t offset,
               size_t count_offset) {
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text.c_str(), bytes);
  const size_t count = bytes.size() / entry_size;
  if (count > max) return -1;
  if (count > 0) memcpy(record + offset, bytes.data(), count * entry_size);
  StoreI32(record + count_offset, static_cast<int32_t>(count));
  return static_cast<int>(count);
}

// True when some login limit allows this address and machine (0 = any).
bool PlaceAllowed(const uint8_t* record, int count, uint32_t peer, int64_t machine) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = record + kLimitsOffset + kLimitSize * static_cast<size_t>(i);
    const int64_t code = LoadI64(entry);
    const uint32_t ip = LoadU32(entry + 8);
    if ((ip == 0 || ip == peer) && (code == 0 || code == machine)) return true;
  }
  return false;
}

// Fills the record from the row; the login result.
int FillRecord(const std::vector<std::string>& row, uint32_t peer, int64_t machine, uint8_t* record) {
  StoreI32(record, static_cast<int32_t>(strtol(row[kId].c_str(), nullptr, 10)));
  memcpy(record + kNameOffset, row[kName].data(), std::min<size_t>(row[kName].size(), 31));
  memcpy(record + kPasswdOffset, row[kPasswd].data(), std::min<size_t>(row[kPasswd].size(), 19));
  const int limits = DecodeList(row[kLoginLimit], kLimitSize, kMaxLimits, record, kLimitsOffset, kLimitCountOffset);
  if (limits < 0) return kRefused;
  if (limits > 0 && !PlaceAllowed(record, limits, peer, machine)) return kPlaceRefused;
  // Longer stored lists than the record holds refuse the login rather than
  // hand the administrator a cut (and so wrong) scope.
  if (DecodeList(row[kGroups], 4, kMaxListEntries, record, kGroupsOffset, kGroupCountOffset) < 0 ||
      DecodeList(row[kCloud], 8, kMaxListEntries, record, kCloudOffset, kCloudCountOffset) < 0 ||
      DecodeList(row[kFavo], 8, kMaxListEntries, record, kFavoOffset, kFavoCountOffset) < 0) {
    return kRefused;
  }
  StoreI64(record + kRightsOffset, strtoll(row[kRights].c_str(), nullptr, 10));
  return kLoggedIn;
}

}  // namespace

void DealAreaAdminLoginCmd(DbCmdContext& ctx) {
  DsConnect* session = ctx.session();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (session == nullptr || body.size() < kLoginHeadSize) return;
  const std::string name = FieldText(body.data() + kLoginNameOffset, 32);
  uint8_t proof[16];
  memcpy(proof, body.data() + kLoginProofOffset, sizeof(proof));
  uint8_t key[16];
  memcpy(key, session->m_SessionKey, sizeof(key));
  const uint32_t peer = ntohl(session->m_nPeerAddr);
  const int64_t machine = session->m_nMachineCode;
  DsCommu& commu = *session->m_pCommu;
  ctx.Release();

  std::vector<uint8_t> record(kAreaAdminRecSize, 0);
  std::string sql =
      "select id,name,passwd,loginlimit,ugrouparea,cloudgrouparea,favogrouparea,rightb from area_admin where name=";
  AppendSqlText(sql, name);
  // An address that must wait is refused unchecked; the guard summarises it.
  const bool admitted = commu.m_LoginGuard.Admit(peer);
  std::vector<std::string> row;
  const int found = admitted ? QueryFirstRow(ctx, sql, kColumns, &row) : 0;
  if (found < 0) return;
  int result = kRefused;
  bool own_line = admitted;
  if (found == 1 && CheckLoginMd5(name.c_str(), row[kPasswd].c_str(), key, proof)) {
    result = FillRecord(row, peer, machine, record.data());
  } else if (admitted) {
    own_line = commu.m_LoginGuard.RecordFailure(peer);
  }
  if (result != kLoggedIn) std::fill(record.begin(), record.end(), 0);
  const int64_t id = LoadI32(record.data());

  if (!ctx.TakeBack()) return;
  session = ctx.session();
  DbEvent older;
  if (result == kLoggedIn && !ClaimOnlineSession(commu, session, id, true, &older)) {
    result = kRefused;
    std::fill(record.begin(), record.end(), 0);
  }
  if (result == kLoggedIn) {
    session->m_nUserId = id;
    session->m_nSessionId = id;
    memset(session->m_szUserName, 0, sizeof(session->m_szUserName));
    memcpy(session->m_szUserName, name.data(), std::min<size_t>(name.size(), 31));
    session->m_AreaAdminRec = record;
    session->SetConnectionType(kConnAdmin);
    LoginServiceLog(ctx, "Domain administrator[%s] login successful", LogSafeText(row[kName]).c_str());
  } else {
    // A refused login takes away the rights of whoever was logged in here.
    session->m_nUserId = 0;
    session->m_AreaAdminRec.clear();
    ++session->m_nFailedLogins;
    if (own_line) LoginServiceLog(ctx, "Domain administrator[%s] login failed", LogSafeText(name).c_str());
  }
  ctx.Answer(1, kCmdAreaAdminAnswer, static_cast<uint32_t>(result), record);
  if (result != kLoggedIn) return;
  ctx.Release();
  TellReplacedSession(ctx, older, id);
  commu.BroadcastOffline(ctx.request().fd, id, 1);
}
