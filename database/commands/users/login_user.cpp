// A user's login (701): the account is read from `user`, the proof checked
// against its stored password, and on success the session becomes the one
// session of that user id.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "database/commands/users/login.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "foundation/text/log_text.h"
#include "foundation/text/text_number.h"
#include "server/engine/connection_type.h"
#include "server/engine/dconnection.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/session/login_proof.h"
#include "server/settings/engine_settings.h"
#include "server/settings/service_config.h"

namespace {

constexpr uint16_t kCmdLoginAnswer = 702;
constexpr uint16_t kCmdLoginInfo = 714;
constexpr uint16_t kCmdEnterpriseCfg = 802;
constexpr int kLoggedIn = 1;
constexpr int kRefused = -3;        // unknown user or wrong password
constexpr int kIdMismatch = -5;
constexpr int kMachineRefused = -6;
constexpr int kExpired = -10;
constexpr int64_t kClientIdOffset = 1000000000;  // clients may send the id plus this
constexpr uint8_t kPcClient = 1;
constexpr int64_t kMaxKeepDays = 3650;
constexpr size_t kLoginMachineSlots = 3;  // slots 0 and 1 for PC clients, 1 and 2 for the others
constexpr size_t kLoginLimitColumnChars = 255;  // user.loginlimit is char(255)

// Columns of the account query.
enum Column { kName, kPasswd, kId, kGroupId, kTel, kAuthFlag, kStaFlag, kLoginLimit, kValidity, kColumns };

// What the login copies from its session while the slot is locked.
struct UserLoginInput {
  uint8_t head[kLoginHeadSize] = {};
  int64_t sent_id = 0;
  uint8_t key[16] = {};
  bool websocket = false;
  int32_t verdict = 0;  // the public server's: 0 none, 1 accepted, 2 refused
  uint32_t peer = 0;  // first octet in the high byte
  DsCommu* commu = nullptr;
  std::string name;
  std::string log_name;  // the name as log lines show it
  char machine_text[kIdTextSize] = {};
  char ip_text[kIpTextSize] = {};
};

void CopyText(uint8_t* field, size_t size, const std::string& text) {
  memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The account query: by id when the name is all digits, else by name.
std::string AccountQuery(const std::string& name) {
  std::string sql = "select name,passwd,id,groupid,tel,authflag,staflag,loginlimit,validity from user where ";
  if (IsAllDigits(name.c_str())) {
    sql += "id=";
    AppendSqlInt(sql, ParseInt64Text(name.c_str()));
  } else {
    sql += "name=";
    AppendSqlText(sql, name);
  }
  return sql;
}

// The allowed-machine slots of the account: PC clients use slots 0 and 1,
// others 1 and 2. A new machine takes a free slot of its kind; false when
// none is free. *changed tells that the slots must be stored.
bool AdmitMachine(int64_t slots[kLoginMachineSlots], int64_t machine, bool pc, bool* changed) {
  *changed = false;
  if (pc) {
    if (slots[0] == machine || slots[1] == machine) return true;
    if (slots[0] == 0) {
      slots[0] = machine;
    } else if (slots[1] == 0) {
      slots[1] = machine;
    } else {
      return false;
    }
  } else {
    if (slots[1] == machine || slots[2] == machine) return true;
    if (slots[1] == 0 && slots[2] == 0) {
      slots[2] = machine;
    } else if (slots[1] == 0) {
      slots[1] = machine;
    } else if (slots[2] == 0) {
      slots[2] = machine;
    } else {
      return false;
    }
  }
  *changed = true;
  return true;
}

// Checks the allowed machines of a TCP login; stores a new entry at once.
int CheckMachine(DbCmdContext& ctx, const UserLoginInput& in, const std::string& limit_text,
                 int32_t account_id) {
  // Room for whatever the column can hold (a console stores up to
  // kMaxLoginMachines ids): a list longer than the buffer decodes to
  // nothing, which would read as free slots and let every machine in.
  uint8_t bytes[kLoginLimitColumnChars / 2 + 1] = {};
  const int decoded = std::max(0, DecodeHexSecret(limit_text.c_str(), bytes, sizeof(bytes)));
  // The login uses the first three slots; ids behind them stay stored.
  const size_t stored_ids = std::max<size_t>(kLoginMachineSlots, static_cast<size_t>(decoded) / 8);
  int64_t slots[kLoginMachineSlots] = {LoadI64(bytes), LoadI64(bytes + 8), LoadI64(bytes + 16)};
  const int64_t machine = LoadI64(in.head + kLoginMachineOffset);
  const bool pc = in.head[kLoginKindOffset] == kPcClient;
  bool changed = false;
  if (!AdmitMachine(slots, machine, pc, &changed)) {
    LoginServiceLog(ctx, "[%s] fail to login,error:[id=%s,ip=%s], ID is not match config%s", in.log_name.c_str(),
                    in.machine_text, in.ip_text, pc ? "(pc)" : "");
    return kMachineRefused;
  }
  if (changed) {
    for (size_t i = 0; i < kLoginMachineSlots; ++i) StoreI64(bytes + 8 * i, slots[i]);
    std::string text;
    EncodeIdHex(bytes, static_cast<int>(stored_ids * 8), text);
    std::string sql = "update user set loginlimit=";
    AppendSqlText(sql, text);
    sql += " where id=";
    AppendSqlInt(sql, account_id);
    if (!RunSql(ctx.worker()->db(), sql)) PrintLog(0x20, "DsDbManager::DealCmd,err,strSql=[%s],%s",
                                                  LogSafeText(sql).c_str(), SqlError(ctx.worker()->db()));
  }
  return kLoggedIn;
}


// What a TCP login passes on to the client in 714.
struct UserLoginValues {
  UserStaSet sta;
  int32_t last_position_time = 0;
  int32_t sync_minute = 0;
  uint32_t sync_time = 0;
};

// Reads the user's location settings and synchronisation values, and drops
// track points older than the user keeps.
void ReadLoginValues(DbCmdContext& ctx, const UserLoginInput& in, int32_t account_id, UserLoginValues* out) {
  MYSQL* db = ctx.worker()->db();
  const bool has_settings = GetUserStaSetInfo(db, account_id, &out->sta);
  // A bound device reports the positions; the client is not asked to.
  if (GetUserDevId(db, account_id) > 0) out->sta.llgetday = 0;
  std::string sql = "select max(lltime) from user_sta where id=";
  AppendSqlInt(sql, account_id);
  out->last_position_time = static_cast<int32_t>(std::max<int64_t>(0, ctx.worker()->DoAndGetSqlInt(sql)));
  UserDetailRec detail;
  if (GetOneUserDetail(db, account_id, &detail)) {
    const int64_t machine = LoadI64(detail.data() + kDetailMachineOffset);
    if (machine == 0 || machine == LoadI64(in.head + kLoginMachineOffset)) {
      out->sync_minute = LoadI32(detail.data() + kDetailSyncMinuteOffset);
      out->sync_time = LoadU32(detail.data() + kDetailSyncTimeOffset);
    }
  }
  // Without a settings row the user never chose how long to keep its track:
  // keep it rather than read "0 days" into it.
  const int64_t keep_days = out->sta.llsaveday;
  if (!has_settings || keep_days < 0 || keep_days > kMaxKeepDays) return;
  const int64_t cutoff = static_cast<int64_t>(ctx.now()) - keep_days * 86400;
  if (cutoff <= 0) return;
  sql = "delete from user_sta where id=";
  AppendSqlInt(sql, account_id);
  sql += " and lltime<";
  AppendSqlUint(sql, static_cast<uint64_t>(cutoff));
  if (!RunSql(db, sql)) PrintLog(0x20, "DsDbManager::DealCmd,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
}

// The login information block (714) with this user's values.
void SendUserLoginInfo(DbCmdContext& ctx, DsConnect* session, const UserLoginValues& values) {
  std::vector<uint8_t> block(ServiceConfig::kLoginInfoSize);
  session->m_pCommu->m_Settings.LoginInfoBlock(block.data());
  constexpr size_t kRowCount = offsetof(ServiceConfig, map_source_count);
  constexpr size_t kMapService = offsetof(ServiceConfig, map_service_flag);
  constexpr size_t kGetDay = offsetof(ServiceConfig, user_llgetday);
  constexpr size_t kGetInterval = offsetof(ServiceConfig, user_llgetinterval);
  constexpr size_t kLastPosition = offsetof(ServiceConfig, user_last_position_time);
  constexpr size_t kSyncMinute = offsetof(ServiceConfig, user_sync_minute);
  constexpr size_t kSyncTime = offsetof(ServiceConfig, user_sync_time);
  if (block[kMapService] != 0) {
    session->m_nMapPermission = 1;
  } else {
    StoreI32(block.data() + kRowCount, 0);
  }
  block[kGetDay] = static_cast<uint8_t>(values.sta.llgetday);
  StoreI32(block.data() + kGetInterval, values.sta.llgetinterval);
  StoreI32(block.data() + kLastPosition, values.last_position_time);
  StoreI32(block.data() + kSyncMinute, values.sync_minute);
  StoreU32(block.data() + kSyncTime, values.sync_time);
  ctx.Answer(1, kCmdLoginInfo, 0, block);
  const EnterpriseCfg cfg = session->m_pCommu->m_Settings.GetEnterpriseCfg();
  if (cfg[0] != 0) ctx.Answer(1, kCmdEnterpriseCfg, 0, cfg);
}

// The user-login check the public server answers (701 on its link): the
// login head, the user id sent, this session's socket, the account's id and
// the session key.
constexpr size_t kCheckSize = 104;
std::vector<uint8_t> PublicCheck(const UserLoginInput& in, int fd, int32_t account_id) {
  std::vector<uint8_t> check(kCheckSize, 0);
  memcpy(check.data(), in.head, kLoginHeadSize);
  StoreI64(check.data() + kLoginUserIdOffset, in.sent_id);
  StoreI32(check.data() + 80, fd);
  StoreI32(check.data() + 84, account_id);
  memcpy(check.data() + 88, in.key, sizeof(in.key));
  return check;
}

// The answer record from the account row; the stored password only when
// the login succeeded.
void FillUserRecord(const std::vector<std::string>& row, bool with_password, uint8_t record[kLoginUserRecSize]) {
  StoreI32(record, ParseIntText(row[kId].c_str()));
  StoreI32(record + 4, ParseIntText(row[kGroupId].c_str()));
  CopyText(record + 8, 32, row[kName]);
  if (with_password) CopyText(record + 40, 20, row[kPasswd]);
  CopyText(record + 60, 20, row[kTel]);
  record[80] = static_cast<uint8_t>(ParseIntText(row[kAuthFlag].c_str()));
  record[81] = static_cast<uint8_t>(ParseIntText(row[kStaFlag].c_str()));
}

// Copies what the login needs from its session while the slot is locked.
UserLoginInput TakeLoginInput(DsConnect* session, const std::vector<uint8_t>& body) {
  UserLoginInput in;
  memcpy(in.head, body.data(), kLoginHeadSize);
  in.sent_id = LoadI64(body.data() + kLoginUserIdOffset);
  memcpy(in.key, session->m_SessionKey, sizeof(in.key));
  in.websocket = session->IsWebsocket();
  // Taken once: a verdict answers the one login it came back with.
  in.verdict = session->m_nPublicVerdict;
  session->m_nPublicVerdict = 0;
  in.peer = ntohl(session->m_nPeerAddr);
  in.commu = session->m_pCommu;
  in.name = FieldText(in.head + kLoginNameOffset, 32);
  in.log_name = LogSafeText(in.name);
  FormatIdText(LoadI64(in.head + kLoginMachineOffset), in.machine_text);
  IpToText(in.peer, in.ip_text);
  return in;
}

// Checks the proof against the account row found and the account's
// validity: the result, or nothing when the public server was asked to
// check it (its verdict brings the login back).
std::optional<int> CheckAccount(DbCmdContext& ctx, const UserLoginInput& in, const std::vector<std::string>& row,
                                int32_t* account_id) {
  // Ids below 10000 are the administrators': a row there is never a user.
  if (ParseInt64Text(row[kId].c_str()) < kFirstUserId) {
    PrintLog(1, "DsDbManager::DealCmd,user=%s has an administrator's id", in.log_name.c_str());
    return kRefused;
  }
  PrintLog(0x20, "DsDbManager::DealCmd,user=%s", in.log_name.c_str());
  *account_id = ParseIntText(row[kId].c_str());
  const int64_t validity = static_cast<uint32_t>(ParseIntText(row[kValidity].c_str()));
  const uint8_t* proof = in.head + kLoginProofOffset;
  if (g_dbShared.m_iAuthFromDravikServer.load() == 1 && in.verdict == 0) {
    // Unsent (link down), the client's time-out applies.
    if (ctx.host()->SendPublicLoginCheck(ctx.request().fd, ctx.request().conn_id,
                                         PublicCheck(in, ctx.request().fd, *account_id)) != 0) {
      PrintLog(1, "DsDbManager::DealCmd,user=%s,public server not reachable", in.log_name.c_str());
    }
    return std::nullopt;
  }
  // The password first: only who knows it learns that the account expired.
  const bool password_ok = in.verdict != 0 ? in.verdict == 1
                           : in.websocket  ? CheckNamePwdDigest(in.name.c_str(), row[kPasswd].c_str(), proof)
                                           : CheckLoginMd5(in.name.c_str(), row[kPasswd].c_str(), in.key, proof);
  if (!password_ok) return kRefused;
  if (validity == 0 || validity >= ctx.now()) return kLoggedIn;
  LoginServiceLog(ctx, "[%s] fail to login,error:[id=%s,ip=%s], This account has expired[%d,%lld]",
                  in.log_name.c_str(), in.machine_text, in.ip_text, *account_id, static_cast<long long>(in.sent_id));
  return kExpired;
}

// A TCP client names its account's id too and logs in only from a machine
// the account allows.
int CheckTcpClient(DbCmdContext& ctx, const UserLoginInput& in, const std::vector<std::string>& row,
                   int32_t account_id) {
  if (account_id != in.sent_id && account_id != in.sent_id - kClientIdOffset) {
    LoginServiceLog(ctx, "[%s] fail to login,error:[id=%s,ip=%s], The user name and ID does not match[%d,%lld]",
                    in.log_name.c_str(), in.machine_text, in.ip_text, account_id, static_cast<long long>(in.sent_id));
    return kIdMismatch;
  }
  return CheckMachine(ctx, in, row[kLoginLimit], account_id);
}

// The session becomes the user's, with its group chain.
void BecomeUser(DsConnect* session, int32_t account_id, const int32_t (&chain)[kGroupChainSize],
                const std::string& name) {
  // Logged in here as somebody else until now: that identity is gone.
  if (session->m_Identity.session_id != account_id) session->DropLoginIdentity();
  session->m_Identity = SessionIdentity::LoggedIn(account_id);
  memcpy(session->m_GroupIds, chain, sizeof(chain));
  memset(session->m_szUserName, 0, sizeof(session->m_szUserName));
  memcpy(session->m_szUserName, name.data(), std::min<size_t>(name.size(), 31));
  session->SetConnectionType(kConnUser);
}

}  // namespace

void DealUserLoginCmd(DbCmdContext& ctx) {
  DsConnect* session = ctx.session();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (session == nullptr || body.size() < kLoginUserIdOffset + 8) return;
  const UserLoginInput in = TakeLoginInput(session, body);
  ctx.Release();

  // An address that must wait is refused unchecked; the guard summarises it.
  LoginGuard& guard = in.commu->m_LoginGuard;
  const bool admitted = guard.Admit(in.peer);
  std::vector<std::string> row;
  const int found = admitted ? QueryFirstRow(ctx, AccountQuery(in.name), kColumns, &row) : 0;
  if (found < 0) return;  // the client's own time-out applies
  int result = kRefused;
  int32_t account_id = 0;
  if (found == 1) {
    const std::optional<int> checked = CheckAccount(ctx, in, row, &account_id);
    if (!checked) return;
    result = *checked;
  }
  // An unknown name counts as a wrong guess too; past the first few the guard
  // writes the summary instead of a line each.
  const bool own_line = admitted && (result != kRefused || guard.RecordFailure(in.peer));
  if (result == kLoggedIn && !in.websocket) result = CheckTcpClient(ctx, in, row, account_id);
  // Refusals that had their own line (a wrong id, an expired account, a machine
  // the account does not allow) are no wrong password.
  if (result != kLoggedIn && result != kIdMismatch && result != kExpired && result != kMachineRefused && own_line) {
    LoginServiceLog(ctx, "[%s] fail to login,error[id=%s,ip=%s], The user name and password does not match",
                    in.log_name.c_str(), in.machine_text, in.ip_text);
  }

  // The password was accepted for these too: the client learns whose
  // account refused it, but never the stored password.
  uint8_t record[kLoginUserRecSize] = {};
  if (result == kLoggedIn || result == kIdMismatch || result == kMachineRefused) {
    FillUserRecord(row, result == kLoggedIn, record);
  }
  int32_t chain[kGroupChainSize] = {};
  UserLoginValues values;
  if (result == kLoggedIn) {
    if (!in.websocket) ReadLoginValues(ctx, in, account_id, &values);
    ReadGroupChain(ctx.worker()->db(), ParseIntText(row[kGroupId].c_str()), chain);
  }

  if (!ctx.TakeBack()) return;
  session = ctx.session();
  DbEvent older;
  // A websocket login that meets another session of the id leaves that
  // session the entry and takes it when that session ends; a packet login
  // takes it over.
  if (result == kLoggedIn && !ClaimOnlineSession(*in.commu, session, account_id, !in.websocket, &older) &&
      !in.websocket) {
    result = kRefused;
    std::fill(std::begin(record), std::end(record), 0);
  }
  if (result == kLoggedIn) {
    BecomeUser(session, account_id, chain, row[kName]);
  } else {
    ++session->m_nFailedLogins;
  }
  ctx.Answer(1, kCmdLoginAnswer, static_cast<uint32_t>(result), record);
  if (result != kLoggedIn) return;
  if (!in.websocket) SendUserLoginInfo(ctx, session, values);
  // The older session and the broadcast lock other slots: ours goes first.
  ctx.Release();
  TellReplacedSession(ctx, older, account_id);
  LoginServiceLog(ctx, "[%s] Success to login,Info:[id=%s,ip=%s]", in.log_name.c_str(), in.machine_text,
                  in.ip_text);
  in.commu->BroadcastOffline(ctx.request().fd, account_id, 1, chain);
}
