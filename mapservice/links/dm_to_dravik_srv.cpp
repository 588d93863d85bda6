// The public-server link: its login (703/704) and the verdicts (702) of the
// user-login checks sent through it.
#include "mapservice/links/dm_to_dravik_srv.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "foundation/sys/debug_log.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"

namespace {

constexpr uint16_t kCmdCompLogin = 701;
constexpr uint16_t kCmdCompLoginReply = 702;
constexpr uint16_t kCmdCompSrvLogin = 703;
constexpr uint16_t kCmdCompSrvLoginReply = 704;
constexpr size_t kClientTextSize = 16;

// What a verdict carries back of its check and is matched by: the user name
// and the login proof (bytes 24 to 71), the fields the public server checks.
// On a TCP session the proof covers the session key, so the verdict on one
// session's check never matches the check of a later session that took
// over the same socket number and asks for the same account.
std::string CheckTag(std::span<const uint8_t> body) {
  return std::string(reinterpret_cast<const char*>(body.data() + DmToDravikSrv::kCheckNameOffset),
                     DmToDravikSrv::kCheckUserIdOffset - DmToDravikSrv::kCheckNameOffset);
}

}  // namespace

DravikSrvSettings DravikSrvSettings::Load() {
  DravikSrvSettings s;
  s.host = GetSettingString("DravikSrvHost", s.host.c_str());
  const int32_t port = GetSettingInt("DravikSrvPort", s.port);
  if (port > 0 && port <= 65535) s.port = static_cast<uint16_t>(port);
  const std::string pwd = GetSecretSetting("DravikSrvPwd");
  if (!pwd.empty()) s.password = pwd;
  s.client_text = GetSettingString("DravikSrvClientText", s.client_text.c_str());
  return s;
}

DmToDravikSrv::DmToDravikSrv(DsCommu* engine) : engine_(engine) {
  login_block_.kind = 10;
}

DmToDravikSrv::~DmToDravikSrv() { CloseConn(); }

void DmToDravikSrv::Disconnect() {
  SetState(0);
  CloseConn();
}

int DmToDravikSrv::SendCmd(uint16_t cmd, std::span<const uint8_t> body) {
  if (!HasSocket() || state() <= 1) return -1;
  return AddSendPkt(cmd, 0, body, true);
}

int DmToDravikSrv::SendLoginCheck(int32_t socket, int32_t conn_id, std::span<const uint8_t> login) {
  if (login.size() != kLoginCheckSize || !HasSocket() || state() <= 1) return -1;
  // The peer reads the client's socket at offset 80 of the check.
  std::vector<uint8_t> body(login.begin(), login.end());
  StoreI32(body.data() + kCheckSocketOffset, socket);
  const std::string tag = CheckTag(login);
  if (!checks_.Add(clock_->NowMs(), socket, conn_id, tag, body)) return -1;
  if (SendCmd(kCmdCompLogin, body) != 0) {
    checks_.Withdraw(socket, conn_id, tag);
    return -1;
  }
  return 0;
}

LinkPendingTable::Alive DmToDravikSrv::SessionAlive(int32_t socket) const {
  DsCommu* engine = engine_;
  return [engine, socket](int32_t conn_id) { return engine == nullptr || engine->HasSession(socket, conn_id); };
}

void DmToDravikSrv::WriteServiceLog(const char* text) {
  if (engine_ != nullptr && engine_->service_log() != nullptr) engine_->service_log()->WriteText(text);
}

void DmToDravikSrv::Login() {
  // body = client text (16 bytes), MD5(client text, MD5(password)).
  uint8_t body[32] = {};
  memcpy(body, settings_.client_text.data(), std::min(settings_.client_text.size(), kClientTextSize));
  uint8_t pwd_digest[16];
  Md5Digest(pwd_digest, settings_.password.data(), static_cast<int32_t>(settings_.password.size()));
  uint8_t both[32];
  memcpy(both, body, kClientTextSize);
  memcpy(both + kClientTextSize, pwd_digest, 16);
  Md5Digest(body + kClientTextSize, both, sizeof both);
  AddSendPkt(kCmdCompSrvLogin, 0, body, false);
}

int DmToDravikSrv::DealPkt(LinkInPacket& packet) {
  TouchRecv();
  TakeKeepAliveReply(packet);
  if (packet.cmd == kCmdCompSrvLoginReply) {
    WriteServiceLog("Successfully connected to the Dravik server");
    SetState(2);
  } else if (packet.cmd == kCmdCompLoginReply) {
    if (packet.body.size() != kLoginCheckSize) return 0;
    const int32_t socket = LoadI32(packet.body.data() + kCheckSocketOffset);
    LinkPendingTable::Request check;
    // Only a verdict on the very check still outstanding for that session
    // counts.
    if (socket <= 0 ||
        !checks_.Take(clock_->NowMs(), socket, CheckTag(packet.body), SessionAlive(socket), &check)) {
      PrintLog(1, "DmToDravikSrv::DealPkt,702 for no outstanding check,fd=%d", socket);
      return 0;
    }
    if (verdict_handler_) verdict_handler_(socket, check.conn_id, packet.value, check.payload);
  }
  return 0;
}
