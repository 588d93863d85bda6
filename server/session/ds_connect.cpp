// The session core: construction and close, the command prologue, the
// greeting, logout and keep-alive, and the packet answer path.
#include "server/session/ds_connect.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/md5.h"
#include "foundation/text/log_text.h"
#include "foundation/text/text_number.h"
#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "server/engine/conn_log.h"
#include "server/engine/ds_commu.h"
#include "server/session/command_table.h"
#include "server/session/session_random.h"
#include "server/web/answers/ws_answer.h"
#include "server/web/ws_server.h"

DsConnect::DsConnect(DsCommu* commu) : m_pCommu(commu) {
  m_iConnId = NextConnectionId();
  m_tConnect = static_cast<int32_t>(WallSeconds());
  m_tLastRecvMs = NowMs();
  m_tConnectMs = m_tLastRecvMs;
  m_tRecvProgressMs = m_tLastRecvMs;
}

uint64_t DsConnect::NowMs() const { return m_pCommu->clock().NowMs(); }

RecvLimits DsConnect::CurrentRecvLimits() const {
  const DsEngineConfig& c = m_pCommu->config();
  RecvLimits limits;
  if (ConnectionType == kConnAnonymous) {
    limits.max_msg_len = c.max_msg_len_anonymous;
    limits.max_queued = c.max_recv_queued_anonymous;
  } else if (LoggedIn()) {
    limits.max_queued = c.max_recv_queued;
  } else {
    limits.max_msg_len = c.max_msg_len_before_login;
    limits.max_queued = c.max_recv_queued_before_login;
  }
  return limits;
}

BudgetClass DsConnect::CurrentBudgetClass() const {
  if ((ConnectionType & kConnAdmin) != 0) return BudgetClass::kAdmin;
  if ((ConnectionType & kConnUser) != 0) return BudgetClass::kUser;
  if ((ConnectionType & kConnAnonymous) != 0) return BudgetClass::kAnonymous;
  return BudgetClass::kNotLoggedIn;
}

int64_t DsConnect::BudgetOwner() const {
  // Administrators and users are numbered apart; an administrator acting
  // for a user still weighs as its own login.
  if ((ConnectionType & kConnAdmin) != 0) return -AdminLoginId();
  if ((ConnectionType & kConnUser) == 0) return 0;
  return m_Identity.session_id != 0 ? m_Identity.session_id : m_nReplacedAccount;
}

std::string DsConnect::LogUserName() const {
  return LogSafeText(std::string_view(m_szUserName, strnlen(m_szUserName, sizeof(m_szUserName))));
}

void DsConnect::Logout() {
  if (m_bLoggedOut) return;
  m_bLoggedOut = true;
  if (ConnectionType == kConnAdmin) {
    char id[kIdTextSize], ip[16];
    FormatIdText(m_nMachineCode, id);
    FormatIpv4Net(m_nPeerAddr, ip);
    WriteServiceLog("Administrator logout,[id=%s,ip=%s]", id, ip);
  } else if (ConnectionType == kConnAnonymous || ConnectionType == kConnUser) {
    char sent[kByteSizeTextSize], received[kByteSizeTextSize], id[kIdTextSize], ip[16];
    FormatByteSize(m_nBytesSent, sent);
    FormatByteSize(m_nBytesRecv, received);
    FormatIdText(m_nMachineCode, id);
    FormatIpv4Net(m_nPeerAddr, ip);
    if (ConnectionType == kConnAnonymous) {
      WriteServiceLog("Anonymous logout,[id=%s,ip=%s], send=%s,recv=%s", id, ip, sent, received);
    } else {
      const std::string name = LogUserName();
      WriteServiceLog("User logout,[user=%s,id=%s,ip=%s], send=%s,recv=%s", name.c_str(), id, ip, sent,
                      received);
    }
  }
  SetConnectionType(kConnNone);  // lowers the session's online counter
  // Offline only when the id's last session ends: the entry passes to
  // another session of the id while one is left, and a session replaced by
  // a newer login no longer holds it.
  if (RemoveOwnSessionEntry()) m_pCommu->PushOfflineId(m_Identity.session_id, m_GroupIds);
}

void DsConnect::Close(bool close_socket) {
  // Every end of a session counts as a logout, not only a closed socket, so
  // the online counters and the offline notices stay right.
  Logout();
  DsCommu* commu = m_pCommu;
  commu->ForgetNotLoggedIn(*this);
  const int32_t fd = m_hSocket;
  const int32_t conn_id = m_iConnId;
  RemoveOwnSessionEntry();
  const bool tcp = !IsWebsocket();
  if (tcp && close_socket) WriteHeldBeforeClose();
  if (tcp) commu->EpollCtl(kEpollClear, fd, kEpollRead | kEpollWrite);
  commu->DeleteSession(this);
  // The library closes a websocket connection on its next writable callback,
  // which finds no session, or soon after when the client reads nothing.
  if (close_socket && !tcp) commu->web().RequestClose(fd, conn_id);
  if (close_socket && tcp) SocketClose(fd);
}

bool DsConnect::RemoveOwnSessionEntry() {
  if (m_Identity.session_id <= 0) return false;
  return m_pCommu->ReleaseSessionEntry(m_Identity.session_id, {m_hSocket, m_iConnId});
}

void DsConnect::ReadAgain(DEventEngine& engine) {
  if (!IsWebsocket()) {
    DConnection::ReadAgain(engine);
    return;
  }
  m_pCommu->web().Resume(m_hSocket, m_iConnId, 0);
}

void DsConnect::DropLoginIdentity() {
  // Offline now, unless a later login of the id elsewhere holds its entry.
  if (RemoveOwnSessionEntry()) m_pCommu->PushOfflineId(m_Identity.session_id, m_GroupIds);
  m_Identity = {};
  m_nReplacedAccount = 0;
  m_bAccountEnded = false;
  memset(m_szUserName, 0, sizeof(m_szUserName));
  memset(m_GroupIds, 0, sizeof(m_GroupIds));
  m_AreaAdminRec.clear();
  // Loaded for the user that was logged in; the next one loads its own.
  DropCheckinRelates();
  m_ShareVerdict = {};
}

int DsConnect::DealCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  if (!IsWebsocket() && cmd != kCmdStart && cmd != kCmdClosed && packet.DataMode() != 1 &&
      packet.DataMode() != 3) {
    char ip[16];
    FormatIpv4Net(m_nPeerAddr, ip);
    PrintLog(1, "DsConnect::DealCmd,recv not crypt packet,%s", ip);
    return -1;
  }
  // A web session whose login was ended deals nothing it sent before the end.
  if (m_nWsEndCode != 0) return 0;
  // An administrator session has its own dispatch (admin_commands.cpp).
  if (ConnectionType == kConnAdmin && cmd != kCmdStart) return DealAdminCmd(packet);
  switch (cmd) {
    case kCmdStart:
      return SendGreeting();
    case kCmdClosed:
      Logout();
      return kDealClose;
    case kCmdKeepAlive:
      SendServerTime();
      return 0;
    case kCmdLogin:
      return DealLogin(packet);
    default:
      break;
  }
  const CommandRow* row = FindCommand(static_cast<uint16_t>(cmd), Senders::kClients);
  if (row == nullptr) {
    char ip[16];
    FormatIpv4Net(m_nPeerAddr, ip);
    PrintLog(1, "DsConnect::DealCmd,unsupport cmd,nCmd=%d,%s,%s", cmd, ip, LogUserName().c_str());
    return 0;
  }
  return DealCommand(*row, packet);
}

void DsConnect::SendServerTime() {
  uint8_t now[4];
  StoreI32(now, static_cast<int32_t>(WallSeconds()));
  SendCmd(1, kCmdTime, 0, sizeof(now), now);
}

int DsConnect::SendGreeting() {
  uint8_t body[kStartPacketSize] = {};
  FillGreetingChars(std::span<uint8_t>(body, kStartCharCount));
  uint8_t key[kMd5DigestSize];
  Md5Digest(key, body, kStartCharCount);
  SetSessionKey(key);
  m_tGreeting = static_cast<int32_t>(WallSeconds());
  StoreI32(body + kStartSlotOffset, static_cast<int32_t>(m_pCommu->SlotOf(m_hSocket)));
  StoreI32(body + kStartTimeOffset, m_tGreeting);
  SendCmd(0, 0, kCmdGreeting, 0, sizeof(body), body, 0);
  return 0;
}

int64_t DsConnect::SendQueueCap() const {
  const DsEngineConfig& c = m_pCommu->config();
  if (ConnectionType == kConnAnonymous) return c.max_send_queued_anonymous;
  return LoggedIn() ? c.max_send_queued : c.max_send_queued_before_login;
}

int64_t DsConnect::SendHardCap() const {
  // Before a login the largest answers are coordinate conversions of a
  // message of at most 64 KiB (about 300 KB); afterwards the protocol's largest.
  constexpr int64_t kLargestBeforeLogin = int64_t{1} << 20;
  constexpr int64_t kLargestAnswer = int64_t{kMaxMsgLen} + 4096;
  return SendQueueCap() + (LoggedIn() ? kLargestAnswer : kLargestBeforeLogin);
}

bool DsConnect::AdmitAnswer(int64_t footprint) {
  if (m_bSendOverflow) return false;
  // What waits behind the answer being sent counts, not that answer: one
  // answer of any size the protocol allows goes to a client that reads.
  // The answer in hand is never cut: past the cap the session is held
  // back (it deals no more requests), and only far past it is it ended.
  const int64_t behind = m_sendQueue.empty() ? 0 : SendBehind() + footprint;
  if (behind > SendHardCap()) {
    m_bSendOverflow = true;
    if (IsWebsocket()) {
      m_pCommu->web().RequestWrite(m_hSocket);
    } else if (!m_pCommu->AddEvent(kEventSend, m_hSocket, m_iConnId)) {
      m_pCommu->EpollCtl(kEpollAdd, m_hSocket, kEpollWrite);
    }
    return false;
  }
  const bool over_cap = behind > SendQueueCap();
  const bool room = HoldSendRoom(footprint);
  if ((over_cap || !room) && !m_bSendHeld) {
    HoldBackSend();
    if (over_cap && ConnLogAllowed()) {
      PrintLog(1, "CConnection::SendSkb,send queue over %lld bytes,fd=%d, held back until its client reads",
               static_cast<long long>(SendQueueCap()), m_hSocket);
    }
  }
  return true;
}

void DsConnect::LogSendOverflow() const {
  if (!ConnLogAllowed()) return;
  PrintLog(1, "CConnection::SendSkb,Error,send queue far over %lld bytes,fd=%d, ended", static_cast<long long>(SendQueueCap()),
           m_hSocket);
}

int DsConnect::SendCmd(int flags, int part_flag, int cmd, int value, int length, const void* data,
                       int tag) {
  if (IsWebsocket()) {
    // Before a login a request handed on counts as activity once answered:
    // one the command layer drops must not keep the session past its deadline.
    if (std::exchange(m_bWsAnswerOwed, false) && !LoggedIn()) m_tLastRecvMs = NowMs();
    return SendWsAnswer(*this, cmd, value, length, data);
  }
  // What the answer will take, told before it is built.
  const int64_t footprint = static_cast<int64_t>(sizeof(SkbNode) + kMsgHeaderSize) + std::max(length, 0) + kDigestSize;
  if (!AdmitAnswer(footprint)) return -1;
  SkbPtr node = NewPkt(flags, part_flag, cmd, value, length, data, tag);
  if (!node) return -1;
  // An answer that finds nothing queued is written at once by the thread
  // that made it; what would block waits for the send thread, which a
  // writable report brings. A queue that is not empty already has its
  // writer coming, so one entry stands for all of a session's output.
  // Within the session's own deal turn the turn's end is that writer, so a
  // client's pipelined requests are answered with one write.
  const bool first = m_sendQueue.empty();
  QueueSend(std::move(node));
  if (m_bTurnHoldsSend && (first || m_bHoldKeptAnswer)) {
    m_bHoldKeptAnswer = true;
    if (m_nSendQueued >= kHeldSendBytes || m_sendQueue.size() >= kHeldSendPackets) FlushHeldSend(*m_pCommu);
    return 0;
  }
  if (!first) return 0;
  if (m_pCommu->IsRunning()) {
    SendInline(*m_pCommu);
  } else if (!m_pCommu->AddEvent(kEventSend, m_hSocket, m_iConnId)) {
    m_pCommu->EpollCtl(kEpollAdd, m_hSocket, kEpollWrite);
  }
  return 0;
}
