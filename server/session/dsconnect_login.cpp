// The login command 701 of a session: the system administrator (console and
// web), area administrators and users (handed to the database workers) and
// anonymous map clients; the login information 714; the hand-off of a
// request to the database workers.
//
// A session's identity (ConnectionType, user id, map permission) changes only
// when a login succeeds; a refused login leaves the session as it was.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "foundation/text/log_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "foundation/text/message_table.h"
#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/session/login_policy.h"
#include "server/session/login_proof.h"
#include "server/session/login_record.h"
#include "server/settings/service_config.h"
#include "server/service/service_log.h"
#include "server/session/session_random.h"

namespace {

constexpr int kCmdLoginAnswer = 702;
constexpr int kCmdAreaAdminLogin = 187;
constexpr int kCmdAreaAdminAnswer = 188;
constexpr int kCmdWebAdminAnswer = 10004;
constexpr int kCmdLoginInfo = 714;
constexpr int kCmdEnterpriseCfg = 802;
constexpr int kCmdDbUpgrade = 204;
constexpr size_t kAdminAnswerSize = 128;
constexpr size_t kAdminKindOffset = 83;
constexpr int kLoginRefused = -3;         // what a wrong password answers to a user or area administrator

// The machine-code text of the log lines, as the client sent it.
std::string MachineIdText(int64_t code) {
  char text[kIdTextSize];
  FormatIdText(code, text);
  return text;
}

int32_t ServiceConfig::*OnlineCounter(int32_t type) {
  switch (type) {
    case kConnAdmin: return &ServiceConfig::admins_online;
    case kConnAnonymous: return &ServiceConfig::anonymous_online;
    case kConnUser: return &ServiceConfig::users_online;
    default: return nullptr;
  }
}

}  // namespace

void DsConnect::SetConnectionType(int32_t type) {
  if (type == ConnectionType) return;
  if (auto counter = OnlineCounter(ConnectionType)) m_pCommu->CountOnline(counter, -1);
  ConnectionType = type;
  if (auto counter = OnlineCounter(ConnectionType)) m_pCommu->CountOnline(counter, 1);
  PublishBudgetIdentity();
}

LoginSettings DsConnect::CurrentLoginSettings() const {
  return m_pCommu->m_Settings.Read(LoginSettingsFrom);
}

void DsConnect::WriteServiceLog(const char* format, ...) {
  ServiceLog* log = m_pCommu->service_log();
  if (log == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  log->WriteText(line);
}

int DsConnect::DealLogin(SkbNode& packet) {
  const int32_t length = packet.MsgLen();
  LoginRecord login;
  if (!ParseLoginRecord(packet.BodySpan(), &login)) {
    PrintLog(1, "DsConnect::DealCmd,pmh->nMsgLen!=sizeof(tagLogin),%d!=%d", length, kLoginMinLen);
    return -1;
  }
  char ip[16];
  FormatIpv4Net(m_nPeerAddr, ip);
  if (m_nFailedLogins >= kMaxFailedLogins) {
    // Guessing passwords on one connection: end it.
    PrintLog(1, "DsConnect::DealCmd,too many failed logins,%s", ip);
    return -1;
  }
  m_nMachineCode = login.machine_code & INT64_MAX;
  m_nLoginKind = login.kind;
  m_nLoginWord = login.login_word;
  m_nClientVersion = login.client_version;
  const std::string id = MachineIdText(login.machine_code);
  const std::string name = LogSafeText(login.name);

  if (login.kind == kLoginConsoleAdmin && login.name != kSuperAdminName) {
    // An area administrator: the database workers check the name and password.
    if (!m_pCommu->m_LoginGuard.Admit(ntohl(m_nPeerAddr))) {
      ++m_nFailedLogins;
      const std::vector<uint8_t> empty(kAreaAdminRecSize, 0);
      SendCmd(1, kCmdAreaAdminAnswer, kLoginRefused, static_cast<int>(empty.size()), empty.data());
      return 0;
    }
    packet.SetCmd(kCmdAreaAdminLogin);
    if (!PostToDbManager(packet)) {
      WriteServiceLog("[%s] admin fail to login,error[id=%s,ip=%s], Database Service has not started ",
                      name.c_str(), id.c_str(), ip);
      SendCmd(1, kCmdAreaAdminAnswer, -2, 0, nullptr);
    }
    return 0;
  }
  if (login.kind == kLoginConsoleAdmin || login.kind == kLoginWebAdmin) {
    DealAdminLogin(login, id, ip);
    return 0;
  }
  DealUserLogin(packet, login, id, name, ip);
  return 0;
}

void DsConnect::DealAdminLogin(const LoginRecord& login, const std::string& id, const char* ip) {
  const bool web = login.kind == kLoginWebAdmin;
  const LoginSettings settings = CurrentLoginSettings();
  const uint32_t peer = ntohl(m_nPeerAddr);
  int value;
  if (web && !IsWebsocket()) {
    // The web proof carries no session key: over a packet connection it
    // could be replayed, so only the websocket interface takes it.
    WriteServiceLog("Administrator fail to login,error[id=%s,ip=%s], web login on a packet connection",
                    id.c_str(), ip);
    value = -1;
  } else if (!AdminAddressAllowed(settings, peer, login.machine_code)) {
    WriteServiceLog("Administrator fail to login,error[id=%s,ip=%s], MAC or IP is invalid", id.c_str(), ip);
    value = -1;
  } else if (!m_pCommu->m_LoginGuard.Admit(peer)) {
    value = 0;  // the address waits: refused like a wrong password, and summarised
  } else if (!AdminPasswordSet(settings) ||
             !(web ? CheckNamePwdDigest(login.name.c_str(), settings.login_pwd_digest.c_str(), login.proof)
                   : CheckLoginMd5(login.name.c_str(), settings.login_pwd_digest.c_str(), m_SessionKey,
                                   login.proof))) {
    if (m_pCommu->m_LoginGuard.RecordFailure(peer)) {
      WriteServiceLog("Administrator fail to login,error[id=%s,ip=%s], invalid password", id.c_str(), ip);
    }
    value = 0;
  } else {
    WriteServiceLog("Administrator success to login[id=%s,ip=%s %s]", id.c_str(), ip, "");
    value = web ? 1 : 405;
  }
  const bool logged_in = value == 1 || value == 405;
  uint8_t body[kAdminAnswerSize] = {};
  if (logged_in) {
    // Whoever was logged in here before is gone (the rights gate reads the
    // session id as the login identity).
    DropLoginIdentity();
    SetConnectionType(kConnAdmin);
    m_Identity = {.session_id = 0, .user_id = kSystemAdminId};
    StoreI32(body, static_cast<int32_t>(kSystemAdminId));
    const char* display = GetMessageTextOr("UTF8_SUPER_ADMIN");
    memcpy(body + 8, display, std::min(strlen(display), kAdminKindOffset - 9));
    body[kAdminKindOffset] = m_nAdminKind;
  } else {
    ++m_nFailedLogins;
  }
  // A packet client gets 702 even for a web login, which it cannot use.
  SendCmd(1, web && IsWebsocket() ? kCmdWebAdminAnswer : kCmdLoginAnswer, value, sizeof(body), body);
  m_nLastAdminCmd = kCmdLogin;
  m_tLastAdminCmd = static_cast<int32_t>(WallSeconds());
  if (web) return;
  if (logged_in) {
    m_nMapPermission = 1;
    SendLoginInfo();
    const EnterpriseCfg cfg = m_pCommu->m_Settings.GetEnterpriseCfg();
    if (cfg[0] != 0) SendCmd(1, kCmdEnterpriseCfg, 0, static_cast<int>(cfg.size()), cfg.data());
  }
  const int32_t upgrade = m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.db_upgrade_value; });
  if (upgrade != 0) SendCmd(1, kCmdDbUpgrade, upgrade, 0, nullptr);
}

void DsConnect::DealUserLogin(SkbNode& packet, const LoginRecord& login, const std::string& id,
                              const std::string& name, const char* ip) {
  const LoginSettings settings = CurrentLoginSettings();
  int reasons = 0;
  const int result = UserLoginRefusal(settings, login, &reasons);
  if (reasons & kReasonAnonymousProhibited) {
    WriteServiceLog("Anonymous fail to login,error[id=%s,ip=%s], administrator prohibit anonymous to login",
                    id.c_str(), ip);
  }
  if (reasons & kReasonUserProhibited) {
    WriteServiceLog("[%s] fail to login,error[id=%s,ip=%s], administrator prohibit user to login",
                    name.c_str(), id.c_str(), ip);
  }
  if (reasons & kReasonVersion) {
    WriteServiceLog("[%s] fail to login,error[id=%s,ip=%s], Administrators prohibit version(%d) logins "
                    "with version numbers lower than %d",
                    name.c_str(), id.c_str(), ip, login.client_version, settings.login_ver_limit);
  }
  const uint32_t peer = ntohl(m_nPeerAddr);
  LoginGuard& guard = m_pCommu->m_LoginGuard;
  if (result == 0 && !login.name.empty()) {
    // A user: the database workers check it and, on success, make this
    // session a user session (SetConnectionType) and answer 702.
    if (!guard.Admit(peer)) {
      ++m_nFailedLogins;
      const uint8_t empty[kUserRecSize] = {};
      SendCmd(1, kCmdLoginAnswer, kLoginRefused, sizeof(empty), empty);
      return;
    }
    if (!PostToDbManager(packet)) {
      WriteServiceLog("[%s] fail to login,error[id=%s,ip=%s], Database Service has not started ",
                      name.c_str(), id.c_str(), ip);
      SendCmd(1, kCmdLoginAnswer, -2, 0, nullptr);
    }
    return;
  }
  if (result != 0) {
    ++m_nFailedLogins;
    SendCmd(1, kCmdLoginAnswer, result, 0, nullptr);
    return;
  }
  // The anonymous password is guarded like any other.
  bool waits = false, guessed_wrong = false;
  const int32_t permission = AnonymousMapPermission(
      settings, login.machine_code,
      [this](int64_t code) {
        return m_pCommu->m_Settings.Read([&](const SettingsValues& v) { return v.IsMacAllowed(code); });
      },
      [&] {
        if (!guard.Admit(peer)) {
          waits = true;
          return false;
        }
        const bool ok = CheckLoginMd5("", settings.anonymous_pwd_digest.c_str(), m_SessionKey, login.proof);
        guessed_wrong = !ok;
        return ok;
      });
  const bool own_line = !waits && (!guessed_wrong || guard.RecordFailure(peer));
  if (settings.user_ds_share_layer != 2 && (permission == -1 || permission == -2)) {
    if (permission == -1) {
      WriteServiceLog("Anonymous fail to login,error[id=%s,ip=%s], this machine is not permited to login ",
                      id.c_str(), ip);
    } else if (own_line) {
      WriteServiceLog("Anonymous fail to login,error[id=%s,ip=%s], wrong password", id.c_str(), ip);
    }
    ++m_nFailedLogins;
    SendCmd(1, kCmdLoginAnswer, permission == -1 ? -7 : -8, 0, nullptr);
    return;
  }
  WriteServiceLog("Anonymous login successful[id=%s,ip=%s]", id.c_str(), ip);
  // A user logged in here before is gone: the session is nobody's now.
  DropLoginIdentity();
  m_nMapPermission = permission;
  SetConnectionType(kConnAnonymous);
  SendCmd(1, kCmdLoginAnswer, 0, 0, nullptr);
  SendLoginInfo();
}

void DsConnect::SendLoginInfo() {
  uint8_t block[ServiceConfig::kLoginInfoSize];
  m_pCommu->m_Settings.LoginInfoBlock(block);
  constexpr size_t kRowCount = offsetof(ServiceConfig, map_source_count);
  constexpr size_t kAnonymousAllowed = offsetof(ServiceConfig, anonymous_allowed);
  constexpr size_t kMapService = offsetof(ServiceConfig, map_service_flag);
  constexpr size_t kShareLayer = offsetof(ServiceConfig, user_ds_share_layer);
  if (block[kMapService] == 0) StoreI32(block + kRowCount, 0);
  if (ConnectionType == kConnAnonymous && block[kAnonymousAllowed] != 0 && m_nMapPermission <= 0) {
    block[kAnonymousAllowed] = 0;
    block[kMapService] = 0;
  }
  if (LoadI32(block + kShareLayer) == 1) StoreI32(block + kShareLayer, 0);
  SendCmd(1, kCmdLoginInfo, 0, sizeof(block), block);
}

bool DsConnect::PostToDbManager(const SkbNode& packet) {
  if (m_pCommu->upper().UserDbState() < 2) return false;
  const int32_t length = packet.MsgLen();
  std::vector<uint8_t> copy;
  if (length > 0) {
    try {
      copy.resize(static_cast<size_t>(length) + 16);
    } catch (const std::bad_alloc&) {
      return false;
    }
    memcpy(copy.data(), packet.Body(), static_cast<size_t>(length));
  }
  m_nReqCmd = packet.Cmd();
  m_nReqValue = static_cast<int32_t>(packet.Value());
  m_nReqLen = length;
  m_ReqCopy = std::move(copy);
  // The copy stays in the receive budget until the worker is done with it:
  // many sessions' large bodies waiting for the workers are held memory.
  m_nReqHeld = static_cast<int64_t>(m_ReqCopy.capacity());
  HoldRecv(m_nReqHeld, {}, true);
  const int32_t r1 = SessionRand() & 0x7FFF, r2 = SessionRand() & 0x7FFF;
  m_iWaitEventID = static_cast<int32_t>((static_cast<uint32_t>(r1 | 0x8000) << 16) | static_cast<uint32_t>(r2));
  if (!m_pCommu->AddEvent(kEventDb, m_hSocket, m_iConnId)) {
    // No worker will see the request: drop it so the session's packets go on.
    ClearDbRequest();
    return false;
  }
  return true;
}

void DsConnect::AbandonDbRequest() {
  if (m_iWaitEventID == 0) return;
  if (m_nReqCmd == kCmdLogin) {
    SendCmd(1, kCmdLoginAnswer, -2, 0, nullptr);
  } else if (m_nReqCmd == kCmdAreaAdminLogin) {
    SendCmd(1, kCmdAreaAdminAnswer, -2, 0, nullptr);
  }
  FinishDbRequest();
}

void DsConnect::FinishDbRequest() {
  ClearDbRequest();
  // A login that held reading is decided: its turn reads again.
  if (!m_recvQueue.empty() || m_bRecvHeldForLogin) AnnounceDeal(*m_pCommu);
}

void DsConnect::ClearDbRequest() {
  m_iWaitEventID = 0;
  m_nReqCmd = 0;
  m_nReqValue = 0;
  m_nReqLen = 0;
  m_ReqCopy.clear();
  m_ReqCopy.shrink_to_fit();
  HoldRecv(-std::exchange(m_nReqHeld, 0), {}, true);
}

std::vector<uint8_t> DsConnect::TakeDbRequestBody(RecvCharge* charge) {
  std::vector<uint8_t> body = std::move(m_ReqCopy);
  m_ReqCopy.clear();
  body.resize(std::min(static_cast<size_t>(std::max(m_nReqLen, 0)), body.size()));
  *charge = HandOffRecv(std::exchange(m_nReqHeld, 0));
  return body;
}
