// The company link: an administrator login on another server of this kind,
// relay requests out (327) and their answers (838) back to the session that
// asked.
#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_log_url.h"
#include "mapservice/links/dm_to_dravik_srv.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_timing.h"
#include "server/engine/ds_commu.h"
#include "server/service/machine_code_cache.h"
#include "server/service/service_log.h"
#include "server/session/ds_connect.h"

namespace {

constexpr uint16_t kCmdCompLogin = 701;
constexpr uint16_t kCmdCompLoginReply = 702;
constexpr uint16_t kCmdRemoteProxy = 327;
constexpr uint16_t kCmdHttpMapReply = 838;
constexpr char kCompUser[] = "__Uscgzu-Hjkmqki-Kszat__";
constexpr uint8_t kCompLoginKind = 50;
constexpr size_t kCompLoginSize = 88;
constexpr size_t kMaxPasswordLen = 39;

// Past the hop sockets: 36 spare bytes, then the URL.
constexpr size_t kHopSocketsEnd = kHmrHopSockets + 4 * (kHttpMapMaxHops + 1);

// What an answer carries back of its request unchanged, and is matched by:
// the whole header but the hop count and hop sockets, the local-answer byte
// and the result, which the far server writes. So an answer reaches only the
// request it answers, never a later session's request on the same socket
// number for the same URL with another cookie or referer.
std::string RelayTag(const uint8_t* header) {
  const char* h = reinterpret_cast<const char*>(header);
  std::string tag(h, kHmrHops);  // keys, host, referer, cookie, tile, port, TLS
  tag.append(h + kHmrEarth, kHmrLocal - kHmrEarth);  // header profile, long fetch
  tag.append(h + kHopSocketsEnd, kHttpMapReqSize - kHopSocketsEnd);  // spare bytes, URL
  return tag;
}

}  // namespace

DmToCompSrv::DmToCompSrv(DsCommu* engine) : DmToDravikSrv(engine) {}

DmToCompSrv::~DmToCompSrv() { CloseConn(); }

void DmToCompSrv::StartCompSrvLink(const std::string& host, int32_t port, const std::string& pwd_digest) {
  SetState(0);
  CloseConn();
  if (host.empty() || port <= 0 || port > 65535) return;
  password_ = pwd_digest.substr(0, kMaxPasswordLen);
  Start(host, static_cast<uint16_t>(port));
  char line[256];
  snprintf(line, sizeof line, "Connecting to a remote dravik enterprise server(%s:%d)", host.c_str(), port);
  WriteServiceLog(line);
}

void DmToCompSrv::Login() {
  memset(login_block_.user, 0, sizeof login_block_.user);
  memcpy(login_block_.user, kCompUser, sizeof kCompUser - 1);
  uint8_t key[16];
  CopySendKey(key);
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, kCompUser, sizeof kCompUser - 1);
  Md5Update(&ctx, password_.data(), static_cast<uint32_t>(password_.size()));
  Md5Update(&ctx, key, sizeof key);
  Md5Final(login_block_.digest, &ctx);
  login_block_.kind = kCompLoginKind;
  login_block_.word = 0;
  login_block_.id = GetCachedMachineCode();
  uint8_t body[kCompLoginSize] = {};
  login_block_.Store(body);
  AddSendPkt(kCmdCompLogin, 0, body, false);
}

int DmToCompSrv::SendRelayRequest(int32_t socket, int32_t conn_id, std::span<const uint8_t> request) {
  if (!LoggedIn() || request.size() < kHttpMapReqSize) return -1;
  const std::string tag = RelayTag(request.data());
  // Kept as long as the far server may take: a long fetch lives longer there.
  const uint64_t wait_ms = RelayAnswerWaitMs(request[kHmrLongFetch] != 0);
  if (!relays_.Add(clock_->NowMs(), socket, conn_id, tag, {}, wait_ms)) return -1;
  if (SendCmd(kCmdRemoteProxy, request) != 0) {
    relays_.Withdraw(socket, conn_id, tag);
    return -1;
  }
  return 0;
}

int DmToCompSrv::DealPkt(LinkInPacket& packet) {
  TouchRecv();
  TakeKeepAliveReply(packet);
  if (packet.cmd == kCmdCompLoginReply) {
    if (packet.value >= 2 && packet.value < 0x80000000u) {
      SetState(2);
      WriteServiceLog("Successfully connected to the remote dravik enterprise server.");
    } else {
      WriteServiceLog("Connecting to a remote dravik enterprise server failed.");
    }
  } else if (packet.cmd == kCmdHttpMapReply) {
    DealRelayAnswer(packet);
  }
  return 0;
}

void DmToCompSrv::DealRelayAnswer(LinkInPacket& packet) {
  if (packet.body.size() < kHttpMapReqSize) {
    PrintLog(1, "DmToCompSrv::DealPkt, CMD_COMP_GET_HTTP_MAP_REPLY, short answer(%d)", packet.Length());
    return;
  }
  uint8_t* header = packet.body.data();
  const int hop = header[kHmrHops];
  if (hop < 1 || hop > kHttpMapMaxHops) {
    PrintLog(1, "DmToCompSrv::DealPkt, CMD_COMP_GET_HTTP_MAP_REPLY, ERROR TTL(%d)", hop);
    return;
  }
  const int32_t socket = LoadI32(header + kHmrHopSockets + 4 * static_cast<size_t>(hop));
  if (socket <= 0) {
    PrintLog(1, "DmToCompSrv::DealPkt, CMD_COMP_GET_HTTP_MAP_REPLY, ERROR fd(%d)", socket);
    return;
  }
  LinkPendingTable::Request asked;
  if (!relays_.Take(clock_->NowMs(), socket, RelayTag(header), SessionAlive(socket), &asked)) {
    PrintLog(1, "DmToCompSrv::DealPkt, CMD_COMP_GET_HTTP_MAP_REPLY, no request of fd(%d)", socket);
    return;
  }
  if (engine_ == nullptr) return;
  const ClientLock session = engine_->LockClient(socket, asked.conn_id);
  if (!session) return;  // the client has gone
  PrintLog(1, "DmToCompSrv::DealPkt, remote CMD_COMP_GET_HTTP_MAP_REPLY, nlen=%d,url=%s",
           LoadI32(header + kHmrResult),
           HttpLogUrl(HttpMapReqText(header, kHmrHost, kHmrHostSize), HttpMapReqText(header, kHmrUrl, kHmrUrlSize))
               .c_str());
  header[kHmrHops] = static_cast<uint8_t>(hop - 1);
  session->SendCmd(1, kCmdHttpMapReply, 0, packet.Length(), packet.body.data());
}
