// Receiving and dealing: cutting a socket's bytes into packets, and checking,
// deciphering and decompressing each complete packet for the session.
#include "server/engine/dconnection.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/codec/cipher.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/net/socket.h"
#include "server/engine/conn_log.h"

namespace {
// Bytes read from one socket per readiness report before the deal loop
// moves on; level-triggered polling reports the socket again.
constexpr size_t kRecvStep = 65536;
constexpr size_t kMaxRecvPerCall = 1024 * 1024;
// A buffer grows at least to this (or to its packet's end, when smaller).
constexpr size_t kMinGrowth = 4096;
}  // namespace

DConnection::~DConnection() {
  // While a budget is full the choice of whom to end reads the totals and
  // then the victims still alive: this session leaves both at once, never
  // between the two reads.
  if (m_pBudget != nullptr && SendHeld()) m_pBudget->LetGo(m_hSocket, m_iConnId);
  if (m_pBudget != nullptr && m_bRecvHeldForBudget) m_pBudget->StopWaitingForRecv(m_pUsage, m_iConnId);
  std::unique_lock<std::mutex> choice;
  if (m_pBudget != nullptr && (m_nRecvHeld != 0 || m_nSendQueued != 0)) choice = m_pBudget->LockChoice();
  if (m_pUsage != nullptr) {
    // Unpublished first: the choice of whom to end skips the entry from now on.
    m_pUsage->conn_id.store(0, std::memory_order_release);
    m_pUsage->recv_held.store(0, std::memory_order_relaxed);
    m_pUsage->recv_unfinished.store(0, std::memory_order_relaxed);
    m_pUsage->send_held.store(0, std::memory_order_relaxed);
    m_pUsage->send_hold.store(false, std::memory_order_relaxed);
  }
  CountShard(BudgetKind::kRecv, -m_nRecvHeld);
  CountShard(BudgetKind::kSend, -m_nSendQueued);
  choice = {};
  // Room for a waiting session may have come.
  if (m_pBudget != nullptr && m_nRecvHeld > kRecvAllowance && m_pBudget->RecvWaiting()) m_pBudget->Wake();
}

void DConnection::AttachBudget(MemoryBudget& budget, uint32_t slot) {
  m_pBudget = &budget;
  m_pUsage = budget.UsageAt(slot);
  CountShard(BudgetKind::kRecv, m_nRecvHeld);
  CountShard(BudgetKind::kSend, m_nSendQueued);
  if (m_pUsage == nullptr) return;
  m_pUsage->recv_held.store(m_nRecvHeld, std::memory_order_relaxed);
  m_pUsage->recv_unfinished.store(0, std::memory_order_relaxed);
  m_pUsage->recv_progress_ms.store(m_tRecvProgressMs, std::memory_order_relaxed);
  m_pUsage->send_held.store(m_nSendQueued, std::memory_order_relaxed);
  m_pUsage->send_hold.store(false, std::memory_order_relaxed);
  m_pUsage->recv_wait_since_ms.store(0, std::memory_order_relaxed);
  m_pUsage->klass.store(static_cast<int32_t>(m_eBudgetClass), std::memory_order_relaxed);
  m_pUsage->socket.store(m_hSocket, std::memory_order_relaxed);
  m_pUsage->conn_id.store(m_iConnId, std::memory_order_release);
}

void DConnection::SetBudgetClass(BudgetClass klass) {
  if (klass == m_eBudgetClass) return;
  if (m_pBudget != nullptr && IsPoolClass(klass) != IsPoolClass(m_eBudgetClass)) {
    const int64_t sign = IsPoolClass(klass) ? 1 : -1;
    m_pBudget->Count(BudgetKind::kRecv, 0, sign * m_nRecvHeld);
    m_pBudget->Count(BudgetKind::kSend, 0, sign * m_nSendQueued);
  }
  m_eBudgetClass = klass;
  if (m_pUsage != nullptr) m_pUsage->klass.store(static_cast<int32_t>(klass), std::memory_order_relaxed);
}

bool DConnection::AdmitToBudget(BudgetKind kind, int64_t after, int64_t delta) {
  PublishBudgetIdentity();
  MemoryBudget::Refusal why;
  if (m_pBudget->Admit(kind, m_eBudgetClass, m_pUsage, after, delta, &why)) return true;
  if (m_pBudget->LogAllowed(kind)) {
    PrintLog(1, "DConnection::%s,Error,%s hold %lld %s bytes, over %lld, none more than this one,class=%d,fd=%d%s",
             kind == BudgetKind::kRecv ? "RecvSkb" : "SendSkb",
             why.pool ? "sessions without a login and anonymous ones" : "all sessions",
             static_cast<long long>(why.held + delta), kind == BudgetKind::kRecv ? "received" : "unsent",
             static_cast<long long>(why.limit), static_cast<int>(m_eBudgetClass), m_hSocket,
             kind == BudgetKind::kSend ? ", held back until the budget has room" : "");
  }
  return false;
}

int DConnection::AskRecv(int64_t delta, const RecvLimits& limits) {
  if (m_nRecvHeld + delta > limits.max_queued) {
    if (ConnLogAllowed()) {
      PrintLog(1, "DConnection::RecvSkb,Error,queued bytes %lld over %lld,fd=%d",
               static_cast<long long>(m_nRecvHeld + delta), static_cast<long long>(limits.max_queued), m_hSocket);
    }
    return -1;
  }
  // Every session may hold a little whatever the others hold, so small
  // requests are read even while big ones have taken the budget.
  if (m_pBudget == nullptr || m_nRecvHeld + delta <= kRecvAllowance) {
    TakeRecv(delta, true);
    return 1;
  }
  if (m_bRecvStepRefused) return 0;  // asked once this step already
  PublishBudgetIdentity();
  MemoryBudget::Refusal why;
  const RecvAdmit verdict = m_pBudget->AdmitRecv(m_eBudgetClass, m_pUsage, delta, false, &why);
  if (verdict == RecvAdmit::kAdmitted) {
    TakeRecv(delta, false);
    return 1;
  }
  if (verdict == RecvAdmit::kWait && m_bRecvMayWait) return 0;
  if (m_pBudget->LogAllowed(BudgetKind::kRecv)) {
    PrintLog(1, "DConnection::RecvSkb,Error,%s hold %lld received bytes, over %lld%s,class=%d,fd=%d",
             why.pool ? "sessions without a login and anonymous ones" : "all sessions",
             static_cast<long long>(why.held + delta), static_cast<long long>(why.limit),
             verdict == RecvAdmit::kNever ? ": more than its class may hold" : "", static_cast<int>(m_eBudgetClass),
             m_hSocket);
  }
  return verdict == RecvAdmit::kNever ? -1 : 0;
}

bool DConnection::HoldRecv(int64_t delta, const RecvLimits& limits, bool force) {
  if (!force && delta > 0) {
    const int asked = AskRecv(delta, limits);
    if (asked > 0) return true;
    if (asked < 0 || !m_bRecvMayWait) return false;
    // Read already: kept, counted without asking, and the session waits
    // after this step.
    m_bRecvStepRefused = true;
    m_nRecvForced += delta;
  }
  TakeRecv(delta, true);
  // Room for a waiting session may have come.
  if (delta <= -kRecvAllowance && m_pBudget != nullptr && m_pBudget->RecvWaiting()) m_pBudget->Wake();
  return true;
}

void DConnection::TakeRecv(int64_t delta, bool count_shard) {
  m_nRecvHeld += delta;
  if (count_shard) CountShard(BudgetKind::kRecv, delta);
  if (m_pUsage != nullptr) m_pUsage->recv_held.store(m_nRecvHeld, std::memory_order_relaxed);
}

bool DConnection::ReserveRecvTo(const SkbNode& node, int64_t target, const RecvLimits& limits) {
  const int64_t delta = target - (static_cast<int64_t>(node.pkt.capacity()) + m_nRecvReserved);
  // Past the cap only while the packets before it are still queued: then it
  // grows in steps, each checked against the cap.
  if (delta <= 0 || m_nRecvHeld + delta > limits.max_queued) return true;
  const int asked = AskRecv(delta, limits);
  if (asked < 0) return false;
  if (asked == 0) {
    m_bRecvStepRefused = true;
    return true;
  }
  m_nRecvReserved += delta;
  return true;
}

void DConnection::ReleaseRecvReserve() {
  if (m_nRecvReserved == 0) return;
  HoldRecv(-std::exchange(m_nRecvReserved, 0), {}, true);
}

int64_t DConnection::UnfinishedCounted() const {
  const bool unfinished = !m_recvQueue.empty() && m_recvQueue.back()->state == 0;
  return (unfinished ? static_cast<int64_t>(m_recvQueue.back()->pkt.capacity()) : 0) + m_nRecvReserved;
}

int64_t DConnection::RecvWaitTarget(const RecvLimits& limits) const {
  if (m_recvQueue.empty() || m_recvQueue.back()->state != 0) return 0;
  const SkbNode& cur = *m_recvQueue.back();
  if (cur.nFilled < static_cast<int32_t>(kMsgHeaderSize)) return 0;
  const int64_t end = static_cast<int64_t>(kMsgHeaderSize) + cur.MsgLen();
  int64_t target = end + static_cast<int64_t>(kSkbSlack);
  if (cur.PartFlag() != 0) {
    if (cur.nLenBytes < 4) return 0;
    const int64_t piece_end = static_cast<int64_t>(kMsgHeaderSize) + cur.nPartDone + cur.nPartLen;
    if (piece_end < end) target = piece_end;
  }
  return std::min(target, UnfinishedCounted() + std::max<int64_t>(limits.max_queued - m_nRecvHeld, 0));
}

bool DConnection::WaitAfterRefusedStep(int64_t wait_to) {
  if (!m_bRecvStepRefused) return false;
  m_bRecvStepRefused = false;
  const int64_t forced = std::exchange(m_nRecvForced, 0);
  const int64_t ask = wait_to - UnfinishedCounted();
  if (m_pBudget == nullptr || m_pUsage == nullptr || ask < 0) return false;
  m_nRecvWaitTo = wait_to;
  m_bRecvHeldForBudget = true;
  const uint64_t now = NowMs();
  m_pBudget->WaitForRecv({m_pUsage, m_hSocket, m_iConnId, static_cast<int32_t>(m_eBudgetClass), now, forced, ask});
  if (m_pBudget->LogAllowed(BudgetKind::kRecv)) {
    char ip[16];
    FormatIpv4Net(m_nPeerAddr, ip);
    PrintLog(1, "DConnection::RecvSkb,the receive budget of all sessions is full, over %lld bytes: %s,fd=%d,class=%d,asks %lld bytes, held back until the receive budget has room",
             static_cast<long long>(m_pBudget->ClassLimit(BudgetKind::kRecv, m_eBudgetClass)), ip, m_hSocket,
             static_cast<int>(m_eBudgetClass), static_cast<long long>(ask));
  }
  return true;
}

void DConnection::CancelRecvWait() {
  if (!m_bRecvHeldForBudget) return;
  m_pBudget->StopWaitingForRecv(m_pUsage, m_iConnId);
  m_bRecvHeldForBudget = false;
  m_nRecvWaitTo = 0;
}

bool DConnection::ResumeRecvIfAdmitted(DEventEngine& engine) {
  if (!m_bRecvHeldForBudget) return true;
  const int64_t read_ask = m_nRecvWaitTo > 0 ? std::max<int64_t>(m_nRecvWaitTo - UnfinishedCounted(), 0) : 0;
  const int64_t ask = read_ask + m_nInflateWaitRoom;
  PublishBudgetIdentity();
  MemoryBudget::Refusal why;
  const RecvAdmit verdict = m_pBudget->AdmitRecv(m_eBudgetClass, m_pUsage, ask, true, &why);
  if (verdict == RecvAdmit::kWait) return false;
  m_bRecvHeldForBudget = false;
  m_nRecvWaitTo = 0;
  if (verdict == RecvAdmit::kNever) {
    // Its class changed while it waited, to one that can never hold it.
    m_pBudget->StopWaitingForRecv(m_pUsage, m_iConnId);
    if (ConnLogAllowed()) {
      PrintLog(1, "DConnection::RecvSkb,Error,a packet of %lld bytes, over %lld,class=%d,fd=%d",
               static_cast<long long>(why.held), static_cast<long long>(why.limit),
               static_cast<int>(m_eBudgetClass), m_hSocket);
    }
    Close();
    return true;
  }
  TakeRecv(ask, false);
  m_nRecvReserved += read_ask;
  m_nInflateReserved += std::exchange(m_nInflateWaitRoom, 0);
  if (m_pOpened && m_iWaitEventID == 0) AnnounceDeal(engine);
  // The wait was the server's: neither silence nor a stalled packet.
  m_tLastRecvMs = NowMs();
  m_tRecvProgressMs = m_tLastRecvMs;
  if (m_pUsage != nullptr) m_pUsage->recv_progress_ms.store(m_tRecvProgressMs, std::memory_order_relaxed);
  if (!m_bRecvHeldForSend && !m_bRecvHeldForLogin) ReadAgain(engine);
  return true;
}

RecvCharge DConnection::HandOffRecv(int64_t bytes) {
  m_nRecvHeld -= bytes;
  if (m_pUsage != nullptr) m_pUsage->recv_held.store(m_nRecvHeld, std::memory_order_relaxed);
  return RecvCharge(m_pBudget, bytes, IsPoolClass(m_eBudgetClass));
}

void DConnection::NoteRecvProgress(uint64_t now_ms, int completed, int64_t unfinished, int64_t filled) {
  if (unfinished == 0) {
    m_bRecvUnfinished = false;
    m_nRecvProgressMark = 0;
  } else if (!m_bRecvUnfinished || completed > 0 || filled < m_nRecvProgressMark ||
             filled >= m_nRecvProgressMark + kRecvProgressStep) {
    // A packet begun, one completed on the way, or a step more of it.
    m_bRecvUnfinished = true;
    m_nRecvProgressMark = filled;
    m_tRecvProgressMs = now_ms;
  }
  if (m_pUsage == nullptr) return;
  m_pUsage->recv_unfinished.store(unfinished, std::memory_order_relaxed);
  m_pUsage->recv_progress_ms.store(m_tRecvProgressMs, std::memory_order_relaxed);
}

bool DConnection::HasUnfinishedRecv() const { return m_bRecvUnfinished; }

bool DConnection::AnnounceDeal(DEventEngine& engine) {
  if (m_bDealAnnounced) return true;
  if (!engine.AddEvent(kEventCmd, m_hSocket, m_iConnId)) return false;
  m_bDealAnnounced = true;
  return true;
}

void DConnection::PushRecv(SkbPtr node) {
  HoldRecv(node->Footprint(), {}, true);
  m_recvQueue.push_back(std::move(node));
}

bool DConnection::QueueRecv(SkbPtr node, const RecvLimits& limits) {
  if (m_recvQueue.size() >= static_cast<size_t>(kMaxQueuedPackets)) {
    if (ConnLogAllowed()) PrintLog(1, "CConnection::RecvSkb,Error, nTotalPkts>1000");
    return false;
  }
  // A request made while the budget has no room is queued all the same
  // (its message is read already), and the session reads no more until
  // there is room.
  m_bRecvMayWait = true;
  const bool held = HoldRecv(node->Footprint(), limits);
  m_bRecvMayWait = false;
  if (!held) return false;
  m_recvQueue.push_back(std::move(node));
  WaitAfterRefusedStep(UnfinishedCounted());
  return true;
}

SkbQueue::iterator DConnection::DropRecv(SkbQueue::iterator it) {
  if ((*it)->state == 0) ReleaseRecvReserve();
  HoldRecv(-(*it)->Footprint(), {}, true);
  RecycleSkbNode(std::move(*it));
  return m_recvQueue.erase(it);
}

bool DConnection::FillNode(SkbNode& node, const uint8_t* p, size_t n, const RecvLimits& limits) {
  const size_t need = node.pkt.size() + n;
  const size_t capacity = node.pkt.capacity();
  if (need > capacity) {
    // Grown in steps, never past the packet's end (with its slack): a header
    // alone makes the server allocate little, and the total stays counted.
    size_t end = kMsgHeaderSize + kSkbSlack;
    if (node.pkt.size() >= kMsgHeaderSize) {
      end = kMsgHeaderSize + static_cast<size_t>(node.MsgLen()) + kSkbSlack;
    }
    size_t want = std::max(need, std::min(std::max(capacity * 2, kMinGrowth), end));
    if (m_bRecvStepRefused) {
      want = need;  // kept without asking: only what the step read
    } else if (m_nRecvReserved > 0) {
      want = std::min(want, std::max(need, capacity + static_cast<size_t>(m_nRecvReserved)));
    }
    // The last bytes of a packet bring the slack with them: completing it
    // then needs no further allocation.
    if (need + kSkbSlack >= end) want = std::max(want, end);
    // Its reservation pays first; only what passes it is asked for.
    const int64_t alloc = static_cast<int64_t>(want - capacity);
    const int64_t reserved = std::min(alloc, m_nRecvReserved);
    if (alloc > reserved && !HoldRecv(alloc - reserved, limits)) return false;
    m_nRecvReserved -= reserved;
    try {
      node.pkt.reserve(want);
    } catch (const std::bad_alloc&) {
      HoldRecv(-(alloc - reserved), limits, true);
      m_nRecvReserved += reserved;
      PrintLog(1, "CConnection::RecvSkb,error DmRealloc");
      return false;
    }
  }
  node.pkt.insert(node.pkt.end(), p, p + n);
  node.nFilled += static_cast<int32_t>(n);
  return true;
}

int DConnection::CutRecvBytes(std::span<const uint8_t> bytes, const RecvLimits& limits) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  int completed = 0;
  try {
    while (left > 0) {
      int r = CutOne(p, left, limits);
      if (r < 0) return -1;
      completed += r;
    }
  } catch (const std::bad_alloc&) {
    // The bytes cannot be kept: reading on would put the stream out of step.
    PrintLog(1, "CConnection::RecvSkb,error DmRealloc");
    return -1;
  }
  return completed;
}

// Marks a node complete: its buffer ends in the slack after the body (the
// session writes a terminating zero there).
int DConnection::CompleteRecv(SkbNode& node, int64_t end) {
  node.state = 1;
  const int64_t before = node.Footprint();
  node.pkt.resize(static_cast<size_t>(end) + kSkbSlack, 0);
  HoldRecv(node.Footprint() - before, {}, true);
  ReleaseRecvReserve();
  m_nRecvQueued += end;
  return 1;
}

// One step of the cutter: header bytes, one piece length, or body bytes.
// 1 when a packet became complete, 0 when more is needed, -1 on an error.
int DConnection::CutOne(const uint8_t*& p, size_t& left, const RecvLimits& limits) {
  SkbNode* cur = nullptr;
  if (!m_recvQueue.empty() && m_recvQueue.back()->state == 0) cur = m_recvQueue.back().get();
  if (cur == nullptr) {
    if (m_recvQueue.size() >= static_cast<size_t>(kMaxQueuedPackets)) {
      if (ConnLogAllowed()) PrintLog(1, "CConnection::RecvSkb,Error, nTotalPkts>1000");
      return -1;
    }
    SkbPtr node = TakeSkbNode();
    if (!node || !HoldRecv(node->Footprint(), limits)) return -1;
    m_recvQueue.push_back(std::move(node));
    cur = m_recvQueue.back().get();
  }
  auto take_into = [&](size_t want) {
    const size_t take = want < left ? want : left;
    if (!FillNode(*cur, p, take, limits)) return false;
    p += take;
    left -= take;
    return true;
  };

  if (cur->nFilled < static_cast<int32_t>(kMsgHeaderSize)) {
    if (!take_into(kMsgHeaderSize - static_cast<size_t>(cur->nFilled))) return -1;
    if (cur->nFilled < static_cast<int32_t>(kMsgHeaderSize)) return 0;
    int32_t len = cur->MsgLen();
    if (static_cast<uint32_t>(len) > static_cast<uint32_t>(kMaxMsgLen)) {
      if (ConnLogAllowed()) PrintLog(1, "CConnection::error, RecvSkb,msglen=%d", len);
      return -1;
    }
    if (len > limits.max_msg_len) {
      if (ConnLogAllowed()) {
        PrintLog(1, "CConnection::RecvSkb,Error,msglen=%d over %d,fd=%d", len, limits.max_msg_len, m_hSocket);
      }
      return -1;
    }
    // An empty packet ends with its header, whether or not it is marked as
    // travelling in pieces: there is no piece to announce.
    if (len == 0) return CompleteRecv(*cur, static_cast<int64_t>(kMsgHeaderSize));
    // The whole body is asked for once, before any of it is read.
    if (cur->PartFlag() == 0 && !ReserveRecvTo(*cur, RecvWaitTarget(limits), limits)) return -1;
    return 0;
  }

  const int64_t end = static_cast<int64_t>(kMsgHeaderSize) + cur->MsgLen();
  if (cur->PartFlag() == 0) {
    if (!take_into(static_cast<size_t>(end - cur->nFilled))) return -1;
  } else {
    if (cur->nLenBytes < 4) {
      while (cur->nLenBytes < 4 && left > 0) {
        cur->nPartLen |= static_cast<uint32_t>(*p) << (8 * cur->nLenBytes);
        ++cur->nLenBytes;
        ++p;
        --left;
      }
      if (cur->nLenBytes < 4) return 0;
      if (cur->nPartLen > kMaxRecvPartLen) {
        if (ConnLogAllowed()) {
          PrintLog(1, "CConnection::RecvSkb error,nPartLen=%d", static_cast<int32_t>(cur->nPartLen));
        }
        return -1;
      }
      if (cur->nPartLen == 0) {
        // A zero piece length cancels the packet.
        DropRecv(std::prev(m_recvQueue.end()));
        return 0;
      }
      int64_t piece_end = static_cast<int64_t>(kMsgHeaderSize) + cur->nPartDone + cur->nPartLen;
      if (piece_end > end) {
        if (ConnLogAllowed()) {
          PrintLog(1, "CConnection::RecvSkb11 error,msglen=%d, cpylen=%lld", cur->MsgLen(),
                   static_cast<long long>(piece_end));
        }
        return -1;
      }
      // Each piece is asked for once, as its length is known.
      if (!ReserveRecvTo(*cur, RecvWaitTarget(limits), limits)) return -1;
    }
    int64_t piece_end = static_cast<int64_t>(kMsgHeaderSize) + cur->nPartDone + cur->nPartLen;
    if (!take_into(static_cast<size_t>(piece_end - cur->nFilled))) return -1;
    if (cur->nFilled == piece_end) {
      cur->nPartDone += static_cast<int32_t>(cur->nPartLen);
      cur->nPartLen = 0;
      cur->nLenBytes = 0;
    }
  }
  if (cur->nFilled == end) return CompleteRecv(*cur, end);
  return 0;
}

bool DConnection::QueueClosedPacket(bool drop_all) {
  if (drop_all) {
    while (!m_recvQueue.empty()) DropRecv(m_recvQueue.begin());
  } else if (!m_recvQueue.empty() && m_recvQueue.back()->state == 0) {
    // A packet cut off by the end of the stream can never complete; it must
    // not hold back the close behind it.
    DropRecv(std::prev(m_recvQueue.end()));
  }
  SkbPtr closed = NewPseudoSkb(kClosedCmd);
  if (!closed) return false;
  PushRecv(std::move(closed));
  return true;
}

size_t DConnection::RecvRoom() const {
  const size_t queued = m_recvQueue.size();
  if (queued >= static_cast<size_t>(kMaxQueuedPackets)) return 0;
  size_t room = (static_cast<size_t>(kMaxQueuedPackets) - queued) * kMsgHeaderSize;
  if (queued > 0) {
    // The rest of a packet being received makes no new node.
    const SkbNode& last = *m_recvQueue.back();
    if (last.state == 0 && last.nFilled >= static_cast<int32_t>(kMsgHeaderSize)) {
      room += static_cast<size_t>(int64_t{kMsgHeaderSize} + last.MsgLen() - last.nFilled);
    }
  }
  return room;
}

bool DConnection::RecvAtHead() const {
  if (m_recvQueue.empty() || m_recvQueue.back()->state != 0) return true;
  const SkbNode& cur = *m_recvQueue.back();
  return cur.nFilled < static_cast<int32_t>(kMsgHeaderSize) || (cur.PartFlag() != 0 && cur.nLenBytes < 4);
}

size_t DConnection::RecvToPacketEnd() const {
  if (m_recvQueue.empty() || m_recvQueue.back()->state != 0) return kMsgHeaderSize;
  const SkbNode& cur = *m_recvQueue.back();
  if (cur.nFilled < static_cast<int32_t>(kMsgHeaderSize)) return kMsgHeaderSize - static_cast<size_t>(cur.nFilled);
  if (cur.PartFlag() == 0) return static_cast<size_t>(int64_t{kMsgHeaderSize} + cur.MsgLen() - cur.nFilled);
  if (cur.nLenBytes < 4) return 4u - cur.nLenBytes;
  return static_cast<size_t>(int64_t{kMsgHeaderSize} + cur.nPartDone + cur.nPartLen - cur.nFilled);
}

void DConnection::ResumeRecvAfterLogin(DEventEngine& engine) {
  if (!m_bRecvHeldForLogin || m_iWaitEventID != 0 || !m_recvQueue.empty() || m_inflating || m_pOpened) return;
  m_bRecvHeldForLogin = false;
  // A session held back meanwhile reads again when it goes on.
  if (!m_bRecvHeldForSend && !m_bRecvHeldForBudget) ReadAgain(engine);
}

void DConnection::RecvSkb(DEventEngine& engine) {
  if (SendHeld()) {
    // Held back: what the client sends waits in its socket until it goes on.
    m_bRecvHeldForSend = true;
    engine.EpollCtl(kEpollClear, m_hSocket, kEpollRead);
    return;
  }
  if (m_bRecvHeldForBudget) {
    // A report from before it was held: it reads nothing until let go on.
    engine.EpollCtl(kEpollClear, m_hSocket, kEpollRead);
    return;
  }
  thread_local uint8_t buffer[kRecvStep];
  const RecvLimits limits = CurrentRecvLimits();
  const int32_t fd = m_hSocket;
  bool ended = false, failed = false, broken = false;
  int completed = 0;
  size_t total = 0;
  ssize_t n = 0;
  int error = 0;
  for (;;) {
    // The same thread deals these packets after reading: take no more than
    // the queue can hold (every packet has at least a header), so that a
    // client that sends many small requests at once waits in its socket
    // instead of passing the packet cap. A full queue reads a little, and
    // passes the cap as it always would.
    const size_t room = std::clamp(RecvRoom(), size_t{1}, sizeof(buffer));
    const bool up_to_login = ReadsUpToALogin();
    size_t want = up_to_login ? std::min(room, RecvToPacketEnd()) : room;
    // While sessions wait for the receive budget a packet's head is read
    // alone, so its body is asked for before any of it is read.
    if (!up_to_login && m_pBudget != nullptr && m_pBudget->RecvWaiting() && RecvAtHead()) {
      want = std::min(want, RecvToPacketEnd());
    }
    n = SocketRecv(fd, buffer, want);
    if (n > 0) {
      m_nBytesRecv += n;
      total += static_cast<size_t>(n);
      m_bRecvMayWait = true;
      int r = CutRecvBytes({buffer, static_cast<size_t>(n)}, limits);
      m_bRecvMayWait = false;
      if (r < 0) {
        broken = true;
        break;
      }
      completed += r;
      // The budget had no room: what this step read is kept, and no more.
      if (m_bRecvStepRefused) break;
      if (r > 0 && up_to_login && IsLoginPacket(*m_recvQueue.back())) {
        m_bRecvHeldForLogin = true;
        engine.EpollCtl(kEpollClear, fd, kEpollRead);
        break;
      }
      if (static_cast<size_t>(n) < want || room < kMsgHeaderSize || total >= kMaxRecvPerCall) break;
      continue;
    }
    if (n == 0) {
      ended = true;
    } else if (!SocketWouldBlock(errno)) {
      failed = true;
      error = errno;
    }
    break;
  }
  m_tLastRecvMs = NowMs();

  if (!ended && !failed && !broken) {
    const SkbNode* cur = !m_recvQueue.empty() && m_recvQueue.back()->state == 0 ? m_recvQueue.back().get() : nullptr;
    NoteRecvProgress(m_tLastRecvMs, completed, cur != nullptr ? cur->Footprint() + m_nRecvReserved : 0,
                     cur != nullptr ? cur->nFilled : 0);
    if (m_bRecvStepRefused && WaitAfterRefusedStep(RecvWaitTarget(limits))) {
      engine.EpollCtl(kEpollClear, fd, kEpollRead);
    }
  }
  m_bRecvStepRefused = false;
  m_nRecvForced = 0;
  if (ended || failed || broken) {
    // A peer that hangs up is routine: connection trace only.
    if (ended && !broken) {
      PrintLog(0x10, "DConnection::RecvSkb 2 nrecv=%d,nlen=%d,fd=%d,bErr=%d, nodata=%d", static_cast<int>(n), 0,
               fd, 0, 0);
    } else if (ConnLogAllowed()) {
      PrintLog(1, "DConnection::RecvSkb 2 nrecv=%d,nlen=%d,fd=%d,bErr=%d, nodata=%d", static_cast<int>(n), 0, fd,
               broken ? 1 : 0, (failed && SocketWouldBlock(error)) ? 1 : 0);
    }
    engine.EpollCtl(kEpollClear, fd, kEpollRead);
    if (!QueueClosedPacket(broken)) {
      PrintLog(1, "CConnection::RecvSkb,Error,no memory,NewDvSkb");
      Close();
      return;
    }
    // An entry already waiting deals the close as well.
    if (!AnnounceDeal(engine)) {
      PrintLog(1, "DConnection::RecvSkb,AddEvent,fd=%d,", fd);
      Close();
    }
    return;
  }
  if (completed > 0 && m_iWaitEventID == 0 && !AnnounceDeal(engine)) {
    PrintLog(1, "DConnection::RecvSkb,AddEvent1,fd=%d,", fd);
    Close();
  }
}

bool DConnection::CheckAndOpen(SkbPtr& node) {
  const int32_t len = node->MsgLen();
  const uint8_t mode = node->DataMode();
  bool ok = static_cast<uint32_t>(len) <= static_cast<uint32_t>(kMaxMsgLen) &&
            ((mode & kModeCrypt) == 0 || len >= kDigestSize) &&
            node->pkt.size() >= kMsgHeaderSize + static_cast<size_t>(len < 0 ? 0 : len) + 1;
  if (!ok) return false;
  if (mode & kModeCrypt) {
    CipherDecipherScheduled(m_SessionSubkeys, node->Body(), node->Body(), len,
                            m_bSessionKeyed ? m_SessionFirstKeystream : nullptr);
    uint8_t digest[kMd5DigestSize];
    Md5Digest(digest, node->pkt.data(), len - 4);
    ok = memcmp(digest, node->Body() + len - kDigestSize, kDigestSize) == 0;
    node->SetMsgLen(len - kDigestSize);
  }
  return ok;
}

int DConnection::StartInflate(SkbPtr& node) {
  // The plain body is counted like received bytes, and before it is
  // allocated: a few compressed bytes declaring a huge body take nothing
  // beyond the receive budget, and many sessions inflating at once stay
  // within it.
  const RecvLimits limits = CurrentRecvLimits();
  const int64_t room = SkbInflater::RoomFor(*node, limits.max_msg_len);
  if (room == 0) return -1;
  if (m_nInflateReserved >= room) {
    // Admitted while it waited.
    m_nInflateReserved -= room;
  } else {
    m_bRecvMayWait = true;
    const int asked = AskRecv(room, limits);
    m_bRecvMayWait = false;
    if (asked < 0 || (asked == 0 && m_pUsage == nullptr)) return -1;
    if (asked == 0) return 0;
  }
  auto inflater = std::make_unique<SkbInflater>();
  if (!inflater->Start(std::move(node), limits.max_msg_len)) {
    HoldRecv(-room, {}, true);
    return -1;
  }
  HoldRecv(inflater->Footprint() - room, {}, true);
  m_inflating = std::move(inflater);
  return 1;
}

void DConnection::ParkForInflateRoom(SkbPtr node) {
  const int64_t room = SkbInflater::RoomFor(*node, CurrentRecvLimits().max_msg_len);
  HoldRecv(node->Footprint(), {}, true);
  m_pOpened = std::move(node);
  m_nInflateWaitRoom = room;
  if (m_bRecvHeldForBudget) {
    // Already waiting for its reading: one wait for both, judged whole.
    m_pBudget->RaiseRecvWait(m_pUsage, m_iConnId, room);
    return;
  }
  m_bRecvHeldForBudget = true;
  m_pBudget->WaitForRecv({m_pUsage, m_hSocket, m_iConnId, static_cast<int32_t>(m_eBudgetClass), NowMs(), 0, room});
  if (m_pBudget->LogAllowed(BudgetKind::kRecv)) {
    PrintLog(1, "DConnection::DealSkb,the receive budget of all sessions is full: fd=%d,class=%d,a compressed packet asks %lld bytes, held back until the receive budget has room",
             m_hSocket, static_cast<int>(m_eBudgetClass), static_cast<long long>(room));
  }
}

void DConnection::RefusePacket(int32_t received_len) {
  if (ConnLogAllowed()) {
    char ip[16];
    FormatIpv4Net(m_nPeerAddr, ip);
    PrintLog(1, "DConnection::DealSkb,Error,InvaluePkt from %s,len=%d,%d,fd=%d,", ip, received_len, 0, m_hSocket);
  }
  Close();
}

bool DConnection::DealSkb(int64_t turn_bytes) {
  int64_t dealt = 0;
  for (;;) {
    if (m_iWaitEventID != 0) return false;
    if (m_pOpened && m_bRecvHeldForBudget) {
      // Its compressed packet waits for room; the end of its connection
      // does not wait for it.
      if (m_recvQueue.empty() || m_recvQueue.back()->state != 1 || m_recvQueue.back()->Cmd() != kClosedCmd) {
        return false;
      }
      HoldRecv(-m_pOpened->Footprint(), {}, true);
      m_pOpened.reset();
      m_nInflateWaitRoom = 0;
      CancelRecvWait();
    }
    if (!m_inflating && !m_pOpened && (m_recvQueue.empty() || m_recvQueue.front()->state != 1)) return false;
    // Held back: its requests wait until it goes on (which announces it
    // again); the end of its connection is dealt at once.
    if (SendHeld() && (m_inflating || m_pOpened || m_recvQueue.front()->Cmd() != kClosedCmd)) return false;
    // This session's turn is over; the others with packets go first.
    if (dealt >= turn_bytes) return true;
    SkbPtr node;
    int32_t received_len = 0;
    if (!m_inflating) {
      if (m_pOpened) {
        // Opened before, it waited for its room: that room is counted now.
        node = std::move(m_pOpened);
        HoldRecv(-node->Footprint(), {}, true);
        received_len = node->MsgLen();
      } else {
        HoldRecv(-m_recvQueue.front()->Footprint(), {}, true);
        node = std::move(m_recvQueue.front());
        m_recvQueue.pop_front();
        received_len = node->MsgLen();
        if (!CheckAndOpen(node)) {
          node.reset();
          RefusePacket(received_len);
          return false;
        }
      }
      if (node->DataMode() & kModeCompress) {
        const int started = StartInflate(node);
        if (started == 0) {
          // No room now: it stays first, opened, and the session waits.
          ParkForInflateRoom(std::move(node));
          return false;
        }
        if (started < 0) {
          m_inflating.reset();
          node.reset();
          RefusePacket(received_len);
          return false;
        }
      }
      dealt += static_cast<int64_t>(kMsgHeaderSize);
    }
    if (m_inflating) {
      // A turn's worth at a time: one packet that inflates to the protocol's
      // limit does not hold the loop from the other sessions.
      int64_t made = 0;
      const int r = m_inflating->Step(turn_bytes - dealt, &made);
      dealt += made;
      if (r == 0) continue;
      HoldRecv(-m_inflating->Footprint(), {}, true);
      if (r < 0) {
        SkbPtr bad = m_inflating->TakeBack();
        m_inflating.reset();
        RefusePacket(bad ? bad->MsgLen() : 0);
        return false;
      }
      node = m_inflating->Finish();
      m_inflating.reset();
    } else {
      dealt += node->MsgLen();
    }
    const int32_t fd = m_hSocket;
    node->pkt[kMsgHeaderSize + static_cast<size_t>(node->MsgLen())] = 0;
    int r = DealCmd(*node);
    RecycleSkbNode(std::move(node));
    if (r >= 0) continue;
    if (r == kDealClose) {
      Close();
      return false;
    }
    PrintLog(1, "DConnection::DealSkb,Error,DealCmd,ret=%d,%d,fd=%d,", r, 0, fd);
    if (r == kDealPause || r == kDealDbError) return false;
    Close();
    return false;
  }
}
