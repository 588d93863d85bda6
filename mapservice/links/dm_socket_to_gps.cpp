/*
 * Runs an account login over the packet link and passes selected device packets from the connect
 * thread to workers. Starting the link stores the credentials, and Login later mixes them with the
 * connection's send key. An accepted reply switches the receive key and raises the state to 2,
 * which opens SendCmd. Device packets are rebuilt as header plus body in a bounded, mutex-guarded
 * queue, and an event tells a worker to fetch one through TakeForwarded.
 */
#include "mapservice/links/dm_socket_to_gps.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/md5.h"
#include "server/engine/ds_commu.h"
#include "server/engine/event_list.h"
#include "server/service/service_log.h"
#include "server/settings/settings.h"

namespace {

constexpr uint16_t kCmdGpsLogin = 13;
constexpr uint16_t kCmdAdminGpsState = 109;
constexpr int32_t kReportLen = 64;
constexpr int32_t kBindLen = 112;
constexpr uint16_t kGpsLoginWord = 405;
constexpr uint8_t kGpsLoginKind = 10;
constexpr int32_t kForwardEventMark = -1;

}  // namespace

DmSocketToGps::DmSocketToGps(DsCommu* engine) : engine_(engine) {
  login_block_.kind = kGpsLoginKind;
}

// Joins the threads here because they call this class's DealPkt and Login, which must not run once
// its members are destroyed.
DmSocketToGps::~DmSocketToGps() { CloseConn(); }

std::string DmSocketToGps::DefaultHost() { return GetSettingString("DmGpsSrvHost", "gps.dravik-map.com"); }

void DmSocketToGps::StartGpsLink(int64_t id, const std::string& password, const std::string& host, uint16_t port) {
  if (id == 0) return;
  // Login reads user_ and password_ without a lock on the connect thread, so the old threads must
  // be joined before either string changes.
  CloseConn();
  user_ = std::to_string(id);
  char digest[kPwdDigestSize];
  MakePwdDigest(password.c_str(), digest);
  password_ = digest;
  account_id_.store(id);
  Start(host, port);
}

void DmSocketToGps::StopGpsLink() {
  if (account_id_.load() == 0) return;
  SetState(0);
  CloseConn();
  account_id_.store(0);
}

int DmSocketToGps::SendCmd(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  // State 1 means only the start packet has come, so this refuses; Login queues its own packet
  // through AddSendPkt directly.
  if (!HasSocket() || state() <= 1) return -1;
  return AddSendPkt(cmd, value, body, true);
}

void DmSocketToGps::Login() {
  memset(login_block_.user, 0, sizeof login_block_.user);
  // Copies at most 31 bytes, so the zeroed field keeps its terminator; a decimal 64-bit id needs
  // at most 20.
  memcpy(login_block_.user, user_.data(), std::min(user_.size(), sizeof login_block_.user - 1));
  uint8_t key[16];
  CopySendKey(key);
  // The digest covers user name, password digest and send key in that order, so it changes with
  // the connection's key.
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, user_.data(), static_cast<uint32_t>(user_.size()));
  Md5Update(&ctx, password_.data(), static_cast<uint32_t>(password_.size()));
  Md5Update(&ctx, key, sizeof key);
  Md5Final(login_block_.digest, &ctx);
  login_block_.word = kGpsLoginWord;
  login_block_.id = account_id_.load();
  uint8_t body[DmLinkLoginBlock::kSize];
  login_block_.Store(body);
  AddSendPkt(kCmdGpsLogin, 0, body, false);
}

int DmSocketToGps::DealPkt(LinkInPacket& packet) {
  TouchRecv();
  TakeKeepAliveReply(packet);
  switch (packet.cmd) {
    case kCmdLoginReply: {
      if (packet.value == 1) {
        uint8_t key[16];
        {
          std::lock_guard<std::mutex> guard(key_mutex_);
          // The new receive key is the MD5 of the login digest that was sent. The guard ends
          // before SetReceiveKey because recv_key_ is under the same non-recursive mutex.
          Md5Digest(key, login_block_.digest, 16);
        }
        SetReceiveKey(key);
        SetState(2);
      }
      if (engine_ != nullptr) {
        engine_->SendToAdmins(1, kCmdAdminGpsState, static_cast<int>(packet.value), 0, nullptr);
        if (engine_->service_log() != nullptr) {
          engine_->service_log()->Write("Successfully connected to the dravik gps server.%s",
                                        alarm_flag_.load() ? "(DmGpsAlarmFlag=1)" : "");
        }
      }
      break;
    }
    case kCmdDevReport:
      if (packet.Length() == kReportLen) ForwardPkt(packet);
      break;
    case kCmdDevBindReply:
      if (packet.Length() == kBindLen) ForwardPkt(packet);
      break;
    case kCmdDevCmdReply:
    case kCmdDevListReply:
      ForwardPkt(packet);
      break;
    default:
      break;
  }
  return 0;
}

void DmSocketToGps::ForwardPkt(const LinkInPacket& packet) {
  // Without a ready database nobody would take it.
  if (engine_ != nullptr && engine_->upper().UserDbState() < 2) return;
  std::vector<uint8_t> copy(kMsgHeaderSize + packet.body.size() + kSkbSlack, 0);
  StoreMsgHeader(copy.data(), tagMsgHeader{packet.Length(), packet.mode, 0, packet.cmd, packet.value});
  if (!packet.body.empty()) memcpy(copy.data() + kMsgHeaderSize, packet.body.data(), packet.body.size());
  {
    std::lock_guard<std::mutex> guard(forward_mutex_);
    if (forwarded_.size() >= kMaxForwarded) return;
    // Queued before the event is raised, so a worker woken by it finds the packet.
    forwarded_.push_back(std::move(copy));
  }
  if (engine_ == nullptr) return;
  // One event per packet; a refused event takes its packet back out. The
  // entry names no session (a socket number of 0 would read as "none").
  if (!engine_->AddEvent(kEventGps, kForwardEventMark, 0)) {
    std::lock_guard<std::mutex> guard(forward_mutex_);
    // Only the connect thread appends and TakeForwarded removes from the front, so the refused
    // packet is the one at the back.
    if (!forwarded_.empty()) forwarded_.pop_back();
  }
}

bool DmSocketToGps::TakeForwarded(std::vector<uint8_t>* packet) {
  std::lock_guard<std::mutex> guard(forward_mutex_);
  if (forwarded_.empty()) return false;
  *packet = std::move(forwarded_.front());
  forwarded_.pop_front();
  return true;
}

size_t DmSocketToGps::ForwardedCount() const {
  std::lock_guard<std::mutex> guard(forward_mutex_);
  return forwarded_.size();
}
