// Receiving and dealing: cutting a socket's bytes into packets, and checking,
// deciphering and decompressing each complete packet for the session.
#include "server/engine/dconnection.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/codec/cipher.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/socket.h"

namespace {
// Bytes read from one socket per readiness report before the receive thread
// moves on; level-triggered polling reports the socket again.
constexpr size_t kRecvStep = 65536;
constexpr size_t kMaxRecvPerCall = 1024 * 1024;

// Appends n bytes to a node's buffer after its filled bytes.
void Fill(SkbNode& node, const uint8_t* p, size_t n) {
  node.pkt.insert(node.pkt.end(), p, p + n);
  node.nFilled += static_cast<int32_t>(n);
}
}  // namespace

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

// One step of the cutter: header bytes, one piece length, or body bytes.
// 1 when a packet became complete, 0 when more is needed, -1 on an error.
int DConnection::CutOne(const uint8_t*& p, size_t& left, const RecvLimits& limits) {
  SkbNode* cur = nullptr;
  if (!m_recvQueue.empty() && m_recvQueue.back()->state == 0) cur = m_recvQueue.back().get();
  if (cur == nullptr) {
    if (m_recvQueue.size() >= static_cast<size_t>(kMaxQueuedPackets)) {
      PrintLog(1, "CConnection::RecvSkb,Error, nTotalPkts>1000");
      return -1;
    }
    auto node = std::make_unique<SkbNode>();
    node->pkt.reserve(256);
    m_recvQueue.push_back(std::move(node));
    cur = m_recvQueue.back().get();
  }
  auto hold = [&](size_t n) {
    if (m_nRecvHeld + static_cast<int64_t>(n) > limits.max_queued) {
      PrintLog(1, "DConnection::RecvSkb,Error,queued bytes %lld over %lld,fd=%d",
               static_cast<long long>(m_nRecvHeld + static_cast<int64_t>(n)),
               static_cast<long long>(limits.max_queued), m_hSocket);
      return false;
    }
    m_nRecvHeld += static_cast<int64_t>(n);
    return true;
  };

  if (cur->nFilled < static_cast<int32_t>(kMsgHeaderSize)) {
    size_t take = kMsgHeaderSize - static_cast<size_t>(cur->nFilled);
    if (take > left) take = left;
    if (!hold(take)) return -1;
    Fill(*cur, p, take);
    p += take;
    left -= take;
    if (cur->nFilled < static_cast<int32_t>(kMsgHeaderSize)) return 0;
    int32_t len = cur->MsgLen();
    if (static_cast<uint32_t>(len) > static_cast<uint32_t>(kMaxMsgLen)) {
      PrintLog(1, "CConnection::error, RecvSkb,msglen=%d", len);
      return -1;
    }
    if (len > limits.max_msg_len) {
      PrintLog(1, "CConnection::RecvSkb,Error,msglen=%d over %d,fd=%d", len, limits.max_msg_len,
               m_hSocket);
      return -1;
    }
    if (len == 0 && cur->PartFlag() == 0) {
      cur->state = 1;
      cur->pkt.resize(kMsgHeaderSize + kSkbSlack, 0);
      return 1;
    }
    return 0;
  }

  const int64_t end = static_cast<int64_t>(kMsgHeaderSize) + cur->MsgLen();
  if (cur->PartFlag() == 0) {
    size_t take = static_cast<size_t>(end - cur->nFilled);
    if (take > left) take = left;
    if (!hold(take)) return -1;
    Fill(*cur, p, take);
    p += take;
    left -= take;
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
        PrintLog(1, "CConnection::RecvSkb error,nPartLen=%d", static_cast<int32_t>(cur->nPartLen));
        return -1;
      }
      if (cur->nPartLen == 0) {
        // A zero piece length cancels the packet.
        m_nRecvHeld -= cur->nFilled;
        m_recvQueue.pop_back();
        return 0;
      }
      int64_t piece_end = static_cast<int64_t>(kMsgHeaderSize) + cur->nPartDone + cur->nPartLen;
      if (piece_end > end) {
        PrintLog(1, "CConnection::RecvSkb11 error,msglen=%d, cpylen=%lld", cur->MsgLen(),
                 static_cast<long long>(piece_end));
        return -1;
      }
    }
    int64_t piece_end = static_cast<int64_t>(kMsgHeaderSize) + cur->nPartDone + cur->nPartLen;
    size_t take = static_cast<size_t>(piece_end - cur->nFilled);
    if (take > left) take = left;
    if (!hold(take)) return -1;
    Fill(*cur, p, take);
    p += take;
    left -= take;
    if (cur->nFilled == piece_end) {
      cur->nPartDone += static_cast<int32_t>(cur->nPartLen);
      cur->nPartLen = 0;
      cur->nLenBytes = 0;
    }
  }
  if (cur->nFilled == end) {
    cur->state = 1;
    cur->pkt.resize(static_cast<size_t>(end) + kSkbSlack, 0);
    m_nRecvQueued += end;
    return 1;
  }
  return 0;
}

bool DConnection::QueueClosedPacket(bool drop_all) {
  if (drop_all) {
    m_recvQueue.clear();
    m_nRecvHeld = 0;
  } else if (!m_recvQueue.empty() && m_recvQueue.back()->state == 0) {
    // A packet cut off by the end of the stream can never complete; it must
    // not hold back the close behind it.
    m_nRecvHeld -= m_recvQueue.back()->nFilled;
    m_recvQueue.pop_back();
  }
  SkbPtr closed = NewPseudoSkb(2);
  if (!closed) return false;
  m_recvQueue.push_back(std::move(closed));
  return true;
}

void DConnection::RecvSkb(DEventEngine& engine) {
  thread_local uint8_t buffer[kRecvStep];
  const RecvLimits limits = CurrentRecvLimits();
  const int32_t fd = m_hSocket;
  const int32_t conn_id = m_iConnId;
  bool ended = false, failed = false, broken = false;
  int completed = 0;
  size_t total = 0;
  ssize_t n = 0;
  for (;;) {
    n = SocketRecv(fd, buffer, sizeof(buffer));
    if (n > 0) {
      m_nBytesRecv += n;
      total += static_cast<size_t>(n);
      int r = CutRecvBytes({buffer, static_cast<size_t>(n)}, limits);
      if (r < 0) {
        broken = true;
        break;
      }
      completed += r;
      if (static_cast<size_t>(n) < sizeof(buffer) || total >= kMaxRecvPerCall) break;
      continue;
    }
    if (n == 0) {
      ended = true;
    } else if (!SocketWouldBlock(errno)) {
      failed = true;
    }
    break;
  }
  m_tLastRecvMs = NowMs();

  if (ended || failed || broken) {
    PrintLog(1, "DConnection::RecvSkb 2 nrecv=%d,nlen=%d,fd=%d,bErr=%d, nodata=%d",
             static_cast<int>(n), 0, fd, broken ? 1 : 0, (failed && SocketWouldBlock(errno)) ? 1 : 0);
    engine.EpollCtl(kEpollClear, fd, kEpollRead);
    if (!QueueClosedPacket(broken)) {
      PrintLog(1, "CConnection::RecvSkb,Error,no memory,NewDvSkb");
      Close();
      return;
    }
    if (!engine.AddEvent(kEventCmd, fd, conn_id)) {
      PrintLog(1, "DConnection::RecvSkb,AddEvent,fd=%d,", fd);
      Close();
    }
    return;
  }
  if (completed > 0 && m_iWaitEventID == 0 && !engine.AddEvent(kEventCmd, fd, conn_id)) {
    PrintLog(1, "DConnection::RecvSkb,AddEvent1,fd=%d,", fd);
    Close();
  }
}

bool DConnection::CheckAndOpen(SkbNode& node) const {
  const int32_t len = node.MsgLen();
  const uint8_t mode = node.DataMode();
  bool ok = static_cast<uint32_t>(len) <= static_cast<uint32_t>(kMaxMsgLen) &&
            ((mode & kModeCrypt) == 0 || len >= kDigestSize) &&
            node.pkt.size() >= kMsgHeaderSize + static_cast<size_t>(len < 0 ? 0 : len) + 1;
  if (!ok) return false;
  if (mode & kModeCrypt) {
    CipherBuffer(m_SessionKey, node.Body(), node.Body(), len, 0);
    uint8_t digest[kMd5DigestSize];
    Md5Digest(digest, node.pkt.data(), len - 4);
    ok = memcmp(digest, node.Body() + len - kDigestSize, kDigestSize) == 0;
    node.SetMsgLen(len - kDigestSize);
  }
  if (ok && (mode & kModeCompress)) ok = UncompressSkb(node, CurrentRecvLimits().max_msg_len);
  return ok;
}

bool DConnection::DealSkb() {
  for (;;) {
    if (m_recvQueue.empty()) return false;
    if (m_recvQueue.front()->state != 1 || m_iWaitEventID != 0) return false;
    SkbPtr node = std::move(m_recvQueue.front());
    m_recvQueue.pop_front();
    m_nRecvHeld -= node->nFilled;
    const int32_t fd = m_hSocket;
    const int32_t received_len = node->MsgLen();
    if (!CheckAndOpen(*node)) {
      char ip[16];
      FormatIpv4Net(m_nPeerAddr, ip);
      PrintLog(1, "DConnection::DealSkb,Error,InvaluePkt from %s,len=%d,%d,fd=%d,", ip, received_len, 0,
               fd);
      node.reset();
      Close();
      return false;
    }
    node->pkt[kMsgHeaderSize + static_cast<size_t>(node->MsgLen())] = 0;
    int r = DealCmd(*node);
    node.reset();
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
