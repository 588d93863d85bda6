// An area administrator's login (187): the account is read from
// `area_admin`, the proof checked against its stored password, its allowed
// machines and addresses applied, and on success its rights record
// (AreaAdminRec) goes onto the session.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "database/commands/users/area_admin_rec.h"
#include "database/commands/users/login.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/log_text.h"
#include "server/engine/connection_type.h"
#include "server/engine/dconnection.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

constexpr uint16_t kCmdAreaAdminAnswer = 188;
constexpr int kLoggedIn = kAreaAdminLoggedIn;
constexpr int kPlaceRefused = -1;  // machine or address not allowed
constexpr int kRefused = -3;

// True when some login limit allows this address and machine (0 = any).
bool PlaceAllowed(const uint8_t* record, int count, uint32_t peer, int64_t machine) {
  const AreaAdminList& limits = kAreaAdminLists[kAreaAdminLoginLimitList];
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = record + limits.offset + limits.entry_size * static_cast<size_t>(i);
    const int64_t code = LoadI64(entry);
    const uint32_t ip = LoadU32(entry + 8);
    if ((ip == 0 || ip == peer) && (code == 0 || code == machine)) return true;
  }
  return false;
}

}  // namespace

int FillAreaAdminRecord(const std::vector<std::string>& row, uint32_t peer, int64_t machine, uint8_t* record) {
  StoreI32(record, static_cast<int32_t>(strtol(row[kAreaColId].c_str(), nullptr, 10)));
  memcpy(record + kAreaAdminNameOffset, row[kAreaColName].data(), std::min<size_t>(row[kAreaColName].size(), 31));
  memcpy(record + kAreaAdminPasswdOffset, row[kAreaColPasswd].data(),
         std::min<size_t>(row[kAreaColPasswd].size(), 19));
  const int limits = DecodeAreaAdminList(row[kAreaColFirstList].c_str(), kAreaAdminLists[kAreaAdminLoginLimitList],
                                         record, true);
  if (limits < 0) return kRefused;
  if (limits > 0 && !PlaceAllowed(record, limits, peer, machine)) return kPlaceRefused;
  // Longer stored lists than the record holds refuse the login rather than
  // hand the administrator a cut (and so wrong) scope.
  for (size_t i = kAreaAdminLoginLimitList + 1; i < std::size(kAreaAdminLists); ++i) {
    if (DecodeAreaAdminList(row[kAreaColFirstList + i].c_str(), kAreaAdminLists[i], record, true) < 0) {
      return kRefused;
    }
  }
  StoreI64(record + kAreaAdminRightsOffset, strtoll(row[kAreaColRights].c_str(), nullptr, 10));
  return kLoggedIn;
}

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
  std::string sql = std::string("select ") + kAreaAdminColumns + " from area_admin where name=";
  AppendSqlText(sql, name);
  // An address that must wait is refused unchecked; the guard summarises it.
  const bool admitted = commu.m_LoginGuard.Admit(peer);
  std::vector<std::string> row;
  const int found = admitted ? QueryFirstRow(ctx, sql, kAreaColCount, &row) : 0;
  if (found < 0) return;
  int result = kRefused;
  bool own_line = admitted;
  if (found == 1 && CheckLoginMd5(name.c_str(), row[kAreaColPasswd].c_str(), key, proof)) {
    result = FillAreaAdminRecord(row, peer, machine, record.data());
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
    // Logged in here as somebody else until now: that identity is gone.
    if (session->m_Identity.session_id != id) session->DropLoginIdentity();
    session->m_Identity = SessionIdentity::LoggedIn(id);
    memset(session->m_szUserName, 0, sizeof(session->m_szUserName));
    memcpy(session->m_szUserName, name.data(), std::min<size_t>(name.size(), 31));
    session->m_AreaAdminRec = record;
    session->SetConnectionType(kConnAdmin);
    LoginServiceLog(ctx, "Domain administrator[%s] login successful", LogSafeText(row[kAreaColName]).c_str());
  } else {
    // A refused login takes away the rights of whoever was logged in here,
    // and its online presence with them.
    session->DropLoginIdentity();
    ++session->m_nFailedLogins;
    if (own_line) LoginServiceLog(ctx, "Domain administrator[%s] login failed", LogSafeText(name).c_str());
  }
  ctx.Answer(1, kCmdAreaAdminAnswer, static_cast<uint32_t>(result), record);
  if (result != kLoggedIn) return;
  ctx.Release();
  TellReplacedSession(ctx, older, id);
  commu.BroadcastOffline(ctx.request().fd, id, 1, {});
}
